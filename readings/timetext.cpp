/*
 * Turns instants into ISO 8601 local-time text and reads such text back as milliseconds since the
 * epoch. To write a UTC or fixed-offset time, it takes the local offset from a per-thread cache,
 * shifts the instant by it and sets the digits into a 29-character template. Values too wide for
 * the template use printf-style formatting, and times already local go through Qt's conversion.
 * Reading uses calendar arithmetic when the text has an offset, and QDateTime when it has none.
 * The kept state is thread_local, so threads need no lock between them.
 */
#include "readings/timetext.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

namespace readings {

namespace {

constexpr qint64 HourMs = 3600 * 1000;
constexpr qint64 DayMs = 24 * HourMs;

// The local offset (s) at an instant, as Qt's own conversion gives it.
int plainOffset(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime().offsetFromUtc();
}

// Rounds toward minus infinity, where C++ division rounds toward zero, so instants before 1970
// fall in the right second, hour or day: floorDiv(-1, 1000) is -1, which leaves 999 ms.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One offset and the instants [fromMs, toMs) it holds for, under one TZ value.
class OffsetCache
{
public:
    int offsetAt(qint64 msecs)
    {
        const char *tz = std::getenv("TZ");
        // An unset TZ and an empty one both leave m_tz empty, so m_tzSet has to tell them apart.
        const bool sameZone = tz ? (m_tzSet && m_tz == tz) : !m_tzSet;
        if (!sameZone || msecs < m_fromMs || msecs >= m_toMs)
            refill(msecs, tz);
        return m_offset;
    }

private:
    void refill(qint64 msecs, const char *tz)
    {
        m_tzSet = tz != nullptr;
        m_tz = tz ? tz : "";
        m_offset = plainOffset(msecs);
        // Zone settings can change under a running program; an hour bounds
        // how long a stale offset could last.
        qint64 from = floorDiv(msecs, HourMs) * HourMs;
        qint64 to = from + HourMs;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        // previousTransition() looks strictly before its argument; the extra millisecond lets a
        // transition exactly at this instant count as the start of the interval.
        const QTimeZone::OffsetData before = zone.previousTransition(at.addMSecs(1));
        if (before.atUtc.isValid())
            from = std::max(from, before.atUtc.toMSecsSinceEpoch());
        const QTimeZone::OffsetData after = zone.nextTransition(at);
        if (after.atUtc.isValid())
            to = std::min(to, after.atUtc.toMSecsSinceEpoch());
        // The zone database only narrows the interval; the C library's own
        // answer at both ends must agree, or nothing is cached.
        if (from > msecs || to <= msecs || plainOffset(from) != m_offset ||
            plainOffset(to - 1) != m_offset) {
            // An interval of one millisecond answers this call, but any other instant refills.
            from = msecs;
            to = msecs + 1;
        }
        m_fromMs = from;
        m_toMs = to;
    }

    std::string m_tz;
    bool m_tzSet = false;
    // The interval starts out empty, from the largest value to the smallest, so the first call
    // refills.
    qint64 m_fromMs = std::numeric_limits<qint64>::max();
    qint64 m_toMs = std::numeric_limits<qint64>::min();
    int m_offset = 0;
};

int cachedOffset(qint64 msecs)
{
    thread_local OffsetCache cache;
    return cache.offsetAt(msecs);
}

// Writes `value` as `width` decimal digits ending just before `end`.
char *digits(char *end, int value, int width)
{
    // Works from the last digit back, so short values get leading zeros: 7 in width 2 gives "07".
    // Digits beyond the width are lost, hence the range check by fits() beforehand.
    for (int i = 0; i < width; ++i) {
        *--end = char('0' + value % 10);
        value /= 10;
    }
    return end;
}

// The length of "0000-00-00T00:00:00.000+00:00".
constexpr int TextLength = 29;

// True when the fixed-width text can hold the date and the offset.
bool fits(const QDate &d, int offset)
{
    return d.year() >= 0 && d.year() <= 9999 && std::abs(offset) / 3600 <= 99;
}

// Fills text[0, 19) with the date and the time to the second.
void writeSecond(char *text, const QDate &d, const QTime &t)
{
    std::memcpy(text, "0000-00-00T00:00:00", 19);
    // Each pointer is the end of its field, so the separators of the template stay untouched. No
    // terminating zero is written.
    digits(text + 4, d.year(), 4);
    digits(text + 7, d.month(), 2);
    digits(text + 10, d.day(), 2);
    digits(text + 13, t.hour(), 2);
    digits(text + 16, t.minute(), 2);
    digits(text + 19, t.second(), 2);
}

// Fills text[19, 29) with the milliseconds and the offset.
void writeFraction(char *text, int msec, int offset)
{
    // The sign is written apart, so the digits come from the absolute value: -12600 s gives 3
    // hours and a remainder of 1800 s, written as "-03:30". Seconds of an offset are dropped.
    const int absOffset = std::abs(offset);
    std::memcpy(text + 19, ".000+00:00", 10);
    digits(text + 23, msec, 3);
    text[23] = offset < 0 ? '-' : '+';
    digits(text + 26, absOffset / 3600, 2);
    digits(text + 29, absOffset % 3600 / 60, 2);
}

QString format(const QDate &d, const QTime &t, int offset)
{
    const int absOffset = std::abs(offset);
    if (!fits(d, offset))
        return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", d.year(),
                                 d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(),
                                 offset < 0 ? '-' : '+', absOffset / 3600, absOffset % 3600 / 60);
    // Every row of a record has one of these; printf-style formatting was the
    // largest part of making a row.
    char text[TextLength];
    writeSecond(text, d, t);
    writeFraction(text, t.msec(), offset);
    return QString::fromLatin1(text, TextLength);
}

// A UTC or fixed-offset time as its local date and time.
void localDateTime(qint64 msecs, int offset, QDate *d, QTime *t)
{
    const qint64 local = msecs + qint64(offset) * 1000;
    // Rounding down keeps the time of day within 0 to 86399999, also before 1970: at offset 0, -1
    // ms is day -1 at 23:59:59.999.
    const qint64 day = floorDiv(local, DayMs);
    *d = QDate::fromJulianDay(day + 2440588); // 1970-01-01
    *t = QTime::fromMSecsSinceStartOfDay(int(local - day * DayMs));
}

// The text of the last second a thread wrote, under the offset it had.
struct SecondText
{
    // No instant in milliseconds yields this second, so it marks text as not yet filled.
    qint64 second = std::numeric_limits<qint64>::min();
    int offset = 0;
    char text[TextLength];
};

} // namespace

QString isoLocalTime(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const Qt::TimeSpec spec = time.timeSpec();
    if (spec == Qt::UTC || spec == Qt::OffsetFromUTC) {
        const qint64 msecs = time.toMSecsSinceEpoch();
        // Only the instant of the given time counts; a fixed offset it carries is replaced by the
        // local one.
        const int offset = cachedOffset(msecs);
        QDate d;
        QTime t;
        localDateTime(msecs, offset, &d, &t);
        // A date Qt cannot represent falls through to Qt's own conversion.
        if (d.isValid())
            return format(d, t, offset);
    }
    const QDateTime local = time.toLocalTime();
    return format(local.date(), local.time(), local.offsetFromUtc());
}

void appendIsoLocalTime(QByteArray &out, const QDateTime &time)
{
    // An invalid time is treated as local to skip the cache; isoLocalTime() then returns an empty
    // string and nothing is appended.
    const Qt::TimeSpec kind = time.isValid() ? time.timeSpec() : Qt::LocalTime;
    if (kind == Qt::UTC || kind == Qt::OffsetFromUTC) {
        const qint64 msecs = time.toMSecsSinceEpoch();
        const int offset = cachedOffset(msecs);
        const qint64 second = floorDiv(msecs, 1000);
        thread_local SecondText last;
        // The offset is compared too, since a changed TZ gives the same second another local text.
        if (second != last.second || offset != last.offset) {
            QDate d;
            QTime t;
            localDateTime(msecs, offset, &d, &t);
            if (d.isValid() && fits(d, offset)) {
                writeSecond(last.text, d, t);
                last.second = second;
                last.offset = offset;
            } else {
                // Needed when only the offset changed: the kept second would still match below,
                // and its text under the old offset would be used.
                last.second = std::numeric_limits<qint64>::min();
            }
        }
        if (last.second == second) {
            // Only the last ten characters are rewritten. The rounded-down second keeps the
            // milliseconds within 0 to 999.
            writeFraction(last.text, int(msecs - second * 1000), offset);
            out.append(last.text, TextLength);
            return;
        }
    }
    out += isoLocalTime(time).toLatin1();
}

qint64 wallClockMs()
{
#ifdef Q_OS_LINUX
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#else
    return QDateTime::currentMSecsSinceEpoch();
#endif
}

QDateTime currentLocalTime()
{
    return localTimeAt(wallClockMs());
}

QDateTime localTimeAt(qint64 msecsSinceEpoch)
{
    // The offset is fixed in the result, so a later change of TZ does not alter its date and time.
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC,
                                          cachedOffset(msecsSinceEpoch));
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, day 306, and the sum comes to 719468 - 719468
    // = 0.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 becomes year -1, era -1, year 399
    // within it.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // Gives the days before a month counted from March: 0, 31, 61, 92 and so on.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month must be 1 to 12, as it indexes the table.
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads fixed-width digits at s[pos], moving pos past them.
bool digits(const char *s, qsizetype n, qsizetype &pos, int count, int &value)
{
    // The length is checked before any read, so the text needs no terminating zero. On failure pos
    // stays where it was, though value may have changed.
    if (pos + count > n)
        return false;
    value = 0;
    for (int k = 0; k < count; ++k) {
        const char c = s[pos + k];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// A mismatch leaves pos alone, so a caller can ignore the result to make a character optional.
bool expect(const char *s, qsizetype n, qsizetype &pos, char c)
{
    if (pos >= n || s[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

// Works from left to right with one shared position; ms is written only on success.
bool parseIsoTime(const char *s, qsizetype n, qint64 &ms)
{
    qsizetype pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(s, n, pos, 4, year) || !expect(s, n, pos, '-') || !digits(s, n, pos, 2, month) ||
        !expect(s, n, pos, '-') || !digits(s, n, pos, 2, day))
        return false;
    if (pos >= n || (s[pos] != 'T' && s[pos] != ' '))
        return false;
    ++pos;
    if (!digits(s, n, pos, 2, hour) || !expect(s, n, pos, ':') || !digits(s, n, pos, 2, minute) ||
        !expect(s, n, pos, ':') || !digits(s, n, pos, 2, second))
        return false;
    // The month is tested before daysInMonth() uses it. Second 60 and hour 24 are refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    int millis = 0;
    if (pos < n && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int count = 0;
        for (; pos < n && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++count) {
            // Digits past the third are cut, not rounded: .1239 gives 123.
            if (count < 3)
                millis = millis * 10 + (s[pos] - '0');
        }
        if (count == 0 || count > 9)
            return false;
        // Short fractions are scaled up: .5 becomes 500.
        for (; count < 3; ++count)
            millis *= 10;
    }
    if (pos == n) {
        const QDateTime local(QDate(year, month, day), QTime(hour, minute, second, millis));
        if (!local.isValid())
            return false;
        ms = local.toMSecsSinceEpoch();
        return true;
    }
    int offsetMinutes = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, n, pos, 2, oh))
            return false;
        if (pos < n) {
            // The colon is optional, but minutes must follow once anything comes after the hours:
            // "+08:" fails.
            expect(s, n, pos, ':');
            if (!digits(s, n, pos, 2, om))
                return false;
        }
        if (oh > 23 || om > 59)
            return false;
        // The sign covers hours and minutes together, so "-00:30" gives -30.
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return false;
    }
    if (pos != n)
        return false;
    const qint64 days = daysFromCivil(year, month, day);
    const qint64 seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    // Local time is ahead of UTC by its offset, so the offset is subtracted: 15:04 at +08:00 is
    // 07:04 UTC.
    ms = seconds * 1000 + millis - qint64(offsetMinutes) * 60000;
    return true;
}

} // namespace readings
