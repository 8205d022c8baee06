#include "modbus/crc16.h"

namespace modbus {

quint16 crc16(const quint8 *data, std::size_t len)
{
    // Bitwise CRC-16/MODBUS: reflected polynomial 0xA001, register starts at 0xFFFF,
    // no final XOR. Frames are eight bytes, so a table would buy nothing.
    quint16 crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (crc & 1u) != 0;
            crc = static_cast<quint16>(crc >> 1);
            if (out)
                crc ^= 0xA001;
        }
    }
    return crc;
}

bool Crc16(const quint8 *cmdstring, std::size_t size, int j, qint32 &HiByte, quint8 &LoByte)
{
    // j is the last index processed; any negative j processes nothing.
    if (j >= 0 && (cmdstring == nullptr || static_cast<std::size_t>(j) >= size))
        return false;
    const std::size_t count = j < 0 ? 0 : static_cast<std::size_t>(j) + 1;
    const quint16 crc = crc16(cmdstring, count);
    HiByte = crc & 0xFF;
    LoByte = static_cast<quint8>(crc >> 8);
    return true;
}

QByteArray withCrc(const QByteArray &frame)
{
    const quint16 crc =
        crc16(reinterpret_cast<const quint8 *>(frame.constData()), std::size_t(frame.size()));
    QByteArray sealed = frame;
    sealed.append(char(crc & 0xFF));
    sealed.append(char(crc >> 8));
    return sealed;
}

bool crcMatches(const QByteArray &bytes, int length)
{
    if (length < 4 || bytes.size() < length)
        return false;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const quint16 sent = static_cast<quint16>(data[length - 2] | data[length - 1] << 8);
    return crc16(data, static_cast<std::size_t>(length) - 2) == sent;
}

} // namespace modbus
