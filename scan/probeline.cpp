#include "scan/probeline.h"

#include "modbus/instrumentframes.h"
#include "serial/tapdevice.h"

#include <algorithm>
#include <limits>
#include <utility>

ProbeLine::ProbeLine(SerialDevice *device, MonotonicClock clock, QObject *parent)
    : QObject(parent), m_tap(new TapDevice(device, std::move(clock), this))
{
    m_tracker.attach(m_tap);
    connect(&m_tracker, &readings::TransactionTracker::transactionClosed, this,
            &ProbeLine::onClosed);
    // The tap reports only what is read, so the bytes are taken as they come.
    connect(m_tap, &SerialDevice::readyRead, this, [this] { m_tap->readAll(); });
    connect(m_tap, &SerialDevice::lost, this, [this](const QString &reason) {
        m_queued = false;
        m_sendTimer.stop();
        emit lost(reason);
    });
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &ProbeLine::poll);
}

ProbeLine::~ProbeLine()
{
    m_tracker.detach();
    disconnect(m_tap, nullptr, this, nullptr);
    m_tap->close();
}

bool ProbeLine::open(const QString &name, int baudRate)
{
    if (!m_tap->open(name, baudRate))
        return false;
    m_tap->clearInput();
    m_quietFromUs = now();
    return true;
}

QString ProbeLine::openError() const
{
    return m_tap->openError();
}

void ProbeLine::close()
{
    m_queued = false;
    m_waiting = false;
    m_sendTimer.stop();
    // The tracker still closes an unanswered request as port_closed for its
    // watchers; the owner asked for the close and hears nothing of it.
    m_tap->close();
}

bool ProbeLine::isOpen() const
{
    return m_tap->isOpen();
}

bool ProbeLine::setBaudRate(int baudRate)
{
    m_queued = false;
    m_sendTimer.stop();
    if (!m_tap->setBaudRate(baudRate))
        return false;
    // Whatever was under way at the old rate reads as noise at the new one.
    m_tap->clearInput();
    m_quietFromUs = now();
    return true;
}

int ProbeLine::baudRate() const
{
    return m_tap->baudRate();
}

void ProbeLine::setAllowanceMs(int ms)
{
    m_tracker.setAllowanceMs(ms);
}

qint64 ProbeLine::now() const
{
    return m_tap->now();
}

bool ProbeLine::send(const QByteArray &request)
{
    if (isBusy() || request.isEmpty())
        return false;
    const qint64 quietFrom = std::max({m_quietFromUs, m_tap->lastReadUs()});
    m_earliestUs = quietFrom + modbus::frameGapUs(m_tap->baudRate());
    m_request = request;
    m_queued = true;
    // Even when due now the write goes out from the event loop, never from
    // inside the handler of the previous answer.
    m_sendTimer.start(0);
    return true;
}

void ProbeLine::poll()
{
    if (!m_queued)
        return;
    const qint64 remainingUs = m_earliestUs - now();
    if (remainingUs > 0) {
        m_sendTimer.start(
            int(std::min<qint64>((remainingUs + 999) / 1000, std::numeric_limits<int>::max())));
        return;
    }
    m_queued = false;
    m_sendTimer.stop();
    if (!m_tap->isOpen() || !m_tap->write(m_request)) {
        emit writeFailed();
        return;
    }
    m_sequence = m_tracker.requests();
    m_waiting = true;
}

void ProbeLine::onClosed(const readings::Transaction &transaction)
{
    if (!m_waiting || transaction.sequence != m_sequence)
        return;
    m_waiting = false;
    // The line is quiet from the end of the request or the last byte read,
    // whichever came later; a silent try waited past both.
    m_quietFromUs = std::max(transaction.requestEndUs, transaction.lastByteUs);
    emit answered(transaction);
}
