#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Decoding of a measurement reply into the two value boxes, free of widgets.
namespace readings {

// One register's effect on value box `index` (0 temperature, 1 humidity).
// text empty: the box keeps its text (offset not a number) but the colour
// is still set to black.
struct BoxWrite
{
    int index = 0;
    std::optional<QString> text;
};

struct ReplyDecoding
{
    // False when the reply was not decoded: fewer than replyLen bytes, or the
    // CRC over the first replyLen bytes does not match (replyLen below 4
    // never does). Bytes past replyLen are ignored.
    bool decoded = false;
    // In register order; registers whose box does not exist are left out.
    std::vector<BoxWrite> writes;
    // Registers holding FF FF, each counted once, boxes or not.
    int invalidReadings = 0;
};

ReplyDecoding decodeMeasurementReply(const QByteArray &bytes, int replyLen,
                                     const QString &startText, const QString &tAdjText,
                                     const QString &hAdjText);

// What the instrument sends in a register it could not read.
inline constexpr quint16 InvalidRegister = 0xFFFF;

// The registers of a whole measurement reply `length` bytes long (address,
// function, byte count, the registers, CRC), in order: the one walk over
// them for the tracker's judgement and the reading's values. None when
// length is below 5 or fewer bytes came.
std::vector<quint16> replyRegisters(const QByteArray &reply, int length);
// Whether any of them is InvalidRegister.
bool hasInvalidRegister(const std::vector<quint16> &registers);
// Whether any of replyRegisters(reply, length) is, without making the list.
bool hasInvalidRegister(const QByteArray &reply, int length);

// The three texts read as numbers once, for a caller whose texts never change:
// the first box, and each offset (empty when its text is not a number).
struct DecodeValues
{
    int firstBox = 0;
    std::optional<double> temperatureOffset = 0.0;
    std::optional<double> humidityOffset = 0.0;
};
DecodeValues readDecodeValues(const QString &startText, const QString &tAdjText,
                              const QString &hAdjText);
// The same decoding from values read beforehand.
ReplyDecoding decodeMeasurementReply(const QByteArray &bytes, int replyLen,
                                     const DecodeValues &values);

// The value the window formats for one register read as `value` (0 to
// 65535) with the offset of its box: empty for 65535 (the box shows a bare
// "0"), for an offset that is not a number (the box keeps its text) and
// for a sum that is not finite.
std::optional<double> correctedValue(int value, const std::optional<double> &offset);

// "#0.00": at least one digit, two decimals, point separator whatever the
// locale, no grouping, no "-0.00". Rounds the stored binary value; exact
// halves (0.125) round away from zero. Huge values come out in full, never
// with an exponent. Infinity and NaN give an empty text.
QString formatHundredths(double value);

} // namespace readings
