#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The one way every entry box's text is read as a number: optional blanks
// around, an optional sign, digits with an optional fraction after a point,
// an optional exponent. The point is a point whatever the locale; anything
// else (empty, hexadecimal, grouping, inf, nan) is not a number.
namespace numbers {

std::optional<double> readDouble(const QString &text);
// Read straight to single precision (one correct rounding, not via double).
std::optional<float> readFloat(const QString &text);

// Whole numbers that must fit [lo, hi] after rounding; nullopt otherwise.
std::optional<std::int64_t> floorToRange(double value, std::int64_t lo, std::int64_t hi);
std::optional<std::int64_t> roundEvenToRange(double value, std::int64_t lo, std::int64_t hi);

// Text read and rounded in one step, the usual shape of a field conversion.
std::optional<std::int64_t> readFloor(const QString &text, std::int64_t lo, std::int64_t hi);
std::optional<std::int64_t> readRoundEven(const QString &text, std::int64_t lo, std::int64_t hi);

} // namespace numbers
