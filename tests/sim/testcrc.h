#pragma once

#include <QByteArray>
#include <QtGlobal>

// A CRC-16/MODBUS of the tests' own, so that expected replies do not come
// from the code under test.
namespace testcrc {

quint16 crc16(const QByteArray &bytes);

// body followed by its CRC, low-order byte first.
QByteArray framed(const QByteArray &body);

// Parses "01 03 00 ..." into bytes.
QByteArray bytes(const char *hexText);

} // namespace testcrc
