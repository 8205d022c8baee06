#include "common/numberreading.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <string>

namespace numbers {
namespace {

// Returns the text stripped to what std::from_chars accepts (no blanks, no
// leading '+'), or nothing when the text is not of the accepted form.
std::optional<std::string> canonical(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^[ \\t]*([+-]?)((?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)[ \\t]*\\z"));
    // Long inputs cannot be numbers a user means; keep the regex cheap.
    if (text.size() > 400)
        return std::nullopt;
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    std::string out;
    if (m.capturedView(1) == QLatin1String("-"))
        out.push_back('-');
    out += m.captured(2).toStdString();
    return out;
}

// For a canonical text out of range: true when its magnitude is below one,
// so it underflowed to zero rather than overflowed.
bool belowOne(const std::string &s)
{
    const std::size_t e = s.find_first_of("eE");
    const std::string mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        const std::string digits = s.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        const std::size_t from = digits.find_first_of("0123456789");
        const std::string magnitude = from == std::string::npos ? "" : digits.substr(from);
        // Anything this long is far beyond either end of the range.
        exponent = magnitude.size() > 9 ? 1000000000LL : std::stoll("0" + magnitude);
        if (negative)
            exponent = -exponent;
    }
    // Decimal position of the first non-zero digit: 0 for 1.x, -1 for 0.1.
    const std::size_t point = mantissa.find('.');
    const std::size_t intEnd = point == std::string::npos ? mantissa.size() : point;
    const std::size_t first = mantissa.find_first_of("123456789");
    const long long position = first < intEnd ? static_cast<long long>(intEnd - first) - 1
                                              : -static_cast<long long>(first - intEnd);
    return position + exponent < 0;
}

template <typename T> std::optional<T> parse(const QString &text)
{
    const std::optional<std::string> s = canonical(text);
    if (!s)
        return std::nullopt;
    T value{};
    const char *first = s->data();
    const char *last = first + s->size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // A number too small to hold is zero, as the C library reads it; one too
    // large is not a number.
    if (ec == std::errc::result_out_of_range && ptr == last && belowOne(*s))
        return (*s)[0] == '-' ? -T(0) : T(0);
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> inRange(double whole, std::int64_t lo, std::int64_t hi)
{
    // Bound by the int64 range first (2^63 itself does not fit), then compare
    // as integers: a bound near 2^63 would be rounded when taken as a double.
    if (!std::isfinite(whole) || whole < -0x1p63 || whole >= 0x1p63)
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(whole);
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> readDouble(const QString &text)
{
    return parse<double>(text);
}

std::optional<float> readFloat(const QString &text)
{
    return parse<float>(text);
}

std::optional<std::int64_t> floorToRange(double value, std::int64_t lo, std::int64_t hi)
{
    return inRange(std::floor(value), lo, hi);
}

std::optional<std::int64_t> roundEvenToRange(double value, std::int64_t lo, std::int64_t hi)
{
    // nearbyint follows the default rounding mode, round-half-even.
    return inRange(std::nearbyint(value), lo, hi);
}

std::optional<std::int64_t> readFloor(const QString &text, std::int64_t lo, std::int64_t hi)
{
    const std::optional<double> v = readDouble(text);
    return v ? floorToRange(*v, lo, hi) : std::nullopt;
}

std::optional<std::int64_t> readRoundEven(const QString &text, std::int64_t lo, std::int64_t hi)
{
    const std::optional<double> v = readDouble(text);
    return v ? roundEvenToRange(*v, lo, hi) : std::nullopt;
}

} // namespace numbers
