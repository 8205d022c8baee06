#pragma once

#include "readings/recordreader.h"
#include "readings/regularfile.h"
#include "readings/trendseries.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

namespace readings {

// Reads the records of one run (several files are one span, by time) a
// chunk at a time, so that a window can read gigabytes without stopping:
// step() reads for about the time given and says when all is read. A pipe
// or a device is never opened: it could hold the reader for good. The rows
// become one series, in time order, with a curve for each quantity of the
// table: the measured values as the record has them and the derived ones
// from them as a live reading would have them, so a record without the
// derived columns draws them all the same.
class RecordLoader
{
public:
    // A file that could not be opened or read, or is not a record.
    struct Unreadable
    {
        QString path;
        // Not Regular (nor Missing) when the path is no regular file and was
        // not opened.
        regularfile::Kind kind = regularfile::Kind::Regular;
    };

    static constexpr qsizetype ChunkBytes = 4 << 20;

    explicit RecordLoader(const QStringList &files);

    // Reads on for about budgetMs (at least one chunk or file); true once
    // every file is read to the end.
    bool step(qint64 budgetMs);
    bool isDone() const { return m_done; }

    const QStringList &files() const { return m_files; }
    // Bytes of the files (as they were at the start) and read so far.
    qint64 totalBytes() const { return m_total; }
    qint64 doneBytes() const { return m_doneBytes; }

    quint64 malformedRows() const { return m_malformed; }
    // The file and 1-based line of the first malformed row; empty and 0 when none.
    QString firstMalformedPath() const { return m_firstMalformedPath; }
    quint64 firstMalformedLine() const { return m_firstMalformedLine; }
    const std::vector<Unreadable> &unreadable() const { return m_unreadable; }

    // The rows read, in time order (equal times in file order) once done.
    const std::vector<RecordRow> &rows() const { return m_rows; }
    // Rows read whose status is not "ok".
    quint64 failedRows() const;
    // The rows as a series: a gap before each row that follows a break, a
    // failed row a gap in every curve. Only once done.
    void fill(TrendSeries &series) const;

    // A row's value for each curve of the table's quantities.
    static void rowValues(const RecordRow &row, float *values);

private:
    void finish();

    QStringList m_files;
    int m_next = 0;
    QFile m_file;
    QString m_path; // of the file being read
    RecordReader m_reader;
    QByteArray m_buffer;
    std::vector<RecordRow> m_rows;
    qint64 m_total = 0;
    qint64 m_doneBytes = 0;
    quint64 m_malformed = 0;
    QString m_firstMalformedPath;
    quint64 m_firstMalformedLine = 0;
    std::vector<Unreadable> m_unreadable;
    bool m_done = false;
};

} // namespace readings
