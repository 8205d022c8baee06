/*
 * Relays the wrapped device's signals as its own and counts the writes that it reported as
 * successful.
 */
#include "soak/countingdevice.h"

CountingDevice::CountingDevice(SerialDevice *inner) : m_inner(inner)
{
    // As a child object, the inner device is deleted together with this one.
    m_inner->setParent(this);
    connect(m_inner, &SerialDevice::readyRead, this, &SerialDevice::readyRead);
    connect(m_inner, &SerialDevice::lost, this, &SerialDevice::lost);
    connect(m_inner, &SerialDevice::lineError, this, &SerialDevice::lineError);
}

bool CountingDevice::write(const QByteArray &bytes)
{
    const bool ok = m_inner->write(bytes);
    if (ok)
        ++m_writes;
    return ok;
}
