/*
 * Implements the session's timers and deferred calls on Qt's event loop, so both need a running
 * loop in the thread that made the driver.
 */
#include "logger/sessiondriver.h"

#include <QMetaObject>

#include <utility>

namespace {

class QtSessionTimer : public SessionTimer
{
public:
    QtSessionTimer(std::function<void()> timeout, bool repeating)
    {
        m_timer.setSingleShot(!repeating);
        // The session's grid and silences are kept to the millisecond; a
        // repeating timer (the reopening) need not be.
        if (!repeating)
            m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(timeout));
    }
    void start(int ms) override { m_timer.start(ms); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<SessionTimer> QtSessionDriver::timer(std::function<void()> timeout, bool repeating)
{
    return std::make_unique<QtSessionTimer>(std::move(timeout), repeating);
}

void QtSessionDriver::post(std::function<void()> call)
{
    // Queued, so the call never runs inside post() itself. Calls still waiting when m_context is
    // destroyed are dropped with it.
    QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
}
