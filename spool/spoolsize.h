#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The size bound of a spool as given on a command line (--spool-max): bytes,
// or a whole number with K, M or G (each 1024 times the one before; "KiB",
// "MB" and the like read the same). Too small a bound would hold no more than
// the segment being written, so it is at least MinBytes.
namespace spoolsize {

constexpr qint64 MinBytes = 1024 * 1024;
constexpr qint64 MaxBytes = qint64(1024) * 1024 * 1024 * 1024;

// std::nullopt with *error, e.g. "\"64X\" is not a size; allowed: 1M to 1024G,
// as bytes or with K, M or G, e.g. 64M", for the caller to put its option before.
std::optional<qint64> parse(const QString &text, QString *error);

} // namespace spoolsize
