/*
 * Renders bytes as two-digit upper-case hex, singly or as a blank-separated trace.
 */
#include "modbus/hexformat.h"

namespace modbus {
namespace {

const char *const smallValues[16] = {"00", "01", "02", "03", "04", "05", "06", "07",
                                     "08", "09", "0A", "0B", "0C", "0D", "0E", "0F"};

} // namespace

QString FormatHex(quint8 bb)
{
    if (bb < 16)
        return QString::fromLatin1(smallValues[bb]);
    // From 16 up the number has two digits without padding; number() writes lower-case letters.
    return QString::number(bb, 16).toUpper();
}

QString hex00(quint8 b)
{
    return QStringLiteral("%1").arg(static_cast<uint>(b), 2, 16, QLatin1Char('0')).toUpper();
}

QString receiveDump(const QByteArray &bytes)
{
    QString text;
    // Three characters per byte: 0x01 0xAB becomes " 01 AB".
    text.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        text += QLatin1Char(' ');
        text += FormatHex(static_cast<quint8>(c));
    }
    return text;
}

} // namespace modbus
