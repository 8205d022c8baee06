#pragma once

#include "logger/sessiondriver.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A session driver on poll() alone: the line's descriptor, a wake-up for
// calls posted from other threads, and the timers as poll timeouts on the
// monotonic clock. It runs on the thread that calls run(), which needs no Qt
// event loop, so a transaction costs the system calls of the exchange and
// nothing more.
class PollLoop : public SessionDriver
{
public:
    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop &) = delete;
    PollLoop &operator=(const PollLoop &) = delete;

    std::unique_ptr<SessionTimer> timer(std::function<void()> timeout,
                                        bool repeating = false) override;
    // From any thread; false when the loop has ended and the call will not run.
    bool postCall(std::function<void()> call);
    void post(std::function<void()> call) override { postCall(std::move(call)); }

    // The descriptor to wait on for reading (-1: none now), asked before each
    // wait, and what to do when it is readable or hung up.
    void watch(std::function<int()> descriptor, std::function<void(bool hangUp)> readable);

    // Until quit(); then no posted call runs any more.
    void run();
    // Monotonic microseconds. While the loop runs, the time it last woke
    // (read once a wake-up): what a turn's calls and timers see, so that a
    // turn reads the clock once however often its calls ask. Before run()
    // and after it, the clock itself.
    qint64 now() const;
    // From the loop's own thread.
    void quit() { m_quit = true; }

private:
    class Timer;
    friend class Timer;

    void runPosted();
    // The first timer due by nowUs among those started before startedBy.
    bool fireDue(qint64 nowUs, quint64 startedBy);
    qint64 nextDueUs() const;
    void wake();

    int m_wakeFd = -1;
    std::vector<Timer *> m_timers;
    quint64 m_starts = 0;
    std::function<int()> m_descriptor;
    std::function<void(bool)> m_readable;
    bool m_quit = false;
    std::atomic<std::thread::id> m_thread{};
    // Written on the loop's thread only; m_running says it is valid.
    std::atomic<qint64> m_turnUs{0};
    std::atomic<bool> m_running{false};

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_posted;
    // m_posted is not empty: looked at without the lock on every turn.
    std::atomic<bool> m_hasPosted{false};
    bool m_ended = false;
};
