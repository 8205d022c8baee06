#pragma once

#include "logger/pollcycle.h"
#include "logger/sessiondriver.h"
#include "readings/linkstatistics.h"
#include "readings/reading.h"
#include "readings/transactiontracker.h"
#include "serial/monotonicclock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SerialDevice;
class TapDevice;

namespace readings {
class ReadingSink;
} // namespace readings

// What a logging run sends and how it ends.
struct SessionSettings
{
    QString device;
    int baudRate = 9600;
    quint8 address = 1;
    // Several instruments on the line, polled in this order; empty: address alone.
    std::vector<quint8> addresses;
    int intervalMs = 1000;
    int allowanceMs = readings::TransactionTracker::DefaultAllowanceMs;
    // Cycles (requests with one address; an address that is backed off is
    // asked in fewer of them).
    std::optional<quint64> count;
    std::optional<qint64> durationMs;
    readings::DecodeSettings decode;
    bool reconnect = true;
    int reconnectMs = 1000;
};

// The logger's run: a cycle at each point of a fixed grid from the start, in
// which every address gets a measurement read in turn, one request at a time:
// the next goes out as soon as the previous transaction closes (after the
// line's 3.5 characters of silence when a reply came), so an address that
// does not answer costs the others no more than its own deadline. A cycle
// that runs past the next grid point is followed at once by the next cycle,
// its first request one 3.5-character silence after the last reply (or at
// the last deadline), so a bus too slow for the interval is polled at the
// line's own pace; the grid points it ran over are the line's time, not
// skipped ticks. A grid point that finds the line idle starts a cycle, so
// while the interval can be met each address keeps its phase on the grid. A
// grid point the event loop woke too late for is skipped and counted.
// With several addresses one that keeps silent is asked less often
// (PollPlan), so the others keep their rate; a notice says when it is backed
// off and when it answers again. A late reply to an earlier request is
// counted for its address and gives no row.
// Each closed transaction is a row of the record, and the statistics count
// the rows as written, so the summary and the record agree. A lost port gives one
// port_closed row and is reopened every reconnectMs, or ends the run. stop()
// ends it once the open request has closed.
class LogSession : public QObject
{
    Q_OBJECT
public:
    // Takes the device (not yet open). Each reading goes to every sink, in
    // their order; the sinks must outlive the session, and one that fails
    // for good (a record that cannot be written) ends the run with 1.
    LogSession(SerialDevice *device, SessionSettings settings,
               std::vector<readings::ReadingSink *> sinks, MonotonicClock clock = {},
               QObject *parent = nullptr);
    // The same on a driver of the caller's (the line thread's poll() loop),
    // which must outlive the session; its timers and calls run everything.
    LogSession(SerialDevice *device, SessionSettings settings,
               std::vector<readings::ReadingSink *> sinks, SessionDriver *driver,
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

    // One grid point: starts a cycle with the first address's request unless
    // the last cycle is still running (then the tick is skipped) or the port
    // is away.
    void tick();

    // For an owner that watches the line's descriptor itself (the line
    // thread): the session no longer reads on the device's readyRead, and
    // the owner calls takeInput() whenever the line is readable.
    void readOnCall();
    void takeInput();

    // For an owner that makes the readings itself, elsewhere (the line
    // thread's hand-over, on the sinks' thread): each closed measurement
    // transaction goes to it in place of a reading to the sinks. The session
    // counts it and follows its plan as it would the reading; the rows the
    // session makes itself (a lost port's) still go to the sinks, and
    // readingRecorded is not emitted for what is handed off. Their
    // requestTime is left null beside requestMs; readingFor() makes it, so
    // the line makes no QDateTime and looks up no zone. Before start().
    using TransactionHandOff = std::function<void(const readings::Transaction &)>;
    void handOffTransactions(TransactionHandOff handOff);

    // The request for one address, e.g. 01 03 00 00 00 02 C4 0B for address 1.
    static QByteArray measurementRequest(quint8 address);

    // The addresses in polling order, and the grid's period (the interval).
    const std::vector<quint8> &addresses() const { return m_addresses; }
    qint64 cycleUs() const { return m_intervalUs; }

    const readings::LinkStatistics &statistics() const { return m_statistics; }
    // Of addresses()[index].
    const readings::LinkStatistics &addressStatistics(std::size_t index) const
    {
        return m_addressStatistics.at(index);
    }
    quint64 requestsSent() const { return m_sent; }
    quint64 skippedTicks() const { return m_skipped; }
    quint64 ticksWithoutPort() const { return m_ticksWithoutPort; }
    quint64 portLosses() const { return m_losses; }
    quint64 unexpectedBytes() const;
    const PollPlan &pollPlan() const { return m_plan; }
    bool isFinished() const { return m_finished; }

signals:
    // A line for standard error, without the program's name.
    void notice(const QString &line);
    // Each row as it goes to the record, for other consumers.
    void readingRecorded(const readings::Reading &reading);
    // Once, queued: 0 done or stopped, 1 a failure (record, or the port lost
    // without reconnecting).
    void finished(int exitCode);

private:
    void onGridTimer();
    void armGridTimer();
    void sendNext();
    void onNextTimer();
    void endCycle();
    void followIfOverrun(qint64 lineFreeUs);
    void followLine();
    void countCycle();
    void record(const readings::Reading &reading);
    // A row (a reading, or a transaction handed off) into the statistics,
    // the run's and its address's.
    template <typename Row> void count(quint8 address, const Row &row);
    void onTransactionClosed(const readings::Transaction &transaction);
    void onLateReply(const readings::Transaction &transaction);
    void followPlan(quint8 address, readings::TransactionStatus status);
    int indexOf(quint8 address) const { return m_addressIndex[address]; }
    void onLost(const QString &reason);
    void writeLossRow(quint8 address);
    void tryReopen();
    void finishIfIdle();
    void finish(int exitCode);
    void armDeadline();
    qint64 now() const;

    SessionSettings m_settings;
    // m_settings.decode read once: the texts never change during a run.
    readings::DecodeValues m_decodeValues;
    TapDevice *m_tap;
    std::vector<readings::ReadingSink *> m_sinks;
    TransactionHandOff m_handOff;
    readings::TransactionTracker m_tracker;
    QMetaObject::Connection m_readyRead;
    readings::LinkStatistics m_statistics;
    std::vector<quint8> m_addresses;
    std::vector<QByteArray> m_requests;
    std::vector<readings::LinkStatistics> m_addressStatistics;
    // Where each address is in m_addresses, -1 when it is not polled.
    std::array<int, 256> m_addressIndex;
    PollPlan m_plan;
    std::unique_ptr<SessionDriver> m_ownDriver;
    SessionDriver *m_driver;
    // The open request's deadline, which expires it in the tracker.
    std::unique_ptr<SessionTimer> m_deadlineTimer;
    std::unique_ptr<SessionTimer> m_gridTimer;
    std::unique_ptr<SessionTimer> m_nextTimer;
    std::unique_ptr<SessionTimer> m_endTimer;
    std::unique_ptr<SessionTimer> m_reconnectTimer;
    std::unique_ptr<SessionTimer> m_closeGuard;
    qint64 m_startUs = 0;
    qint64 m_intervalUs = 0;
    qint64 m_nextIndex = 0;
    std::optional<qint64> m_endUs;
    quint64 m_sent = 0;
    quint64 m_cycles = 0;
    // The cycle under way: its number on the grid, the index of the next
    // address to poll, and whether it has counted yet.
    qint64 m_cycle = 0;
    std::size_t m_next = 0;
    bool m_cycleCounted = false;
    bool m_inCycle = false;
    bool m_lastCycle = false;
    // When a cycle that follows the line may start.
    qint64 m_nextAtUs = 0;
    // When the line is free again after the last transaction.
    qint64 m_lineFreeUs = 0;
    // m_nextTimer starts the next cycle, which follows an overrun one.
    bool m_following = false;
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
