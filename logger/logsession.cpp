#include "logger/logsession.h"

#include "logger/pollcycle.h"
#include "modbus/instrumentframes.h"
#include "readings/quantities.h"
#include "readings/readingsink.h"
#include "readings/timetext.h"
#include "serial/tapdevice.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Beyond its deadline, how long stop() waits for the tracker's own timer to
// close the open request before closing it itself.
constexpr int CloseGuardMs = 50;

// Milliseconds until a monotonic time, rounded up so that a timer never
// fires before it; held to the range of a QTimer.
int msUntil(qint64 targetUs, qint64 nowUs)
{
    const qint64 remainingUs = targetUs - nowUs;
    if (remainingUs <= 0)
        return 0;
    return int(std::min<qint64>((remainingUs + 999) / 1000, std::numeric_limits<int>::max()));
}

} // namespace

LogSession::LogSession(SerialDevice *device, SessionSettings settings,
                       std::vector<readings::ReadingSink *> sinks, MonotonicClock clock,
                       QObject *parent)
    : LogSession(device, std::move(settings), std::move(sinks), nullptr, std::move(clock), parent)
{
}

LogSession::LogSession(SerialDevice *device, SessionSettings settings,
                       std::vector<readings::ReadingSink *> sinks, SessionDriver *driver,
                       MonotonicClock clock, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_decodeValues(readings::decodeValuesFor(m_settings.decode)),
      m_tap(new TapDevice(device, std::move(clock), this)), m_sinks(std::move(sinks)),
      m_addresses(m_settings.addresses.empty() ? std::vector<quint8>{m_settings.address}
                                               : m_settings.addresses),
      // One address alone has nobody to make room for. Cycles are numbered on
      // the interval's grid, also when they follow the line.
      m_plan(m_addresses.size(), qint64(std::max(1, m_settings.intervalMs)) * 1000,
             m_addresses.size() > 1),
      m_ownDriver(driver ? nullptr : std::make_unique<QtSessionDriver>()),
      m_driver(driver ? driver : m_ownDriver.get())
{
    // Moves with the session when it runs on a thread of its own.
    m_tracker.setParent(this);
    m_addressIndex.fill(-1);
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        m_requests.push_back(measurementRequest(m_addresses[i]));
        m_addressIndex[m_addresses[i]] = int(i);
    }
    m_addressStatistics.resize(m_addresses.size());
    m_intervalUs = qint64(std::max(1, m_settings.intervalMs)) * 1000;

    m_tracker.setAllowanceMs(m_settings.allowanceMs);
    m_tracker.setBaudRate(m_settings.baudRate);
    // The deadline is one of the session's timers, so it runs on the driver too.
    m_deadlineTimer = m_driver->timer([this] {
        m_tracker.expire(now());
        armDeadline();
    });
    // Every request and reply goes through these: plain calls rather than
    // signals, which cost the line thread more than the rest of the exchange.
    m_tracker.attach(m_tap, readings::TransactionTracker::Deadlines::Caller,
                     readings::TransactionTracker::Feed::Direct);
    m_tracker.setClosedHandler(
        [this](const readings::Transaction &transaction) { onTransactionClosed(transaction); });
    connect(&m_tracker, &readings::TransactionTracker::lateReplyReceived, this,
            &LogSession::onLateReply);
    // After the tracker has seen it: a close ends the deadline (a request
    // written starts it, in sendNext()).
    connect(m_tap, &TapDevice::closed, this, &LogSession::armDeadline);
    // The tap reports what is read, so the bytes are taken as they come.
    m_readyRead = connect(m_tap, &SerialDevice::readyRead, this, &LogSession::takeInput);
    connect(m_tap, &SerialDevice::lost, this, &LogSession::onLost);
    for (readings::ReadingSink *sink : m_sinks) {
        sink->failed = [this](const QString &message) {
            emit notice(message);
            finish(1);
        };
    }

    m_gridTimer = m_driver->timer([this] { onGridTimer(); });
    // Always from the event loop, never from inside the tracker's own signal.
    m_nextTimer = m_driver->timer([this] { onNextTimer(); });
    m_endTimer = m_driver->timer([this] {
        // Long runs are timed in laps a timer can hold.
        if (m_endUs && now() < *m_endUs)
            m_endTimer->start(msUntil(*m_endUs, now()));
        else
            stop();
    });
    m_reconnectTimer = m_driver->timer([this] { tryReopen(); }, true);
    m_closeGuard = m_driver->timer([this] {
        m_tracker.expire(now());
        if (m_tracker.isOpen())
            m_tap->close();
        finishIfIdle();
    });
}

LogSession::~LogSession()
{
    m_tracker.detach();
    m_tracker.setClosedHandler(nullptr);
    disconnect(m_tap, nullptr, this, nullptr);
    for (readings::ReadingSink *sink : m_sinks)
        sink->failed = nullptr;
}

QByteArray LogSession::measurementRequest(quint8 address)
{
    return modbus::measurementReadRequest(address, readings::MeasuredRegisters);
}

bool LogSession::openPort()
{
    m_connected = m_tap->open(m_settings.device, m_settings.baudRate);
    return m_connected;
}

QString LogSession::openError() const
{
    return m_tap->openError();
}

quint64 LogSession::unexpectedBytes() const
{
    return m_tracker.unexpectedBytes();
}

void LogSession::handOffTransactions(TransactionHandOff handOff)
{
    m_handOff = std::move(handOff);
    m_tracker.setRequestDateTimes(!m_handOff);
}

void LogSession::readOnCall()
{
    disconnect(m_readyRead);
}

void LogSession::takeInput()
{
    m_tap->readAll();
    armDeadline();
}

qint64 LogSession::now() const
{
    return m_tap->now();
}

void LogSession::start()
{
    if (m_started || m_finished)
        return;
    m_started = true;
    const QString stretched =
        cycleStretchNotice(int(m_addresses.size()), m_settings.baudRate, m_settings.intervalMs);
    if (!stretched.isEmpty())
        emit notice(stretched);
    m_startUs = now();
    m_nextIndex = 0;
    if (m_settings.durationMs) {
        m_endUs = m_startUs + *m_settings.durationMs * 1000;
        m_endTimer->start(msUntil(*m_endUs, m_startUs));
    }
    onGridTimer();
}

void LogSession::onGridTimer()
{
    if (m_finished || m_stopping)
        return;
    const qint64 nowUs = now();
    const qint64 due = (nowUs - m_startUs) / m_intervalUs;
    if (due < m_nextIndex) {
        armGridTimer();
        return;
    }
    if (m_inCycle || m_following) {
        // The cycle's time on the line: when it ends, the next one follows it.
        m_nextIndex = due + 1;
        armGridTimer();
        return;
    }
    if (m_connected && nowUs < m_lineFreeUs) {
        // The line keeps its silence after the last reply first.
        m_gridTimer->start(msUntil(m_lineFreeUs, nowUs));
        return;
    }
    // Grid points that went by while the event loop was busy elsewhere.
    const quint64 missed = quint64(due - m_nextIndex);
    if (m_connected)
        m_skipped += missed;
    else
        m_ticksWithoutPort += missed;
    m_nextIndex = due + 1;
    if (m_endUs && m_startUs + due * m_intervalUs >= *m_endUs) {
        stop();
        return;
    }
    tick();
    if (!m_stopping && !m_finished && !m_lastCycle)
        armGridTimer();
}

void LogSession::armGridTimer()
{
    m_gridTimer->start(msUntil(m_startUs + m_nextIndex * m_intervalUs, now()));
}

void LogSession::tick()
{
    if (m_finished || m_stopping)
        return;
    if (!m_connected) {
        ++m_ticksWithoutPort;
        return;
    }
    // A deadline that has just passed closes first, whichever timer is due first.
    const qint64 nowUs = now();
    m_tracker.expire(nowUs);
    if (m_inCycle || m_tracker.isOpen()) {
        ++m_skipped;
        return;
    }
    m_inCycle = true;
    m_next = 0;
    m_cycleCounted = false;
    m_cycle = m_intervalUs > 0 ? (nowUs - m_startUs) / m_intervalUs : 0;
    sendNext();
}

void LogSession::sendNext()
{
    if (!m_inCycle || m_finished || m_stopping)
        return;
    if (!m_connected) {
        m_inCycle = false;
        return;
    }
    m_tracker.expire(now());
    if (m_tracker.isOpen())
        return; // its close sends the next one
    while (m_next < m_requests.size() && !m_plan.isDue(m_next, m_cycle))
        ++m_next;
    if (m_next >= m_requests.size()) {
        // A cycle in which every address sat out still counts.
        if (!m_cycleCounted)
            countCycle();
        endCycle();
        followIfOverrun(m_lineFreeUs);
        return;
    }
    if (!m_tap->write(m_requests[m_next])) {
        if (!m_writeWarned)
            emit notice(QStringLiteral("cannot write to %1").arg(m_settings.device));
        m_writeWarned = true;
        // The rest of this cycle waits for the next grid point.
        endCycle();
        return;
    }
    m_writeWarned = false;
    // The tracker has opened the request's transaction: its deadline starts.
    armDeadline();
    ++m_sent;
    ++m_next;
    // A cycle counts once its first request is out.
    if (!m_cycleCounted)
        countCycle();
}

void LogSession::onNextTimer()
{
    if (!m_following) {
        sendNext();
        return;
    }
    // A cycle never starts before the line is free on the session's clock.
    if (now() < m_nextAtUs) {
        m_nextTimer->start(msUntil(m_nextAtUs, now()));
        return;
    }
    m_following = false;
    followLine();
}

void LogSession::followIfOverrun(qint64 lineFreeUs)
{
    if (!m_started || m_stopping || m_finished || m_lastCycle || !m_connected)
        return;
    // Still before the next grid point: the grid timer starts the next cycle.
    if ((now() - m_startUs) / m_intervalUs <= m_cycle)
        return;
    m_following = true;
    m_nextAtUs = lineFreeUs;
    m_nextTimer->start(msUntil(lineFreeUs, now()));
}

void LogSession::followLine()
{
    if (m_finished || m_stopping || m_inCycle)
        return;
    if (m_endUs && now() >= *m_endUs) {
        stop();
        return;
    }
    const qint64 due = (now() - m_startUs) / m_intervalUs;
    m_nextIndex = std::max(m_nextIndex, due + 1);
    tick();
}

void LogSession::countCycle()
{
    m_cycleCounted = true;
    ++m_cycles;
    if (m_settings.count && m_cycles >= *m_settings.count) {
        m_lastCycle = true;
        m_gridTimer->stop();
        m_endTimer->stop();
    }
}

void LogSession::endCycle()
{
    m_inCycle = false;
    m_next = 0;
    m_following = false;
    m_nextTimer->stop();
    if (m_lastCycle) {
        m_stopping = true;
        m_gridTimer->stop();
        m_endTimer->stop();
        finishIfIdle();
    }
}

void LogSession::stop()
{
    if (m_finished)
        return;
    if (m_stopRequested) {
        // Asked again while waiting: the open request ends as the port closes.
        m_tap->close();
        finish(0);
        return;
    }
    m_stopRequested = true;
    m_stopping = true;
    m_gridTimer->stop();
    m_endTimer->stop();
    m_reconnectTimer->stop();
    m_nextTimer->stop();
    m_following = false;
    if (const std::optional<qint64> deadline = m_tracker.deadlineUs())
        m_closeGuard->start(msUntil(*deadline, now()) + CloseGuardMs);
    finishIfIdle();
}

void LogSession::onTransactionClosed(const readings::Transaction &transaction)
{
    if (transaction.status == readings::TransactionStatus::PortClosed)
        m_lossRowWritten = true;
    if (m_handOff && transaction.expected.kind == modbus::RequestKind::MeasurementRead) {
        // Counted as its reading would be (the same status, response time
        // and time), which the owner makes from it.
        const quint8 address = readings::requestAddress(transaction);
        count(address, transaction);
        m_handOff(transaction);
        followPlan(address, transaction.status);
    } else if (const std::optional<readings::Reading> reading =
                   readings::readingFor(transaction, m_decodeValues)) {
        record(*reading);
        followPlan(reading->address, reading->status);
    }
    // After a reply the line keeps its silence before the next request; after
    // a deadline it is free at once.
    m_lineFreeUs = transaction.lastByteUs > 0
                       ? transaction.lastByteUs + modbus::frameGapUs(m_settings.baudRate)
                       : 0;
    if (m_inCycle && !m_stopping && !m_finished &&
        transaction.status != readings::TransactionStatus::PortClosed) {
        if (m_next >= m_requests.size()) {
            endCycle();
            followIfOverrun(m_lineFreeUs);
        } else {
            m_nextTimer->start(msUntil(m_lineFreeUs, now()));
        }
    }
    finishIfIdle();
}

void LogSession::onLateReply(const readings::Transaction &transaction)
{
    m_statistics.addLateReply();
    const int index =
        transaction.request.isEmpty() ? -1 : indexOf(readings::requestAddress(transaction));
    if (index >= 0)
        m_addressStatistics[std::size_t(index)].addLateReply();
}

void LogSession::followPlan(quint8 address, readings::TransactionStatus status)
{
    const int index = indexOf(address);
    if (index < 0 || status == readings::TransactionStatus::PortClosed)
        return;
    const auto i = std::size_t(index);
    if (status == readings::TransactionStatus::NoReply) {
        if (m_plan.missed(i, m_cycle) == PollPlan::Change::BackedOff)
            emit notice(QStringLiteral("address %1 has not answered %2 times in a row; asking it "
                                       "less often, up to every %3 s, until it answers")
                            .arg(address)
                            .arg(PollPlan::MissesBeforeBackoff)
                            .arg(PollPlan::MaxBackoffUs / 1000000));
    } else if (m_plan.answered(i) == PollPlan::Change::Rejoined) {
        emit notice(QStringLiteral("address %1 answers again; asking it every cycle").arg(address));
    }
}

void LogSession::record(const readings::Reading &reading)
{
    // The one place rows are written; count() the one they are counted.
    count(reading.address, reading);
    for (readings::ReadingSink *sink : m_sinks)
        sink->take(reading);
    emit readingRecorded(reading);
}

template <typename Row> void LogSession::count(quint8 address, const Row &row)
{
    m_statistics.add(row);
    const int index = indexOf(address);
    if (index >= 0)
        m_addressStatistics[std::size_t(index)].add(row);
}

void LogSession::onLost(const QString &reason)
{
    if (m_finished)
        return;
    m_connected = false;
    ++m_losses;
    // The row of the lost port goes to the address whose turn it was.
    std::size_t turn = m_inCycle ? m_next : 0;
    while (turn < m_addresses.size() && !m_plan.isDue(turn, m_cycle))
        ++turn;
    if (turn >= m_addresses.size())
        turn = 0;
    m_inCycle = false;
    m_next = 0;
    m_following = false;
    m_nextTimer->stop();
    // The tap's close has normally closed the open request already.
    if (m_tracker.isOpen())
        m_tracker.portClosed(now());
    if (!m_lossRowWritten)
        writeLossRow(m_addresses[turn]);
    m_lossRowWritten = false;
    if (m_finished)
        return;
    if (m_stopping) {
        finish(0);
        return;
    }
    if (!m_settings.reconnect) {
        emit notice(QStringLiteral("port %1 lost (%2)").arg(m_settings.device, reason));
        finish(1);
        return;
    }
    emit notice(QStringLiteral("port %1 lost (%2); reopening it every %3 ms")
                    .arg(m_settings.device, reason)
                    .arg(m_settings.reconnectMs));
    m_reconnectTimer->start(m_settings.reconnectMs);
}

void LogSession::writeLossRow(quint8 address)
{
    readings::Reading reading;
    reading.time = readings::currentLocalTime();
    reading.monotonicUs = now();
    reading.address = address;
    reading.status = readings::TransactionStatus::PortClosed;
    record(reading);
}

void LogSession::tryReopen()
{
    if (m_finished || m_stopping || m_connected)
        return;
    if (!m_tap->open(m_settings.device, m_settings.baudRate))
        return;
    m_connected = true;
    m_reconnectTimer->stop();
    emit notice(QStringLiteral("port %1 open again").arg(m_settings.device));
}

void LogSession::finishIfIdle()
{
    if (m_stopping && !m_tracker.isOpen())
        finish(0);
}

void LogSession::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    m_gridTimer->stop();
    m_endTimer->stop();
    m_reconnectTimer->stop();
    m_closeGuard->stop();
    m_nextTimer->stop();
    // Whatever is still open is not the record's any more.
    m_tracker.detach();
    m_deadlineTimer->stop();
    // From the loop: this may run inside the device's own read signal.
    m_driver->post([this, exitCode] {
        m_tap->close();
        for (readings::ReadingSink *sink : m_sinks)
            sink->flush();
        emit finished(exitCode);
    });
}

void LogSession::armDeadline()
{
    if (m_finished)
        return;
    const std::optional<qint64> deadline = m_tracker.deadlineUs();
    if (!deadline) {
        m_deadlineTimer->stop();
        return;
    }
    // A timer that fired a little early waits again for the rest; rounded up,
    // so it does not fire before the deadline.
    m_deadlineTimer->start(msUntil(*deadline, now()));
}
