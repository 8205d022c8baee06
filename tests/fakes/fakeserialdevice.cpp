/*
 * Plays the device end of a serial line for tests, without hardware. The test first sets the
 * names, rates or writes that are to fail; the code under test then calls open, write and readAll,
 * and refused calls are logged as well. Incoming traffic comes from the test through feed, which
 * fills the buffer that readAll empties. Opening, closing and losing the device discard unread
 * bytes.
 */
#include "tests/fakes/fakeserialdevice.h"

FakeSerialDevice::FakeSerialDevice(QObject *parent) : SerialDevice(parent) {}

bool FakeSerialDevice::open(const QString &name, int baudRate)
{
    const QString op = QStringLiteral("open %1 %2").arg(name).arg(baudRate);
    QString refusal;
    // A name without its own state falls back to the default. The first matching reason wins, so a
    // missing name at a refused rate logs "missing". A refused open leaves name, rate and buffer
    // as they were.
    const NameState state = m_nameStates.value(name, m_defaultState);
    if (m_open)
        refusal = QStringLiteral("already open");
    else if (state == NameState::Missing)
        refusal = QStringLiteral("missing");
    else if (state == NameState::Busy)
        refusal = QStringLiteral("busy");
    else if (m_openFails || name.isEmpty() || m_refusedRates.contains(baudRate))
        refusal = QStringLiteral("refused");
    if (!refusal.isEmpty()) {
        m_ops << op + QStringLiteral(" -> ") + refusal;
        return false;
    }
    m_ops << op;
    m_open = true;
    m_name = name;
    m_baudRate = baudRate;
    m_pending.clear();
    return true;
}

void FakeSerialDevice::close()
{
    m_ops << QStringLiteral("close");
    m_open = false;
    m_pending.clear();
}

bool FakeSerialDevice::isOpen() const
{
    return m_open;
}

bool FakeSerialDevice::setBaudRate(int baudRate)
{
    m_ops << QStringLiteral("baud %1").arg(baudRate);
    if (m_refusedRates.contains(baudRate))
        return false;
    m_baudRate = baudRate;
    return true;
}

bool FakeSerialDevice::write(const QByteArray &bytes)
{
    // Logged before the checks, so a failed write shows in the log but not in m_written.
    m_ops << QStringLiteral("write ") + QString::fromLatin1(bytes.toHex(' ').toUpper());
    if (!m_open || m_writeFails)
        return false;
    m_written.append(bytes);
    return true;
}

QByteArray FakeSerialDevice::readAll()
{
    QByteArray taken;
    taken.swap(m_pending);
    return taken;
}

void FakeSerialDevice::clearInput()
{
    m_ops << QStringLiteral("clearInput");
    m_pending.clear();
}

void FakeSerialDevice::clearOutput()
{
    m_ops << QStringLiteral("clearOutput");
}

void FakeSerialDevice::setNameState(const QString &name, NameState state)
{
    m_nameStates.insert(name, state);
}

void FakeSerialDevice::setDefaultNameState(NameState state)
{
    m_defaultState = state;
}

void FakeSerialDevice::setOpenFails(bool fails)
{
    m_openFails = fails;
}

void FakeSerialDevice::refuseBaudRate(int baudRate)
{
    m_refusedRates.insert(baudRate);
}

void FakeSerialDevice::setWriteFails(bool fails)
{
    m_writeFails = fails;
}

void FakeSerialDevice::feed(const QByteArray &bytes)
{
    if (!m_open || bytes.isEmpty())
        return;
    // Appended before the signal, so a directly connected slot can call readAll and get these
    // bytes.
    m_pending.append(bytes);
    emit readyRead();
}

void FakeSerialDevice::raiseLost(const QString &reason)
{
    // Closed before the signal, so a slot already sees isOpen as false; no "close" is logged.
    m_open = false;
    m_pending.clear();
    emit lost(reason);
}

void FakeSerialDevice::raiseLineError(const QString &reason)
{
    emit lineError(reason);
}
