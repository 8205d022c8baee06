/*
 * Logs calls to a comm port as text and hands them to a real port built on a fake device. A setter
 * goes through passes, which records it and decides whether the inner port is called; a read is
 * recorded and forwarded without that check. Events travel the other way, from the inner port's
 * OnComm to this object's.
 */
#include "tests/fakes/recordingcommport.h"

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// m_device is declared before m_inner, so the device exists when its pointer is passed on.
RecordingCommPort::RecordingCommPort(const PortNames &names, QObject *parent)
    : CommPort(parent), m_device(new FakeSerialDevice),
      m_inner(new DeviceCommPort(m_device, names, this))
{
    // Relays signal to signal, so listeners attach to this object and the reads they make through
    // it land in the log.
    connect(m_inner, &CommPort::OnComm, this, &CommPort::OnComm);
}

bool RecordingCommPort::passes(const QString &name, const QString &value)
{
    const QString call = name + QLatin1Char('=') + value;
    m_ops << call;
    // With "PortOpen=false" listed, closing fails but opening goes through, while "PortOpen" fails
    // both. Callers join the result with &&, so false keeps the inner port from being called.
    return !m_failures.contains(call) && !m_failures.contains(name);
}

QStringList RecordingCommPort::setters() const
{
    QStringList result;
    for (const QString &op : m_ops) {
        // Reads are logged without an equals sign, so the sign alone tells setters apart; an empty
        // value still counts, as "Output=".
        if (op.contains(QLatin1Char('=')))
            result << op;
    }
    return result;
}

bool RecordingCommPort::setCommPort(int port)
{
    return passes(QStringLiteral("CommPort"), QString::number(port)) && m_inner->setCommPort(port);
}

int RecordingCommPort::commPort() const
{
    m_ops << QStringLiteral("CommPort?");
    return m_inner->commPort();
}

bool RecordingCommPort::setSettings(const QString &settings)
{
    return passes(QStringLiteral("Settings"), settings) && m_inner->setSettings(settings);
}

bool RecordingCommPort::portOpen() const
{
    m_ops << QStringLiteral("PortOpen?");
    return m_inner->portOpen();
}

bool RecordingCommPort::setPortOpen(bool open)
{
    return passes(QStringLiteral("PortOpen"), boolText(open)) && m_inner->setPortOpen(open);
}

bool RecordingCommPort::setInputMode(int mode)
{
    return passes(QStringLiteral("InputMode"), QString::number(mode)) &&
           m_inner->setInputMode(mode);
}

bool RecordingCommPort::setInputLen(int len)
{
    return passes(QStringLiteral("InputLen"), QString::number(len)) && m_inner->setInputLen(len);
}

bool RecordingCommPort::setInBufferCount(int count)
{
    return passes(QStringLiteral("InBufferCount"), QString::number(count)) &&
           m_inner->setInBufferCount(count);
}

bool RecordingCommPort::setOutBufferCount(int count)
{
    return passes(QStringLiteral("OutBufferCount"), QString::number(count)) &&
           m_inner->setOutBufferCount(count);
}

bool RecordingCommPort::setSThreshold(int threshold)
{
    return passes(QStringLiteral("SThreshold"), QString::number(threshold)) &&
           m_inner->setSThreshold(threshold);
}

bool RecordingCommPort::setRThreshold(int threshold)
{
    return passes(QStringLiteral("RThreshold"), QString::number(threshold)) &&
           m_inner->setRThreshold(threshold);
}

bool RecordingCommPort::setOutput(const QByteArray &bytes)
{
    return passes(QStringLiteral("Output"), QString::fromLatin1(bytes.toHex(' ').toUpper())) &&
           m_inner->setOutput(bytes);
}

QByteArray RecordingCommPort::input()
{
    m_ops << QStringLiteral("Input");
    return m_inner->input();
}

int RecordingCommPort::commEvent() const
{
    m_ops << QStringLiteral("CommEvent?");
    return m_inner->commEvent();
}
