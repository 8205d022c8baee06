#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <limits>
#include <vector>

namespace readings {

// One row of a record as a plot needs it.
struct RecordRow
{
    qint64 timeMs = 0; // since the epoch, UTC
    // NaN when the field is empty.
    float temperature = std::numeric_limits<float>::quiet_NaN();
    float humidity = std::numeric_limits<float>::quiet_NaN();
    bool ok = false; // the status is "ok"
    // The first row after a metadata block that followed rows: the record was
    // appended to, so time passed here with nothing recorded.
    bool breakBefore = false;
};

// Reads the CSV record RecordWriter writes, fed in pieces of any size:
// "#" lines are metadata, blank lines are skipped, and the header row names
// the columns, so their order does not matter and unknown ones are ignored
// (time, temperature_c, humidity_rh and status must be there). A header row
// met again starts the columns afresh. Fields follow RFC 4180 within one
// line; LF and CRLF both end a line; a UTF-8 byte order mark is skipped.
// A row that cannot be read (wrong field count, a bad time, value or empty
// status, a quote left open, no header before it, a line over 64 KiB) is
// counted as malformed and skipped; so is a last line without its line end,
// which a writer cut short. Times are ISO 8601 with an offset ("Z" or
// +hh:mm) or, without one, local time.
class RecordReader
{
public:
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // The end of the input.
    void finish();

    // The rows read so far in file order; takeRows() hands them over.
    const std::vector<RecordRow> &rows() const { return m_rows; }
    std::vector<RecordRow> takeRows();

    quint64 goodRows() const { return m_good; }
    quint64 malformedRows() const { return m_malformed; }
    // 1-based number of the first malformed line; 0 when there is none.
    quint64 firstMalformedLine() const { return m_firstMalformedLine; }
    bool headerSeen() const { return m_headerSeen; }
    // The last line had no line end (it is among the malformed).
    bool truncated() const { return m_truncated; }

    // A whole file at once; error() is empty when it could be read. Only a
    // regular file is read: a pipe or a device is refused before any read.
    static RecordReader readFile(const QString &path);
    QString error() const { return m_error; }

private:
    struct Field
    {
        const char *data;
        qsizetype size;
    };

    void line(const char *begin, const char *end);
    bool header(const std::vector<Field> &fields);
    bool row(const std::vector<Field> &fields);
    bool split(const char *begin, const char *end);
    void malformed();

    std::vector<RecordRow> m_rows;
    QByteArray m_pending;
    bool m_skippingLine = false; // the rest of an overlong line
    quint64 m_lineNumber = 0;

    bool m_headerSeen = false;
    int m_columns = 0;
    int m_timeColumn = -1;
    int m_temperatureColumn = -1;
    int m_humidityColumn = -1;
    int m_statusColumn = -1;
    bool m_rowsSinceMetadata = false;
    bool m_breakPending = false;

    std::vector<Field> m_fields;
    std::vector<QByteArray> m_unquoted; // fields of a line with quotes

    quint64 m_good = 0;
    quint64 m_malformed = 0;
    quint64 m_firstMalformedLine = 0;
    bool m_truncated = false;
    bool m_finished = false;
    QString m_error;
};

} // namespace readings
