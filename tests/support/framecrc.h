#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

// The frame given in hex with its CRC-16/MODBUS appended, low byte first.
// Written here from the definition (reflected polynomial 0xA001, start
// 0xFFFF), apart from the code under test.
inline QByteArray withCrc(const char *hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    quint16 crc = 0xFFFF;
    for (const char c : frame) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
    }
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

} // namespace testsupport
