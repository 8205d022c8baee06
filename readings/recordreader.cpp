/*
 * Parses a CSV record from pieces of bytes into rows for plotting. feed() cuts the input into
 * lines, holding an unfinished one in m_pending until its end arrives, and passes each to line(),
 * which drops metadata and blanks and has split() make the fields. row() then reads them by the
 * columns the last header() set, and what neither accepts goes to malformed(). Metadata or a new
 * header after rows leaves a break pending, which the next good row carries. finish() must follow
 * the last piece, as it judges what is left without a line end.
 */
#include "readings/recordreader.h"

#include "readings/recordcolumns.h"
#include "readings/regularfile.h"
#include "readings/timetext.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

#include <charconv>
#include <cmath>
#include <cstring>

namespace readings {

namespace {

bool sameText(const char *data, qsizetype size, const char *text)
{
    const std::size_t length = std::strlen(text);
    return std::size_t(size) == length && std::memcmp(data, text, length) == 0;
}

// An empty field is no value (NaN); anything else must be a finite number.
bool parseValue(const char *s, qsizetype n, float &value)
{
    // An empty field is a valid row's way of saying there is no value, so it must not make the row
    // malformed.
    if (n == 0) {
        value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // std::from_chars takes no leading plus sign, so it is stepped over here.
    if (*s == '+') {
        ++s;
        --n;
    }
    // The whole field has to be used up: "12.5x" stops at the x and is refused. The last test
    // turns away "inf" and "nan", which from_chars would accept.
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
            // Checked before appending, so the held part never grows past the limit however long
            // the input goes on without a line end.
            if (m_pending.size() + (end - p) > MaxLineBytes) {
                // Counted now; its end is skipped when it comes.
                m_pending.clear();
                m_skippingLine = true;
                // The line is numbered here because line() will never see it; malformed() records
                // the current number.
                ++m_lineNumber;
                malformed();
                return;
            }
            m_pending.append(p, end - p);
            return;
        }
        // This is the end of an overlong line that was already numbered and counted, so just the
        // flag is cleared.
        if (m_skippingLine) {
            m_skippingLine = false;
        } else if (m_pending.size() + (newline - p) > MaxLineBytes) {
            m_pending.clear();
            ++m_lineNumber;
            malformed();
        } else if (!m_pending.isEmpty()) {
            // The line began in an earlier piece: after "ab" and then "c\n", line() gets "abc". A
            // line lying wholly within one piece is passed on below without being copied.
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
    // The overlong line was counted when it passed the limit, so it is not counted a second time.
    if (m_skippingLine) {
        m_truncated = true;
        return;
    }
    QByteArray rest = m_pending;
    m_pending.clear();
    // A lone CR left over is an empty line, not a row cut short.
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
    // Even a remainder that looks whole is refused, since its last field may have lost characters:
    // "12.5" could be the start of "12.57".
    m_truncated = true;
    malformed();
}

std::vector<RecordRow> RecordReader::takeRows()
{
    std::vector<RecordRow> out;
    // The swap leaves m_rows empty, so a caller that takes the rows after each piece gets every
    // row once. The counts and the column state stay.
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
            // Returned without finish(), so rows read before the error are kept and the unfinished
            // line is not counted as malformed.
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
        // A block of several "#" lines makes one break, and metadata before any row makes none.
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
    // The row is tried first, as rows are the common case. A repeated header with the same field
    // count fails there because its "time" field is no time, and then reaches header().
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
    // Without quotes the fields point straight into the line's bytes, with no copying. They are
    // good just until line() returns, as feed() then clears or moves past those bytes.
    if (!std::memchr(begin, '"', std::size_t(end - begin))) {
        const char *start = begin;
        for (const char *p = begin;; ++p) {
            // The end of the line closes a field as a comma does, so "a," gives two fields, the
            // second empty.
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
                    // A doubled quote stands for one quote inside the field: "a""b" in quotes
                    // reads as a"b.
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
        // Unescaped text exists nowhere in the input, so m_unquoted owns it and m_fields points
        // there until the next quoted line.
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
    // The names of the writer's table.
    static const char *const TimeName = recordColumns().front().name;
    static const char *const TemperatureName = quantityRow(Quantity::Temperature).column;
    static const char *const HumidityName = quantityRow(Quantity::Humidity).column;
    static const char *const StatusName = [] {
        for (const RecordColumn &c : recordColumns()) {
            if (c.kind == ColumnKind::Status)
                return c.name;
        }
        return "status";
    }();
    int time = -1, temperature = -1, humidity = -1, status = -1;
    for (int k = int(fields.size()) - 1; k >= 0; --k) {
        const Field &f = fields[std::size_t(k)];
        // From the end, so the first of a repeated name wins.
        if (sameText(f.data, f.size, TimeName))
            time = k;
        else if (sameText(f.data, f.size, TemperatureName))
            temperature = k;
        else if (sameText(f.data, f.size, HumidityName))
            humidity = k;
        else if (sameText(f.data, f.size, StatusName))
            status = k;
    }
    // Nothing has been changed yet, so a bad line that is no header leaves the columns in use as
    // they were.
    if (time < 0 || temperature < 0 || humidity < 0 || status < 0)
        return false;
    m_headerSeen = true;
    // Unknown columns count too: a row must have as many fields as its header, which also keeps
    // the four column indexes within range in row().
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
    // All fields are checked before any member changes, so a refused row leaves the pending break
    // for the next good one.
    if (!parseIsoTime(time.data, time.size, r.timeMs) ||
        !parseValue(temperature.data, temperature.size, r.temperature) ||
        !parseValue(humidity.data, humidity.size, r.humidity) || status.size == 0)
        return false;
    // Any other status still makes a row, marked as failed, and counts among the good rows because
    // it could be read.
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
    // Lines are numbered from 1, so 0 can stand for none found yet.
    if (m_firstMalformedLine == 0)
        m_firstMalformedLine = m_lineNumber;
}

} // namespace readings
