#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace readings {

// Time as the record, the diagnostics log and published readings write it:
// ISO 8601 local time with milliseconds and the UTC offset, always +hh:mm
// (never "Z"), e.g. 2026-12-31T15:04:05.123+08:00. Built from numbers, so no
// locale can touch it. Empty for an invalid time.
//
// For a time held in UTC or with a fixed offset the local offset comes from
// a per-thread cache, valid up to the zone's next transition and at most to
// the next whole hour, so a row costs no zone look-up; local times are
// converted as they are.
QString isoLocalTime(const QDateTime &time);

// The same text appended to out, as bytes. The date and time up to the
// second are kept per thread for the last second and offset seen, so rows
// of the same second share them.
void appendIsoLocalTime(QByteArray &out, const QDateTime &time);

// The wall clock now, in milliseconds since the epoch (UTC), as
// QDateTime::currentMSecsSinceEpoch() gives it; on Linux read with the same
// clock_gettime() as the monotonic clock, on a line thread's hot path.
qint64 wallClockMs();

// The wall clock now, as a time with the local offset fixed in it (the same
// instant and the same local date and time as QDateTime::currentDateTime()),
// from the same cache.
QDateTime currentLocalTime();
// An instant the same way: what currentLocalTime() would have given then.
QDateTime localTimeAt(qint64 msecsSinceEpoch);

// The other way, for reading a record back: YYYY-MM-DDTHH:MM:SS[.fraction]
// [Z|+hh:mm|+hhmm|+hh], "T" or a blank between date and time; without an
// offset the time is local. ms: since the epoch, UTC. False for anything
// else, a date that does not exist included.
bool parseIsoTime(const char *text, qsizetype size, qint64 &ms);

} // namespace readings
