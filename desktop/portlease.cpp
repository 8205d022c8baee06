/*
 * Runs the window's lease callbacks for a dialog, skipping any that are not set; one flag lets
 * reacquire run only after a take().
 */
#include "desktop/portlease.h"

QString PortLeaseHold::deviceFor(int port) const
{
    return m_lease.deviceFor ? m_lease.deviceFor(port) : QString();
}

SerialDevice *PortLeaseHold::take()
{
    if (m_lease.release)
        m_lease.release();
    m_released = true;
    return m_lease.makeDevice ? m_lease.makeDevice() : nullptr;
}

void PortLeaseHold::giveBack()
{
    if (!m_released)
        return;
    m_released = false;
    if (m_lease.reacquire)
        m_lease.reacquire();
}
