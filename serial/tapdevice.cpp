/*
 * Forwards device calls to the inner device and reports successful ones with a time from one
 * clock. A chunk goes first to the plain listener, then to its signal, which is skipped while the
 * receiver count kept by the connect and disconnect hooks is zero. Received chunks are noticed
 * only when the owner calls readAll(), because readyRead is passed on without reading.
 */
#include "serial/tapdevice.h"

#include <QMetaMethod>

#include <utility>

TapDevice::TapDevice(SerialDevice *inner, MonotonicClock clock, QObject *parent)
    : SerialDevice(parent), m_inner(inner), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = monotonicUs;
    m_inner->setParent(this);
    connect(m_inner, &SerialDevice::readyRead, this, &SerialDevice::readyRead);
    // closed() goes out before lost(), so an owner that reopens the port from its lost() handler
    // cannot make opened() appear ahead of the closing.
    connect(m_inner, &SerialDevice::lost, this, [this](const QString &reason) {
        emit closed(m_clock());
        emit lost(reason);
    });
    connect(m_inner, &SerialDevice::lineError, this, &SerialDevice::lineError);
}

bool TapDevice::open(const QString &name, int baudRate)
{
    if (!m_inner->open(name, baudRate))
        return false;
    m_name = name;
    m_baudRate = baudRate;
    emit opened(name, baudRate, m_clock());
    return true;
}

void TapDevice::close()
{
    // Asked before the close, as the answer is gone afterwards. A close() following a loss finds
    // the device already closed and reports no second closing.
    const bool wasOpen = m_inner->isOpen();
    m_inner->close();
    if (wasOpen)
        emit closed(m_clock());
}

bool TapDevice::isOpen() const
{
    return m_inner->isOpen();
}

bool TapDevice::setBaudRate(int baudRate)
{
    if (!m_inner->setBaudRate(baudRate))
        return false;
    // Repeating the current rate still reaches the inner device but emits nothing: 9600 after 9600
    // is silent, 19200 is reported.
    if (baudRate != m_baudRate) {
        m_baudRate = baudRate;
        emit baudRateChanged(baudRate);
    }
    return true;
}

bool TapDevice::write(const QByteArray &bytes)
{
    // Stamped before the call: the device's own queueing counts as the tool's time.
    // No byte can be read back within the call, so reporting after it is safe.
    const qint64 at = m_clock();
    if (!m_inner->write(bytes))
        return false;
    m_lastWriteUs = at;
    ++m_writes;
    if (m_listener)
        m_listener->tapWritten(bytes, at);
    // The count only decides whether to emit and orders no other data, so a relaxed load is
    // enough.
    if (m_writtenReceivers.load(std::memory_order_relaxed) > 0)
        emit written(bytes, at);
    return true;
}

QByteArray TapDevice::readAll()
{
    QByteArray bytes = m_inner->readAll();
    if (!bytes.isEmpty()) {
        m_lastReadUs = m_clock();
        if (m_listener)
            m_listener->tapReceived(bytes, m_lastReadUs);
        if (m_receivedReceivers.load(std::memory_order_relaxed) > 0)
            emit received(bytes, m_lastReadUs);
    }
    return bytes;
}

void TapDevice::clearInput()
{
    m_inner->clearInput();
}

void TapDevice::clearOutput()
{
    m_inner->clearOutput();
}

QString TapDevice::openError() const
{
    return m_inner->openError();
}

void TapDevice::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TapDevice::written))
        ++m_writtenReceivers;
    else if (signal == QMetaMethod::fromSignal(&TapDevice::received))
        ++m_receivedReceivers;
}

void TapDevice::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid method (everything at once) leaves the counts: a dispatch
    // too many costs time, never a chunk.
    if (signal == QMetaMethod::fromSignal(&TapDevice::written))
        --m_writtenReceivers;
    else if (signal == QMetaMethod::fromSignal(&TapDevice::received))
        --m_receivedReceivers;
}
