#include "readings/replydecoder.h"

#include "readings/fixedtext.h"

#include "common/numberreading.h"
#include "modbus/crc16.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace readings {
namespace {

// First box from the start register: s = 0 gives box 0, otherwise 2 * (s - 1),
// held to the 16-bit range of the form's index (out of range stays 0), and
// anything above 1 folds back to 0. Only starts from -1 down to -16383 leave
// the boxes; below that the index overflows and stays 0.
int firstBoxIndex(const QString &startText)
{
    const std::optional<std::int64_t> s = numbers::readFloor(startText, INT16_MIN, INT16_MAX);
    if (!s || *s == 0)
        return 0;
    const std::int64_t index = 2 * (*s - 1);
    if (index < INT16_MIN || index > INT16_MAX || index > 1)
        return 0;
    return static_cast<int>(index);
}

// Counts FF FF and writes its bare "0" to an existing box; true when the
// register still needs its value written (a box exists and it is no FF FF).
bool boxWrite(int value, int index, ReplyDecoding *result)
{
    const bool boxExists = index == 0 || index == 1;
    if (value == 65535) {
        ++result->invalidReadings;
        if (boxExists)
            result->writes.push_back({index, QStringLiteral("0")});
        return false;
    }
    return boxExists;
}

BoxWrite offsetWrite(int value, int index, const std::optional<double> &offset)
{
    BoxWrite write{index, std::nullopt};
    if (const std::optional<double> corrected = correctedValue(value, offset))
        write.text = formatHundredths(*corrected);
    return write;
}

} // namespace

ReplyDecoding decodeMeasurementReply(const QByteArray &bytes, int replyLen,
                                     const QString &startText, const QString &tAdjText,
                                     const QString &hAdjText)
{
    return decodeMeasurementReply(bytes, replyLen, readDecodeValues(startText, tAdjText, hAdjText));
}

DecodeValues readDecodeValues(const QString &startText, const QString &tAdjText,
                              const QString &hAdjText)
{
    return {firstBoxIndex(startText), numbers::readDouble(tAdjText), numbers::readDouble(hAdjText)};
}

ReplyDecoding decodeMeasurementReply(const QByteArray &bytes, int replyLen,
                                     const DecodeValues &values)
{
    ReplyDecoding result;
    if (!modbus::crcMatches(bytes, replyLen))
        return result;
    result.decoded = true;

    int index = values.firstBox - 1;
    for (const quint16 value : replyRegisters(bytes, replyLen)) {
        ++index;
        if (!boxWrite(value, index, &result))
            continue;
        const std::optional<double> &offset =
            index % 2 == 0 ? values.temperatureOffset : values.humidityOffset;
        result.writes.push_back(offsetWrite(value, index, offset));
    }
    return result;
}

std::optional<double> correctedValue(int value, const std::optional<double> &offset)
{
    if (value == 65535)
        return std::nullopt;
    // Two's complement hundredths; the correction applies to positive readings only.
    if (value > 20000)
        return (value - 65536) / 100.0;
    if (!offset)
        return std::nullopt;
    const double corrected = *offset + value / 100.0;
    if (!std::isfinite(corrected))
        return std::nullopt;
    return corrected;
}

QString formatHundredths(double value)
{
    QByteArray text;
    appendHundredths(text, value);
    return QString::fromLatin1(text);
}

std::vector<quint16> replyRegisters(const QByteArray &reply, int length)
{
    std::vector<quint16> registers;
    if (length < 5 || reply.size() < length)
        return registers;
    registers.reserve(std::size_t((length - 5) / 2));
    for (int i = 3; i <= length - 3; i += 2) {
        const auto hi = static_cast<quint8>(reply.at(i));
        const auto lo = static_cast<quint8>(reply.at(i + 1));
        registers.push_back(static_cast<quint16>(hi << 8 | lo));
    }
    return registers;
}

bool hasInvalidRegister(const std::vector<quint16> &registers)
{
    return std::find(registers.begin(), registers.end(), InvalidRegister) != registers.end();
}

bool hasInvalidRegister(const QByteArray &reply, int length)
{
    if (length < 5 || reply.size() < length)
        return false;
    for (int i = 3; i <= length - 3; i += 2) {
        if (reply.at(i) == char(0xFF) && reply.at(i + 1) == char(0xFF))
            return true;
    }
    return false;
}

} // namespace readings
