// The entry boxes' number reading on any text, read as UTF-8, UTF-16 and
// Latin-1, and the two roundings on any double and any range.
//
// Input: a mode byte (bits 0-2 pick the range: a byte, 16 bits signed, 16 bits
// unsigned, the whole 64-bit range, the register span -45535 to 20000, or the
// next two int64 as given), two int64 bounds, a raw double (8 bytes), then the text.

#include "common/numberreading.h"
#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>

namespace {

struct Range
{
    std::int64_t lo;
    std::int64_t hi;
};

Range pickRange(std::uint8_t mode, std::int64_t lo, std::int64_t hi)
{
    switch (mode & 7) {
    case 0:
        return {0, 255};
    case 1:
        return {-32768, 32767};
    case 2:
        return {0, 65535};
    case 3:
        return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    case 4:
        return {-45535, 20000};
    default:
        return {lo, hi};
    }
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The documented form, scanned by hand: blanks, a sign, digits with an
// optional fraction after a point (at least one digit in all), an optional
// exponent, blanks. Gives the ASCII text, blanks and all, when it matches.
std::optional<std::string> documentedForm(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype k = 0;
    auto blanks = [&] {
        while (k < n && (text[k] == QLatin1Char(' ') || text[k] == QLatin1Char('\t')))
            ++k;
    };
    auto digits = [&] {
        const qsizetype from = k;
        while (k < n && isDigit(text[k]))
            ++k;
        return k - from;
    };
    blanks();
    if (k < n && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-')))
        ++k;
    qsizetype mantissa = digits();
    if (k < n && text[k] == QLatin1Char('.')) {
        ++k;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (k < n && (text[k] == QLatin1Char('e') || text[k] == QLatin1Char('E'))) {
        ++k;
        if (k < n && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-')))
            ++k;
        if (digits() == 0)
            return std::nullopt;
    }
    blanks();
    if (k != n)
        return std::nullopt;
    return text.toStdString();
}

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

QString shown(const QString &text)
{
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

// The C library reads the same form correctly rounded; it is the reference.
template <typename T>
void checkRead(const QString &text, const std::optional<T> &got,
               const std::optional<std::string> &form, const char *what)
{
    if (got) {
        FUZZ_CHECK(form && text.size() <= 400,
                   QStringLiteral("%1 accepted \"%2\"").arg(QLatin1String(what), shown(text)));
        FUZZ_CHECK(
            std::isfinite(*got),
            QStringLiteral("%1 of \"%2\" is not finite").arg(QLatin1String(what), shown(text)));
    }
    if (!form || text.size() > 400)
        return;
    errno = 0;
    char *end = nullptr;
    const T reference = sizeof(T) == sizeof(float) ? T(strtof_l(form->c_str(), &end, cLocale()))
                                                   : T(strtod_l(form->c_str(), &end, cLocale()));
    const bool outOfRange = errno == ERANGE;
    // strtod leaves trailing blanks unread.
    for (; *end == ' ' || *end == '\t'; ++end) {
    }
    FUZZ_CHECK(*end == '\0',
               QStringLiteral("the C library stopped early in \"%1\"").arg(shown(text)));
    if (got) {
        FUZZ_CHECK(*got == reference, QStringLiteral("%1 of \"%2\" is %3, the C library reads %4")
                                          .arg(QLatin1String(what), shown(text))
                                          .arg(double(*got), 0, 'g', 17)
                                          .arg(double(reference), 0, 'g', 17));
    } else {
        // Only a value past the largest finite one may be refused; one below
        // the smallest subnormal reads as zero, as the C library reads it.
        FUZZ_CHECK(outOfRange && std::isinf(reference),
                   QStringLiteral("%1 refused \"%2\", the C library reads %3")
                       .arg(QLatin1String(what), shown(text))
                       .arg(double(reference), 0, 'g', 17));
    }
}

long double halfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below; // exact for every double
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return static_cast<long double>(below) + 1;
    return std::fmod(below, 2.0) == 0 ? static_cast<long double>(below)
                                      : static_cast<long double>(below) + 1;
}

// A rounded value is taken exactly when it lies in the range, and then it is
// the whole number asked for; long double holds every int64 exactly.
void checkRounded(const std::optional<std::int64_t> &got, std::optional<long double> whole,
                  Range range, const QString &what)
{
    const bool fits = whole && *whole >= static_cast<long double>(range.lo) &&
                      *whole <= static_cast<long double>(range.hi);
    FUZZ_CHECK(got.has_value() == fits,
               QStringLiteral("%1 in [%2, %3]: %4")
                   .arg(what)
                   .arg(range.lo)
                   .arg(range.hi)
                   .arg(got ? QString::number(*got) : QStringLiteral("refused")));
    if (got) {
        FUZZ_CHECK(*got >= range.lo && *got <= range.hi && static_cast<long double>(*got) == *whole,
                   QStringLiteral("%1 gave %2").arg(what).arg(*got));
    }
}

void checkText(const QString &text, Range range)
{
    const std::optional<std::string> form = documentedForm(text);
    const std::optional<double> d = numbers::readDouble(text);
    checkRead(text, d, form, "readDouble");
    checkRead(text, numbers::readFloat(text), form, "readFloat");

    const QString what = QStringLiteral("\"%1\"").arg(shown(text));
    checkRounded(numbers::readFloor(text, range.lo, range.hi),
                 d ? std::optional<long double>(std::floor(*d)) : std::nullopt, range,
                 what + QStringLiteral(" rounded down"));
    checkRounded(numbers::readRoundEven(text, range.lo, range.hi),
                 d ? std::optional<long double>(halfEven(*d)) : std::nullopt, range,
                 what + QStringLiteral(" rounded to even"));
}

void checkValue(double value, Range range)
{
    const bool finite = std::isfinite(value);
    const QString what = QString::number(value, 'g', 17);
    checkRounded(numbers::floorToRange(value, range.lo, range.hi),
                 finite ? std::optional<long double>(std::floor(value)) : std::nullopt, range,
                 what + QStringLiteral(" rounded down"));
    checkRounded(numbers::roundEvenToRange(value, range.lo, range.hi),
                 finite ? std::optional<long double>(halfEven(value)) : std::nullopt, range,
                 what + QStringLiteral(" rounded to even"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const auto lo = in.integer<std::int64_t>();
    const auto hi = in.integer<std::int64_t>();
    const double value = in.realNumber();
    const QByteArray text = in.rest();

    const Range range = pickRange(mode, lo, hi);
    checkValue(value, range);
    checkText(QString::fromUtf8(text), range);
    checkText(QString::fromLatin1(text), range);
    // Copied out: the bytes need not be aligned for char16_t.
    std::u16string units(std::size_t(text.size() / 2), u'\0');
    std::memcpy(units.data(), text.constData(), units.size() * sizeof(char16_t));
    checkText(QString::fromStdU16String(units), range);
    return 0;
}
