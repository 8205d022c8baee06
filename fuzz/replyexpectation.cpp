/*
 * Works out the expected effect of one measurement reply on two text boxes from the raw bytes and
 * the user's texts. expect() checks length and CRC, turns the start text into the box index of the
 * first register, then walks the registers and lets forRegister() choose an outcome for those that
 * land on box 0 or 1. The text parsers answer only when certain; an undecided text widens the
 * outcome to Written or Unknown. The other functions check or print texts for the caller, and
 * nothing here keeps state between calls.
 */
#include "fuzz/replyexpectation.h"

#include <cstdint>
#include <optional>

namespace replyoracle {
namespace {

// CRC-16/MODBUS bit by bit, written apart from the routine under test.
std::uint16_t crc16(const QByteArray &bytes, int len)
{
    // The low bit goes first, so the polynomial 0x8005 appears bit-reversed as 0xA001. The caller
    // must pass a len no larger than the array.
    std::uint16_t crc = 0xFFFF;
    for (int k = 0; k < len; ++k) {
        crc ^= std::uint8_t(bytes[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A plain decimal rounded down: blanks, a sign, digits, a fraction after a
// point. Magnitudes past a billion are all the same here (far outside 16 bits).
std::optional<long long> plainFloor(const QString &text)
{
    const QString t = trimmed(text);
    qsizetype k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == QLatin1Char('+') || t[k] == QLatin1Char('-')))
        negative = t[k++] == QLatin1Char('-');
    long long magnitude = 0;
    int digits = 0;
    for (; k < t.size() && isDigit(t[k]); ++k, ++digits) {
        // Once past the cap the value stops growing, at no more than 9,999,999,999, so a long run
        // of digits cannot overflow. The digits are still walked and counted, so the syntax check
        // below covers the whole text.
        if (magnitude < 1000000000LL)
            magnitude = magnitude * 10 + (t[k].unicode() - '0');
    }
    bool fraction = false;
    if (k < t.size() && t[k] == QLatin1Char('.')) {
        for (++k; k < t.size() && isDigit(t[k]); ++k, ++digits)
            fraction = fraction || t[k] != QLatin1Char('0');
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "-"
    // do not. Leftovers such as the exponent in "1e3" also give no answer. "-2.5" gives magnitude
    // 2 with a fraction, hence -3.
    if (k != t.size() || digits == 0)
        return std::nullopt;
    // Down means away from zero for a negative number with a fraction.
    return negative ? -(magnitude + (fraction ? 1 : 0)) : magnitude;
}

// A plain decimal with at most two fraction digits, in hundredths.
std::optional<long long> plainHundredths(const QString &text)
{
    const QString t = trimmed(text);
    qsizetype k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == QLatin1Char('+') || t[k] == QLatin1Char('-')))
        negative = t[k++] == QLatin1Char('-');
    long long whole = 0;
    int wholeDigits = 0;
    for (; k < t.size() && isDigit(t[k]); ++k, ++wholeDigits) {
        whole = whole * 10 + (t[k].unicode() - '0');
        // Giving up here keeps each accepted result below a billion hundredths, so adding a
        // register value later cannot overflow.
        if (whole >= 10000000LL)
            return std::nullopt;
    }
    long long fraction = 0;
    int fractionDigits = 0;
    if (k < t.size() && t[k] == QLatin1Char('.')) {
        for (++k; k < t.size() && isDigit(t[k]); ++k, ++fractionDigits) {
            // A third fraction digit is counted but not added; the count then refuses the text
            // below.
            if (fractionDigits < 2)
                fraction = fraction * 10 + (t[k].unicode() - '0');
        }
    }
    if (k != t.size() || wholeDigits + fractionDigits == 0 || fractionDigits > 2)
        return std::nullopt;
    // One digit means tenths: "1.5" has fraction 5, made 50, for 150 in all. The sign is held
    // apart from the whole part because "-0.5" has a whole part of 0, which cannot carry it.
    if (fractionDigits == 1)
        fraction *= 10;
    const long long value = whole * 100 + fraction;
    return negative ? -value : value;
}

// Only digits, signs, points, exponents and blanks can make a number.
bool plainlyNotANumber(const QString &text)
{
    // A false result means undecided, not that the text is a number: "1e3" and "+-" both give
    // false, while "abc", "1,5" and a blank text give true.
    if (trimmed(text).isEmpty())
        return true;
    for (const QChar c : text) {
        if (!isDigit(c) && !isBlank(c) && !QStringLiteral("+-.eE").contains(c))
            return true;
    }
    return false;
}

QString hundredthsText(long long hundredths)
{
    // The sign is added by hand because dividing a small negative number by 100 loses it: -5
    // becomes "-0.05". The remainder is padded to two digits, and zero gets no sign.
    const long long magnitude = hundredths < 0 ? -hundredths : hundredths;
    const QString digits =
        QStringLiteral("%1.%2").arg(magnitude / 100).arg(magnitude % 100, 2, 10, QLatin1Char('0'));
    return hundredths < 0 ? QLatin1Char('-') + digits : digits;
}

BoxExpectation forRegister(int value, const QString &offsetText)
{
    // This test must come before the next one, which would otherwise turn 65535 into "-0.01".
    if (value == 65535)
        return {Outcome::Text, QStringLiteral("0")};
    // Values above 20000 are read as negative and take no offset: 65526 gives -10, shown as
    // "-0.10". The offset text plays no part here, even when it is unreadable.
    if (value > 20000)
        return {Outcome::Text, hundredthsText(value - 65536)};
    // With the offset "1.5", a register of 2345 gives 150 + 2345 = 2495, shown as "24.95".
    if (const std::optional<long long> offset = plainHundredths(offsetText))
        return {Outcome::Text, hundredthsText(*offset + value)};
    if (plainlyNotANumber(offsetText))
        return {Outcome::Kept, QString()};
    return {Outcome::Written, QString()};
}

} // namespace

Expectation expect(const QByteArray &bytes, int replyLen, const QString &start, const QString &tAdj,
                   const QString &hAdj)
{
    // Each early return hands back this default: not decoded, no invalid readings, both boxes
    // untouched. The length test also keeps the CRC indexes below in range; bytes past replyLen
    // are ignored.
    Expectation e;
    if (replyLen < 4 || bytes.size() < replyLen)
        return e;
    // The CRC arrives low byte first. The casts to unsigned keep a byte of 0x80 or more from
    // sign-extending over the other half.
    const std::uint16_t sent =
        std::uint16_t(std::uint8_t(bytes[replyLen - 2]) | (std::uint8_t(bytes[replyLen - 1]) << 8));
    if (crc16(bytes, replyLen - 2) != sent)
        return e;
    e.decoded = true;

    std::optional<long long> firstBox;
    if (const std::optional<long long> s = plainFloor(start)) {
        // The start register is a 16-bit number and so is the box index made from it;
        // either one out of range leaves the first box at 0.
        long long index = 0;
        // Start 1 gives index 0, so the first two registers fill the boxes. Start -1 gives -4, so
        // the fifth and sixth registers do. Start 2 would give 2, past the last box, and falls
        // back to 0.
        if (*s != 0 && *s >= -32768 && *s <= 32767)
            index = 2 * (*s - 1);
        if (index < -32768 || index > 1)
            index = 0;
        firstBox = index;
    } else if (plainlyNotANumber(start)) {
        firstBox = 0;
    }

    int registers = 0;
    // Registers begin after three leading bytes, high byte first. A nine-byte reply gives i = 3
    // and 5, so two registers.
    for (int i = 3; i <= replyLen - 3; i += 2, ++registers) {
        const int value = 256 * std::uint8_t(bytes[i]) + std::uint8_t(bytes[i + 1]);
        // Counted before the box is known, so invalid registers that reach no box, or whose box
        // cannot be told, still count.
        if (value == 65535)
            ++e.invalidReadings;
        if (!firstBox)
            continue;
        const long long box = *firstBox + registers;
        if (box == 0 || box == 1)
            e.boxes[box] = forRegister(value, box == 0 ? tAdj : hAdj);
    }
    // With an undecided start text, registers may or may not reach either box. Without registers
    // nothing can be written, so the boxes stay Untouched.
    if (!firstBox && registers > 0) {
        for (BoxExpectation &box : e.boxes)
            box.outcome = Outcome::Unknown;
    }
    return e;
}

bool isBoxText(const QString &text)
{
    if (text == QLatin1String("0"))
        return true;
    qsizetype k = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    const qsizetype wholeBegin = k;
    while (k < text.size() && isDigit(text[k]))
        ++k;
    const qsizetype wholeDigits = k - wholeBegin;
    if (wholeDigits == 0 || (wholeDigits > 1 && text[wholeBegin] == QLatin1Char('0')))
        return false;
    // The length test comes first and guards the three index reads after it.
    if (k + 3 != text.size() || text[k] != QLatin1Char('.') || !isDigit(text[k + 1]) ||
        !isDigit(text[k + 2]))
        return false;
    if (wholeBegin == 1) {
        // A minus sign needs a digit that is not zero.
        bool allZero = true;
        for (qsizetype j = 1; j < text.size(); ++j)
            allZero = allZero && (text[j] == QLatin1Char('0') || text[j] == QLatin1Char('.'));
        if (allZero)
            return false;
    }
    return true;
}

QString dump(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    for (const char c : bytes) {
        // Unsigned, so that both halves index the table within 0 to 15 for bytes of 0x80 and up
        // too.
        const auto b = std::uint8_t(c);
        text += QLatin1Char(' ');
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 15]);
    }
    return text;
}

QString describe(const BoxExpectation &box)
{
    switch (box.outcome) {
    case Outcome::Untouched:
        return QStringLiteral("untouched");
    case Outcome::Text:
        return QStringLiteral("text \"%1\"").arg(box.text);
    case Outcome::Kept:
        return QStringLiteral("written without text");
    case Outcome::Written:
        return QStringLiteral("written");
    case Outcome::Unknown:
        return QStringLiteral("untouched or written");
    }
    return QString();
}

} // namespace replyoracle
