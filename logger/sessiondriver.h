#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// One of the session's timers: single-shot unless made repeating, in
// milliseconds, never firing before its time.
class SessionTimer
{
public:
    virtual ~SessionTimer() = default;
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// What a LogSession's timing runs on: Qt's event loop, or the line thread's
// own poll() loop. The session's logic is the same on both.
class SessionDriver
{
public:
    virtual ~SessionDriver() = default;
    virtual std::unique_ptr<SessionTimer> timer(std::function<void()> timeout,
                                                bool repeating = false) = 0;
    // Runs the call from the loop, after whatever runs now has returned.
    virtual void post(std::function<void()> call) = 0;
};

// The driver on the event loop of the thread it is made on.
class QtSessionDriver : public SessionDriver
{
public:
    std::unique_ptr<SessionTimer> timer(std::function<void()> timeout,
                                        bool repeating = false) override;
    void post(std::function<void()> call) override;

private:
    QObject m_context;
};
