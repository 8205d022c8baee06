#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

namespace modbus {

// CRC-16/MODBUS over cmdstring[0..j] (j = 5 covers the six command bytes).
// The output names are the form's own: HiByte receives the LOW-order CRC
// byte (frame index 6), LoByte the HIGH-order byte (frame index 7).
// Returns false and leaves both outputs alone when j is past the array.
bool Crc16(const quint8 *cmdstring, std::size_t size, int j, qint32 &HiByte, quint8 &LoByte);

// The plain value, for callers that only check a CRC.
quint16 crc16(const quint8 *data, std::size_t len);

// The frame with its CRC appended, low byte first: the CRC for new code,
// without the form's out-parameters.
QByteArray withCrc(const QByteArray &frame);

// Whether the first `length` bytes end in the CRC of the bytes before it,
// low byte first. Fewer than four bytes (address, function, CRC) never do.
bool crcMatches(const QByteArray &bytes, int length);

} // namespace modbus
