#pragma once

#include <QDateTime>
#include <QString>

// Time as the record, the diagnostics log and published readings write it:
// ISO 8601 local time with milliseconds and the UTC offset, always +hh:mm
// (never "Z"), e.g. 2026-12-31T15:04:05.123+08:00. Built from numbers, so no
// locale can touch it. Empty for an invalid time.
QString isoLocalTime(const QDateTime &time);
