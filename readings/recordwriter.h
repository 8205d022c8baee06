#pragma once

#include "readings/reading.h"
#include "readings/recordcolumns.h"
#include "readings/recordheader.h"
#include "serial/monotonicclock.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace readings {

// Writes the CSV record: RFC 4180, UTF-8, CRLF, "." decimals whatever the
// locale; "# " metadata lines, then the header row of recordColumns()
//   time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex,
//   dew_point_c,absolute_humidity_gm3
// Each row goes to the operating system whole, in one write, as soon as it
// is given; fsync runs at most once a second (and a second after the last
// unsynced row), so a killed process leaves only complete rows and a power
// cut loses at most the last second. A write that fails or goes out only in
// part (full disk, I/O error, quota) is cut back off the file, which again
// ends with its last complete row; then the writer stops: failed() is true,
// errorString() says why, and the rows before stay valid.
// A record is a regular file: a named pipe, a device or a socket is refused
// at once, without waiting for the other end.
class RecordWriter : public QObject
{
    Q_OBJECT
public:
    static inline const QByteArray HeaderRow = recordHeaderRow();

    explicit RecordWriter(QObject *parent = nullptr);
    ~RecordWriter() override;

    // append: adds to an existing record (metadata again, no second header
    // row); a missing or empty file is started as a new one. Only a record of
    // this format is added to: its header row is HeaderRow and its lines end
    // with CRLF; a record of the earlier format (the first
    // PreviousColumnCount columns) is added to in those columns; a last row cut short (no
    // line end) is cut off first, and notice() says so. False when the file cannot be opened or its
    // first lines written: errorString() names the path and the reason (writeFailed is not emitted
    // for this); refused() tells a file left as it was because it is not a regular file or not such
    // a record.
    bool open(const QString &path, const RecordHeader &header, bool append);
    // Standard output opened again by name: whatever it is (a pipe, a
    // terminal, a file the shell opened), added to without a look at what
    // it holds.
    bool openStream(const QString &path, const RecordHeader &header);
    void close();
    bool isOpen() const;

    bool write(const Reading &reading);
    // Syncs now if anything is unsynced.
    void sync();
    // With setBatches(): writes the rows held since the last batch in one
    // write, then syncs if the last sync is a second old.
    void endBatch();

    QString path() const { return m_path; }
    quint64 rows() const { return m_rows; }
    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }
    bool refused() const { return m_refused; }
    // What the last open() did to the file besides adding to it; empty
    // when it did nothing else. cutBytes(): the bytes of a cut last row it
    // took off.
    QString notice() const { return m_notice; }
    qint64 cutBytes() const { return m_cutBytes; }

    // The clock the once-a-second sync is timed with; tests drive their own.
    void setClock(MonotonicClock clock) { m_clock = std::move(clock); }
    // Syncs done since open(), and whether one is due later.
    quint64 syncs() const { return m_syncs; }
    bool syncPending() const { return m_syncTimer.isActive(); }
    // When the pending sync is due, on that clock.
    qint64 syncDueUs() const { return m_syncDueUs; }
    // For rows that come in batches (th5061e-log hands them over twice a
    // second), each ended by endBatch(): write() holds its row, endBatch()
    // writes them all in one write and syncs when the last sync is a second
    // old, and the timer waits at least syncGraceMs after the first unsynced
    // row, so that a later batch takes it instead of a wake-up of its own
    // (rows wait up to syncGraceMs for the disk when batches stop). sync()
    // and close() write what is held first.
    void setBatches(int syncGraceMs)
    {
        m_batches = true;
        m_syncGraceMs = std::max(0, syncGraceMs);
    }

    // The row's text without its CRLF, for tests and other writers: the
    // first `columns` columns (all of them by default).
    static QByteArray rowText(const Reading &reading, qint64 firstRequestUs, int columns = -1);
    // Columns the rows of the open record have.
    int columns() const { return m_columns; }

signals:
    // Once, when a write or sync fails; the file is closed.
    void writeFailed(const QString &message);

private:
    bool openFile(const QString &path, const RecordHeader &header, bool append, bool stream);
    // Opens the descriptor for m_file; false with m_error set (and
    // m_refused for what is not a regular file).
    bool openDescriptor(const QString &path, bool append, bool stream);
    void refuse(const QString &message);
    // These two return the error message, empty when all went well.
    QString writeAll(const QByteArray &bytes);
    QString syncNow();
    void syncSoon();
    // False when it failed (and the writer stopped).
    bool writeHeld();
    // The row of rowText() appended to out.
    static void appendRow(QByteArray &out, const Reading &reading, qint64 firstRequestUs,
                          int columns);
    // Closes the file and keeps the message; fail() also tells once.
    void stop(const QString &message);
    void fail(const QString &message);

    QFile m_file;
    QString m_path;
    QTimer m_syncTimer;
    MonotonicClock m_clock = monotonicUs;
    std::optional<qint64> m_lastSyncUs; // empty: not synced since open()
    qint64 m_syncDueUs = 0;
    int m_syncGraceMs = 0;
    bool m_batches = false;
    QByteArray m_held;
    std::vector<qsizetype> m_heldEnds;
    quint64 m_syncs = 0;
    bool m_dirty = false;
    qint64 m_firstRequestUs = -1;
    quint64 m_rows = 0;
    int m_columns = -1;
    bool m_failed = false;
    bool m_refused = false;
    // A regular file, which a failed write can be cut back in.
    bool m_regular = false;
    QString m_error;
    QString m_notice;
    qint64 m_cutBytes = 0;
};

} // namespace readings
