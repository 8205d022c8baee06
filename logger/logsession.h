#pragma once

#include "readings/linkstatistics.h"
#include "readings/reading.h"
#include "readings/transactiontracker.h"
#include "serial/monotonicclock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class RotatingRecord;
class SerialDevice;
class TapDevice;

// What a logging run sends and how it ends.
struct SessionSettings
{
    QString device;
    int baudRate = 9600;
    quint8 address = 1;
    int intervalMs = 1000;
    int allowanceMs = TransactionTracker::DefaultAllowanceMs;
    std::optional<quint64> count;
    std::optional<qint64> durationMs;
    DecodeSettings decode;
    bool reconnect = true;
    int reconnectMs = 1000;
};

// The logger's run: a measurement read at each point of a fixed grid from
// the start, never two at once (a grid point that finds a request still open
// is skipped and counted), each closed transaction a row of the record. A
// lost port gives one port_closed row and is reopened every reconnectMs, or
// ends the run. stop() ends it once the open request has closed.
class LogSession : public QObject
{
    Q_OBJECT
public:
    // Takes the device (not yet open); the record must outlive the session.
    LogSession(SerialDevice *device, SessionSettings settings, RotatingRecord *record,
               MonotonicClock clock = {}, QObject *parent = nullptr);
    ~LogSession() override;

    // Opens the port; on failure the device's reason is in openError().
    bool openPort();
    QString openError() const;

    // Sends the first request now and the others on the grid.
    void start();
    // Sends no more; finishes when the open request closes (at its deadline
    // at the latest). A second call while waiting closes the port at once.
    void stop();

    // One grid point: sends the request unless one is still open (then the
    // tick is skipped) or the port is away.
    void tick();

    // The request written at every tick, e.g. 01 03 00 00 00 02 C4 0B.
    static QByteArray measurementRequest(quint8 address);

    const LinkStatistics &statistics() const { return m_statistics; }
    quint64 requestsSent() const { return m_sent; }
    quint64 skippedTicks() const { return m_skipped; }
    quint64 ticksWithoutPort() const { return m_ticksWithoutPort; }
    quint64 portLosses() const { return m_losses; }
    quint64 unexpectedBytes() const;
    bool isFinished() const { return m_finished; }

signals:
    // A line for standard error, without the program's name.
    void notice(const QString &line);
    // Once, queued: 0 done or stopped, 1 a failure (record, or the port lost
    // without reconnecting).
    void finished(int exitCode);

private:
    void onGridTimer();
    void armGridTimer();
    void onTransactionClosed(const Transaction &transaction);
    void onLost(const QString &reason);
    void writeLossRow();
    void tryReopen();
    void finishIfIdle();
    void finish(int exitCode);
    qint64 now() const;

    SessionSettings m_settings;
    TapDevice *m_tap;
    RotatingRecord *m_record;
    TransactionTracker m_tracker;
    LinkStatistics m_statistics;
    QByteArray m_request;
    QTimer m_gridTimer;
    QTimer m_endTimer;
    QTimer m_reconnectTimer;
    QTimer m_closeGuard;
    qint64 m_startUs = 0;
    qint64 m_intervalUs = 0;
    qint64 m_nextIndex = 0;
    std::optional<qint64> m_endUs;
    quint64 m_sent = 0;
    quint64 m_skipped = 0;
    quint64 m_ticksWithoutPort = 0;
    quint64 m_losses = 0;
    bool m_connected = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopRequested = false;
    bool m_finished = false;
    bool m_lossRowWritten = false;
    bool m_writeWarned = false;
};
