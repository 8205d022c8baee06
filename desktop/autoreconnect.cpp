/*
 * Watches for a lost device and signals when its port can be opened again; the opening itself is
 * left to the receiver. opened records the device, lost begins the wait, and check emits reopenDue
 * at each look until opened, reopenFailed or cancel changes the state.
 */
#include "desktop/autoreconnect.h"

#include <utility>

AutoReconnect::AutoReconnect(PathFor pathFor, QString devRoot, QObject *parent)
    : QObject(parent), m_pathFor(std::move(pathFor)), m_devRoot(std::move(devRoot)), m_poll(this)
{
    m_poll.setObjectName(QStringLiteral("reconnectPoll"));
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &AutoReconnect::check);
}

void AutoReconnect::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    const bool wasWaiting = isWaiting();
    m_enabled = on;
    updateTimer();
    if (isWaiting() != wasWaiting)
        emit waitingChanged(isWaiting());
}

void AutoReconnect::opened(int port)
{
    m_port = port;
    m_identity = DeviceIdentity::of(m_pathFor(port), m_devRoot);
    setState(State::Open);
}

// Accepted only from Open, so a late report after cancel can't start a wait.
void AutoReconnect::lost()
{
    if (m_state == State::Open)
        setState(State::Lost);
}

void AutoReconnect::cancel()
{
    if (m_state == State::Lost || m_state == State::AwaitingGone)
        setState(State::Idle);
}

void AutoReconnect::reopenFailed()
{
    if (m_state == State::Lost)
        setState(State::AwaitingGone);
}

bool AutoReconnect::isWaiting() const
{
    return m_enabled && (m_state == State::Lost || m_state == State::AwaitingGone);
}

void AutoReconnect::check()
{
    if (!isWaiting() || (m_held && m_held()))
        return;
    // This look only notes the absence; the return is looked for from the next one on.
    if (m_state == State::AwaitingGone) {
        if (!m_identity.isPresent())
            setState(State::Lost);
        return;
    }
    if (m_identity.isBack(m_pathFor(m_port)))
        emit reopenDue(m_port);
}

void AutoReconnect::setState(State state)
{
    if (state == m_state)
        return;
    // Lost to AwaitingGone changes the state but not the waiting, so no signal is sent.
    const bool wasWaiting = isWaiting();
    m_state = state;
    updateTimer();
    if (isWaiting() != wasWaiting)
        emit waitingChanged(isWaiting());
}

void AutoReconnect::updateTimer()
{
    if (isWaiting()) {
        if (!m_poll.isActive())
            m_poll.start();
    } else {
        m_poll.stop();
    }
}
