/*
 * Computes the Modbus CRC-16 from a table built on first use, and builds complete frames with it.
 */
#include "testcrc.h"

#include <array>

namespace testcrc {

quint16 crc16(const QByteArray &bytes)
{
    // Table-driven, unlike the simulator's bit-by-bit loop.
    static const auto table = [] {
        std::array<quint16, 256> t{};
        for (int n = 0; n < 256; ++n) {
            quint16 c = static_cast<quint16>(n);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<quint16>((c >> 1) ^ 0xA001)
                            : static_cast<quint16>(c >> 1);
            t[static_cast<size_t>(n)] = c;
        }
        return t;
    }();
    quint16 crc = 0xFFFF;
    // The low byte of crc picks the table entry; going through quint8 keeps bytes from 0x80 up
    // from turning negative.
    for (const char ch : bytes)
        crc = static_cast<quint16>((crc >> 8) ^ table[(crc ^ static_cast<quint8>(ch)) & 0xFF]);
    return crc;
}

QByteArray framed(const QByteArray &body)
{
    const quint16 crc = crc16(body);
    QByteArray frame = body;
    // The body 01 03 00 00 00 02 has the CRC 0x0BC4, so C4 goes on first, then 0B.
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

QByteArray bytes(const char *hexText)
{
    return QByteArray::fromHex(QByteArray(hexText));
}

} // namespace testcrc
