/*
 * Wraps another serial device and forwards calls down and signals up, taking a time stamp at two
 * points on the way: when a write is asked for and when the inner device reports input.
 */
#include "bench/timingdevice.h"

#include "bench/monotonicclock.h"

TimingDevice::TimingDevice(SerialDevice *inner, QObject *parent)
    : SerialDevice(parent), m_inner(inner)
{
    // As a QObject child, the inner device is deleted together with this one.
    m_inner->setParent(this);
    connect(m_inner, &SerialDevice::readyRead, this, [this] {
        // Stamped before the signal goes on, so a directly connected slot already sees the new
        // time.
        m_lastReadyReadNs = monotonicNs();
        emit readyRead();
    });
    connect(m_inner, &SerialDevice::lost, this, &SerialDevice::lost);
    connect(m_inner, &SerialDevice::lineError, this, &SerialDevice::lineError);
}

bool TimingDevice::open(const QString &name, int baudRate)
{
    return m_inner->open(name, baudRate);
}

void TimingDevice::close()
{
    m_inner->close();
}

bool TimingDevice::isOpen() const
{
    return m_inner->isOpen();
}

bool TimingDevice::setBaudRate(int baudRate)
{
    return m_inner->setBaudRate(baudRate);
}

bool TimingDevice::write(const QByteArray &bytes)
{
    // Stamped before the call: the device's own queueing counts as the tool's time.
    m_lastWriteNs = monotonicNs();
    // Counts attempts: a write that the inner device refuses is included.
    ++m_writes;
    return m_inner->write(bytes);
}

QByteArray TimingDevice::readAll()
{
    return m_inner->readAll();
}

void TimingDevice::clearInput()
{
    m_inner->clearInput();
}

void TimingDevice::clearOutput()
{
    m_inner->clearOutput();
}
