#include "readings/fixedtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace readings {

namespace {

// Below this every value's text fits the buffer with room to spare.
constexpr double FastLimit = 1e15;
// Below this a double's spacing (at most 2^-13) is far below a hundredth, so
// no half hundredth lies between a value and its shortest text.
constexpr double ShortestLimit = 1e12;

// True when text is the exact value: to_chars rounds an exact half to even,
// Qt away from zero, so only then do the two differ.
bool exactly(const char *begin, const char *end, double value)
{
    double parsed = 0;
    const std::from_chars_result r = std::from_chars(begin, end, parsed);
    return r.ec == std::errc() && parsed == value;
}

// value rounded to thousandths, then to hundredths, in integers. That is
// value's own rounding unless the thousandths end in 5: otherwise value is
// at least some 0.0005 from every half hundredth, far more than the error of
// the product (at most 2^-13 * 1000 / 2 thousandths below the limit). End of
// the text, or nullptr for the values it cannot take.
char *fromThousandths(char *text, double value)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude < ShortestLimit))
        return nullptr;
    const long long k3 = std::llround(magnitude * 1000);
    const int last = int(k3 % 10);
    if (last == 5)
        return nullptr;
    const long long k = k3 / 10 + (last > 5 ? 1 : 0);
    char *end = text;
    if (value < 0)
        *end++ = '-';
    end = std::to_chars(end, text + 24, k / 100).ptr;
    *end++ = '.';
    *end++ = char('0' + k % 100 / 10);
    *end++ = char('0' + k % 10);
    return end;
}

// The shortest text that reads back as value, cut to two decimals: it lies
// on the same side of every half hundredth as value itself, unless it is
// one (a tail of exactly "5"). End of the text, or nullptr for that case.
char *roundedShortest(char *text, char *end, double value)
{
    const std::to_chars_result shortest = std::to_chars(text, end, value, std::chars_format::fixed);
    if (shortest.ec != std::errc())
        return nullptr;
    char *last = shortest.ptr;
    char *point = std::find(text, last, '.');
    if (point == last) {
        *last++ = '.';
        *last++ = '0';
        *last++ = '0';
        return last;
    }
    const std::ptrdiff_t decimals = last - point - 1;
    if (decimals <= 2) {
        for (std::ptrdiff_t k = decimals; k < 2; ++k)
            *last++ = '0';
        return last;
    }
    char *cut = point + 3;
    if (cut[0] == '5' && cut + 1 == last)
        return nullptr;
    if (cut[0] >= '5') {
        // Carries up through the digits; a leading 9 grows the number.
        char *digit = cut - 1;
        for (;; --digit) {
            if (*digit == '.')
                continue;
            if (*digit < '0' || *digit > '9') {
                std::memmove(digit + 2, digit + 1, std::size_t(cut - digit - 1));
                digit[1] = '1';
                ++cut;
                break;
            }
            if (*digit != '9') {
                ++*digit;
                break;
            }
            *digit = '0';
            if (digit == text) {
                std::memmove(text + 1, text, std::size_t(cut - text));
                *text = '1';
                ++cut;
                break;
            }
        }
    }
    return cut;
}

} // namespace

void appendFixed2(QByteArray &out, double value)
{
    char text[48];
    // Qt writes minus zero without its sign (but -1e-10 as "-0.00").
    if (value == 0)
        value = 0.0;
    if (std::fabs(value) < FastLimit) {
        if (const char *end = fromThousandths(text, value)) {
            out.append(text, end - text);
            return;
        }
        if (std::fabs(value) < ShortestLimit) {
            if (const char *end = roundedShortest(text, text + sizeof text - 4, value)) {
                out.append(text, end - text);
                return;
            }
        }
        // A value that may sit exactly on a half: to_chars rounds those to
        // even, Qt away from zero.
        const std::to_chars_result three =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
        if (three.ec == std::errc() && !exactly(text, three.ptr, value)) {
            const std::to_chars_result two =
                std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
            if (two.ec == std::errc()) {
                out.append(text, two.ptr - text);
                return;
            }
        }
    }
    out += QByteArray::number(value, 'f', 2);
}

void appendHundredths(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        return;
    const qsizetype from = out.size();
    appendFixed2(out, value);
    if (out.at(from) != '-')
        return;
    for (qsizetype k = from + 1; k < out.size(); ++k) {
        if (out.at(k) != '0' && out.at(k) != '.')
            return;
    }
    out.remove(from, 1);
}

} // namespace readings
