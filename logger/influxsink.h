#pragma once

#include "logger/influxsettings.h"
#include "readings/readingsink.h"
#include "spool/spoolqueue.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

class QNetworkReply;

// Writing to InfluxDB as one of the run's outputs. Each reading becomes a
// line (influxLine) pushed to a spool; lines go out in batches, one request
// at a time on the event loop: at most one a second, or at once while 5,000
// or more wait. What the database has not taken stays in the spool, in
// order, and goes before newer lines:
//   2xx             written; acknowledged to the spool
//   400, 422 ...    bad data: dropped and counted, logged once per status
//   401, 403, 404   the token or the database is wrong: kept, tried again
//                   every 30 s, said once until it works
//   413             the batch is halved and sent again (a single line too
//                   large is bad data)
//   5xx, no answer  kept (on disk while it lasts), tried again after 1 s,
//                   doubling to 30 s
// The database keeps one point per series and time, so a reading sent again
// after a crash (the spool's at-least-once) is still there once.
class InfluxSink : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    static constexpr int MaxBatchLines = 5000;
    static constexpr int MinIntervalMs = 1000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int MaxRetryMs = 30000;
    static constexpr int RequestTimeoutMs = 10000;

    // spoolDir empty: memory only. clock: for the spool's syncs; the steady
    // clock unless given.
    InfluxSink(const InfluxSettings &settings, const QString &port, const QString &spoolDir,
               qint64 spoolMaxBytes, int finishMs, SpoolClock clock = {},
               QObject *parent = nullptr);
    ~InfluxSink() override;

    bool start(const readings::RecordHeader &run) override;
    void take(const readings::Reading &reading) override;
    void flush() override;
    // A last try of finishMs; what is left stays in the spool.
    void finish() override;
    QStringList summaryLines() const override;
    QString errorString() const override { return m_error; }

    quint64 written() const { return m_written; }
    quint64 rejected() const { return m_rejected; }
    quint64 droppedBySpool() const { return m_queue.dropped(); }
    qint64 waiting() const { return m_queue.size(); }
    int memoryLines() const { return m_queue.memorySize(); }
    bool isRequestInFlight() const { return !m_reply.isNull(); }

signals:
    void notice(const QString &message);
    // After each answer, whatever it was.
    void answered();
    // The database took a batch: lines up to the spool's sequence last.
    void batchWritten(quint64 last, int lines);

private:
    enum class Answer
    {
        Written,
        Rejected,
        Split,
        Refused, // the token or the database: kept, tried again slowly
        Unreachable
    };

    void schedule();
    void send();
    void onFinished(QNetworkReply *reply);
    Answer judge(QNetworkReply *reply, int lines, QString *why, quint64 *dropped) const;
    void keep(Answer answer, const QString &why);

    InfluxSettings m_settings;
    QString m_port;
    QString m_spoolDir;
    int m_finishMs;
    SpoolQueue m_queue;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    quint64 m_batchLast = 0;
    int m_batchLines = 0;
    int m_batchLimit = MaxBatchLines;
    QTimer m_sendTimer;
    QTimer m_syncTimer;
    QElapsedTimer m_steady;
    qint64 m_lastRequestMs = -MinIntervalMs;
    qint64 m_retryAtMs = 0;
    int m_retryMs = 0;
    bool m_away = false;
    bool m_finishing = false;
    QSet<int> m_rejectedKinds;
    quint64 m_written = 0;
    quint64 m_rejected = 0;
    // What finish() left in the spool, which is closed after it.
    qint64 m_kept = 0;
    QString m_error;
};
