/*
 * Computes the CRC bit by bit, without a table; withCrc() and isValid() both go through compute(),
 * so they agree on value and byte order.
 */
#include "rtucrc.h"

namespace rtucrc {

quint16 update(quint16 crc, quint8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        // The low bit has to be saved before the shift drops it, as it decides whether the
        // polynomial is applied.
        const bool carry = (crc & 1u) != 0;
        crc >>= 1;
        if (carry)
            crc ^= 0xA001;
    }
    return crc;
}

quint16 compute(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes)
        crc = update(crc, static_cast<quint8>(c));
    return crc;
}

QByteArray withCrc(const QByteArray &body)
{
    const quint16 crc = compute(body);
    QByteArray frame = body;
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

bool isValid(const QByteArray &frame)
{
    // Two CRC bytes need at least one byte before them.
    if (frame.size() < 3)
        return false;
    const quint16 crc = compute(frame.left(frame.size() - 2));
    const auto lo = static_cast<quint8>(frame.at(frame.size() - 2));
    const auto hi = static_cast<quint8>(frame.at(frame.size() - 1));
    return lo == (crc & 0xFF) && hi == (crc >> 8);
}

} // namespace rtucrc
