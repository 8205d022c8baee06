/*
 * Finishes an eight-byte request with its CRC and turns it into text for display or bytes for
 * sending.
 */
#include "modbus/requestframe.h"

#include "modbus/crc16.h"
#include "modbus/hexformat.h"

namespace modbus {

void sealFrame(RequestFrame &frame, qint32 &HiByte, quint8 &LoByte)
{
    // j = 5 always lies inside the eight bytes, so Crc16 cannot refuse it.
    Crc16(frame.data(), frame.size(), 5, HiByte, LoByte);
    // HiByte goes out first, in the place RequestFrame gives the CRC's low-order byte; swapping
    // the two by their names would spoil the frame.
    frame[6] = static_cast<quint8>(HiByte);
    frame[7] = LoByte;
}

QString frameText(const RequestFrame &frame, ByteRenderer renderer, const QString &separator)
{
    QString text;
    for (const quint8 b : frame) {
        text += renderer == ByteRenderer::FormatHex ? FormatHex(b) : hex00(b);
        text += separator;
    }
    return text;
}

QByteArray toBytes(const RequestFrame &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data()),
                      static_cast<qsizetype>(frame.size()));
}

} // namespace modbus
