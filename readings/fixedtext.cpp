#include "readings/fixedtext.h"

#include <charconv>
#include <cmath>

namespace readings {

namespace {

// Below this every value's text fits the buffer with room to spare.
constexpr double FastLimit = 1e15;

// True when text is the exact value: to_chars rounds an exact half to even,
// Qt away from zero, so only then do the two differ.
bool exactly(const char *begin, const char *end, double value)
{
    double parsed = 0;
    const std::from_chars_result r = std::from_chars(begin, end, parsed);
    return r.ec == std::errc() && parsed == value;
}

} // namespace

void appendFixed2(QByteArray &out, double value)
{
    char text[40];
    // Qt writes minus zero without its sign (but -1e-10 as "-0.00").
    if (value == 0)
        value = 0.0;
    if (std::fabs(value) < FastLimit) {
        const std::to_chars_result three =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
        if (three.ec == std::errc() && (three.ptr[-1] != '5' || !exactly(text, three.ptr, value))) {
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
