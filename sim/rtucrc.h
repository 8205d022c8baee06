#pragma once

#include <QByteArray>
#include <QtGlobal>

// The simulator keeps its own CRC so that a fault in the tool's routine cannot
// cancel itself out when both sides agree on a wrong value.
namespace rtucrc {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
quint16 compute(const QByteArray &bytes);

// The CRC after one more byte, from 0xFFFF at the start.
quint16 update(quint16 crc, quint8 byte);

// Appends the CRC low-order byte first, as it travels on the line.
QByteArray withCrc(const QByteArray &body);

// True when the last two bytes are the CRC of the bytes before them.
bool isValid(const QByteArray &frame);

} // namespace rtucrc
