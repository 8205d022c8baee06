#include "serial/devicecommport.h"

#include "serial/serialdevice.h"

#include <QStringList>

#include <optional>
#include <utility>

namespace {

// The only line format the tool uses: "rate,N,8,1" with a positive decimal
// rate. Anything else is refused rather than guessed at.
std::optional<int> baudRateOf(const QString &settings)
{
    const QStringList fields = settings.split(QLatin1Char(','));
    if (fields.size() != 4 || fields.at(1) != QLatin1String("N") ||
        fields.at(2) != QLatin1String("8") || fields.at(3) != QLatin1String("1"))
        return std::nullopt;
    const QString &rate = fields.at(0);
    if (rate.isEmpty())
        return std::nullopt;
    for (const QChar c : rate) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = rate.toInt(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

DeviceCommPort::DeviceCommPort(SerialDevice *device, PortNames names, QObject *parent)
    : CommPort(parent), m_device(device), m_names(std::move(names))
{
    if (!m_device)
        return;
    m_device->setParent(this);
    connect(m_device, &SerialDevice::readyRead, this, &DeviceCommPort::onReadyRead);
    connect(m_device, &SerialDevice::lost, this, &DeviceCommPort::onLost);
    connect(m_device, &SerialDevice::lineError, this, &DeviceCommPort::onLineError);
}

bool DeviceCommPort::setCommPort(int port)
{
    if (m_open || port < 1 || port > MaxPort)
        return false;
    m_port = port;
    return true;
}

int DeviceCommPort::commPort() const
{
    return m_port;
}

bool DeviceCommPort::setSettings(const QString &settings)
{
    const std::optional<int> rate = baudRateOf(settings);
    if (!rate)
        return false;
    if (m_open && !m_device->setBaudRate(*rate))
        return false;
    m_baudRate = *rate;
    return true;
}

bool DeviceCommPort::portOpen() const
{
    return m_open;
}

bool DeviceCommPort::setPortOpen(bool open)
{
    if (open)
        return this->open();
    close();
    return true;
}

bool DeviceCommPort::open()
{
    if (m_open || !m_device || m_port < 1)
        return false;
    if (!m_device->open(m_names.deviceFor(m_port), m_baudRate))
        return false;
    // Bytes the system queued before the open belong to nobody.
    m_device->clearInput();
    m_buffer.clear();
    m_open = true;
    return true;
}

void DeviceCommPort::close()
{
    if (m_open)
        m_device->close();
    m_open = false;
    m_buffer.clear();
}

bool DeviceCommPort::setInputMode(int mode)
{
    // Both modes hand out the same bytes; the mode is kept for completeness.
    if (mode != InputModeText && mode != InputModeBinary)
        return false;
    m_inputMode = mode;
    return true;
}

bool DeviceCommPort::setInputLen(int len)
{
    if (len < 0)
        return false;
    m_inputLen = len;
    return true;
}

bool DeviceCommPort::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    m_buffer.clear();
    if (m_open)
        m_device->clearInput();
    return true;
}

bool DeviceCommPort::setOutBufferCount(int count)
{
    if (count != 0)
        return false;
    if (m_open)
        m_device->clearOutput();
    return true;
}

bool DeviceCommPort::setSThreshold(int threshold)
{
    // Send events are never raised; the value is only kept.
    if (threshold < 0)
        return false;
    m_sThreshold = threshold;
    return true;
}

bool DeviceCommPort::setRThreshold(int threshold)
{
    if (threshold < 0)
        return false;
    m_rThreshold = threshold;
    return true;
}

bool DeviceCommPort::setOutput(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    return m_device->write(bytes);
}

QByteArray DeviceCommPort::input()
{
    if (m_inputLen == 0 || m_inputLen >= m_buffer.size())
        return std::exchange(m_buffer, QByteArray());
    const QByteArray taken = m_buffer.left(m_inputLen);
    m_buffer.remove(0, m_inputLen);
    return taken;
}

int DeviceCommPort::commEvent() const
{
    return m_event;
}

void DeviceCommPort::onReadyRead()
{
    const QByteArray chunk = m_device->readAll();
    if (!m_open || chunk.isEmpty())
        return;
    const qsizetype before = m_buffer.size();
    m_buffer.append(chunk);
    // One event per crossing: the count must reach the threshold from below,
    // so a buffer that stays full does not raise again on every byte.
    if (m_rThreshold > 0 && before < m_rThreshold && m_buffer.size() >= m_rThreshold)
        raise(EvReceive);
}

void DeviceCommPort::onLost()
{
    if (!m_open)
        return;
    // The device has closed itself; do not touch it again.
    m_open = false;
    m_buffer.clear();
    raise(EvDeviceLost);
}

void DeviceCommPort::onLineError()
{
    if (m_open)
        raise(EvLineError);
}

void DeviceCommPort::raise(int event)
{
    m_event = event;
    emit OnComm();
}
