#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

namespace modbus {

// Eight bytes: six command bytes, CRC low-order byte, CRC high-order byte.
using RequestFrame = std::array<quint8, 8>;

enum class ByteRenderer
{
    FormatHex,
    Hex00
};

// Appends the CRC of bytes 0..5 through Crc16 and the form's HiByte/LoByte.
void sealFrame(RequestFrame &frame, qint32 &HiByte, quint8 &LoByte);

// Text of a sent frame: each byte rendered, followed by the separator.
QString frameText(const RequestFrame &frame, ByteRenderer renderer, const QString &separator);

QByteArray toBytes(const RequestFrame &frame);

} // namespace modbus
