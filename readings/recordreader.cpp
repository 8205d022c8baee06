#include "readings/recordreader.h"

#include "readings/regularfile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool sameText(const char *data, qsizetype size, const char *text)
{
    const std::size_t length = std::strlen(text);
    return std::size_t(size) == length && std::memcmp(data, text, length) == 0;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads fixed-width digits at s[pos], moving pos past them.
bool digits(const char *s, qsizetype n, qsizetype &pos, int count, int &value)
{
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

bool expect(const char *s, qsizetype n, qsizetype &pos, char c)
{
    if (pos >= n || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// YYYY-MM-DDTHH:MM:SS[.fraction][Z|+hh:mm|+hhmm|+hh], "T" or a blank between
// date and time; without an offset the time is local.
bool parseTime(const char *s, qsizetype n, qint64 &ms)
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
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    int millis = 0;
    if (pos < n && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int count = 0;
        for (; pos < n && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++count) {
            if (count < 3)
                millis = millis * 10 + (s[pos] - '0');
        }
        if (count == 0 || count > 9)
            return false;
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
            expect(s, n, pos, ':');
            if (!digits(s, n, pos, 2, om))
                return false;
        }
        if (oh > 23 || om > 59)
            return false;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return false;
    }
    if (pos != n)
        return false;
    const qint64 days = daysFromCivil(year, month, day);
    const qint64 seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    ms = seconds * 1000 + millis - qint64(offsetMinutes) * 60000;
    return true;
}

// An empty field is no value (NaN); anything else must be a finite number.
bool parseValue(const char *s, qsizetype n, float &value)
{
    if (n == 0) {
        value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (*s == '+') {
        ++s;
        --n;
    }
    const auto result = std::from_chars(s, s + n, value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == s + n && std::isfinite(value);
}

} // namespace

void RecordReader::feed(const char *data, qsizetype size)
{
    if (m_finished || size <= 0)
        return;
    const char *p = data;
    const char *const end = data + size;
    while (p < end) {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!newline) {
            if (m_skippingLine)
                return;
            if (m_pending.size() + (end - p) > MaxLineBytes) {
                // Counted now; its end is skipped when it comes.
                m_pending.clear();
                m_skippingLine = true;
                ++m_lineNumber;
                malformed();
                return;
            }
            m_pending.append(p, end - p);
            return;
        }
        if (m_skippingLine) {
            m_skippingLine = false;
        } else if (m_pending.size() + (newline - p) > MaxLineBytes) {
            m_pending.clear();
            ++m_lineNumber;
            malformed();
        } else if (!m_pending.isEmpty()) {
            m_pending.append(p, newline - p);
            line(m_pending.constData(), m_pending.constData() + m_pending.size());
            m_pending.clear();
        } else {
            line(p, newline);
        }
        p = newline + 1;
    }
}

void RecordReader::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_skippingLine) {
        m_truncated = true;
        return;
    }
    QByteArray rest = m_pending;
    m_pending.clear();
    if (rest.endsWith('\r'))
        rest.chop(1);
    if (rest.isEmpty())
        return;
    ++m_lineNumber;
    if (m_lineNumber == 1 && rest.startsWith("\xEF\xBB\xBF"))
        rest.remove(0, 3);
    // A metadata line needs no end to be read as one.
    if (rest.startsWith('#'))
        return;
    m_truncated = true;
    malformed();
}

std::vector<RecordRow> RecordReader::takeRows()
{
    std::vector<RecordRow> out;
    out.swap(m_rows);
    return out;
}

RecordReader RecordReader::readFile(const QString &path)
{
    RecordReader reader;
    QFile file;
    if (!regularfile::openForReading(file, path, &reader.m_error))
        return reader;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            reader.m_error = QStringLiteral("Cannot read %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString());
            return reader;
        }
        if (got == 0)
            break;
        reader.feed(chunk.constData(), got);
    }
    reader.finish();
    return reader;
}

void RecordReader::line(const char *begin, const char *end)
{
    ++m_lineNumber;
    if (m_lineNumber == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        begin += 3;
    if (end > begin && end[-1] == '\r')
        --end;
    if (begin == end)
        return;
    if (*begin == '#') {
        if (m_rowsSinceMetadata) {
            m_breakPending = true;
            m_rowsSinceMetadata = false;
        }
        return;
    }
    if (!split(begin, end)) {
        malformed();
        return;
    }
    if (m_headerSeen && qsizetype(m_fields.size()) == m_columns && row(m_fields))
        return;
    if (header(m_fields))
        return;
    malformed();
}

// Fields into m_fields; false when a quoted field is not closed or a closing
// quote is followed by anything but a comma.
bool RecordReader::split(const char *begin, const char *end)
{
    m_fields.clear();
    if (!std::memchr(begin, '"', std::size_t(end - begin))) {
        const char *start = begin;
        for (const char *p = begin;; ++p) {
            if (p == end || *p == ',') {
                m_fields.push_back({start, p - start});
                if (p == end)
                    return true;
                start = p + 1;
            }
        }
    }
    m_unquoted.clear();
    const char *p = begin;
    for (;;) {
        QByteArray field;
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                if (p == end)
                    return false;
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += *p++;
            }
            if (p < end && *p != ',')
                return false;
        } else {
            const char *start = p;
            while (p < end && *p != ',')
                ++p;
            field = QByteArray(start, p - start);
        }
        m_unquoted.push_back(field);
        if (p == end)
            break;
        ++p; // the comma
    }
    for (const QByteArray &field : m_unquoted)
        m_fields.push_back({field.constData(), field.size()});
    return true;
}

bool RecordReader::header(const std::vector<Field> &fields)
{
    int time = -1, temperature = -1, humidity = -1, status = -1;
    for (int k = int(fields.size()) - 1; k >= 0; --k) {
        const Field &f = fields[std::size_t(k)];
        // From the end, so the first of a repeated name wins.
        if (sameText(f.data, f.size, "time"))
            time = k;
        else if (sameText(f.data, f.size, "temperature_c"))
            temperature = k;
        else if (sameText(f.data, f.size, "humidity_rh"))
            humidity = k;
        else if (sameText(f.data, f.size, "status"))
            status = k;
    }
    if (time < 0 || temperature < 0 || humidity < 0 || status < 0)
        return false;
    m_headerSeen = true;
    m_columns = int(fields.size());
    m_timeColumn = time;
    m_temperatureColumn = temperature;
    m_humidityColumn = humidity;
    m_statusColumn = status;
    // Another record's rows follow.
    if (m_rowsSinceMetadata) {
        m_breakPending = true;
        m_rowsSinceMetadata = false;
    }
    return true;
}

bool RecordReader::row(const std::vector<Field> &fields)
{
    RecordRow r;
    const Field &time = fields[std::size_t(m_timeColumn)];
    const Field &temperature = fields[std::size_t(m_temperatureColumn)];
    const Field &humidity = fields[std::size_t(m_humidityColumn)];
    const Field &status = fields[std::size_t(m_statusColumn)];
    if (!parseTime(time.data, time.size, r.timeMs) ||
        !parseValue(temperature.data, temperature.size, r.temperature) ||
        !parseValue(humidity.data, humidity.size, r.humidity) || status.size == 0)
        return false;
    r.ok = sameText(status.data, status.size, "ok");
    r.breakBefore = m_breakPending;
    m_breakPending = false;
    m_rowsSinceMetadata = true;
    m_rows.push_back(r);
    ++m_good;
    return true;
}

void RecordReader::malformed()
{
    ++m_malformed;
    if (m_firstMalformedLine == 0)
        m_firstMalformedLine = m_lineNumber;
}
