#pragma once

#include "readings/reading.h"
#include "serial/monotonicclock.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

// What the record's "# " lines carry.
struct RecordHeader
{
    QString program;
    QString version;
    QString port;   // as given
    QString device; // what it resolved to
    int baudRate = 0;
    int address = 0;
    QString addresses;  // several polled in turn, e.g. "1-3,7": shown instead of address
    int intervalMs = 0; // 0: no fixed interval (single reads)
    int allowanceMs = 0;
    QString temperatureOffset;
    QString humidityOffset;
    QDateTime start;
    // Further "key: value" lines after start, e.g. where readings are published.
    std::vector<std::pair<QString, QString>> extra;
};

// Writes the CSV record: RFC 4180, UTF-8, CRLF, "." decimals whatever the
// locale; "# " metadata lines, then the header row
//   time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex
// Each row goes to the operating system whole, in one write, as soon as it
// is given; fsync runs at most once a second (and a second after the last
// unsynced row), so a killed process leaves only complete rows and a power
// cut loses at most the last second. After a write error the writer stops:
// failed() is true, errorString() says why, and the rows before stay valid.
class RecordWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *HeaderRow =
        "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex";

    explicit RecordWriter(QObject *parent = nullptr);
    ~RecordWriter() override;

    // append: adds to an existing record (metadata again, no second header
    // row); a missing or empty file is started as a new one. False when the
    // file cannot be opened or its first lines written: errorString() names
    // the path and the reason (writeFailed is not emitted for this).
    bool open(const QString &path, const RecordHeader &header, bool append);
    void close();
    bool isOpen() const;

    bool write(const Reading &reading);
    // Syncs now if anything is unsynced.
    void sync();

    QString path() const { return m_path; }
    quint64 rows() const { return m_rows; }
    bool failed() const { return m_failed; }
    QString errorString() const { return m_error; }

    // The clock the once-a-second sync is timed with; tests drive their own.
    void setClock(MonotonicClock clock) { m_clock = std::move(clock); }
    // Syncs done since open(), and whether one is due later.
    quint64 syncs() const { return m_syncs; }
    bool syncPending() const { return m_syncTimer.isActive(); }

    // The row's text without its CRLF, for tests and other writers.
    static QByteArray rowText(const Reading &reading, qint64 firstRequestUs);

signals:
    // Once, when a write or sync fails; the file is closed.
    void writeFailed(const QString &message);

private:
    // These two return the error message, empty when all went well.
    QString writeAll(const QByteArray &bytes);
    QString syncNow();
    void syncSoon();
    // Closes the file and keeps the message; fail() also tells once.
    void stop(const QString &message);
    void fail(const QString &message);

    QFile m_file;
    QString m_path;
    QTimer m_syncTimer;
    MonotonicClock m_clock = monotonicUs;
    std::optional<qint64> m_lastSyncUs; // empty: not synced since open()
    quint64 m_syncs = 0;
    bool m_dirty = false;
    qint64 m_firstRequestUs = -1;
    quint64 m_rows = 0;
    bool m_failed = false;
    QString m_error;
};
