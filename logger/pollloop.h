#pragma once

#include "logger/sessiondriver.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A session driver on epoll alone: the line's descriptor, a wake-up for
// calls posted from other threads, and the timers as the wait's timeouts on
// the monotonic clock. It runs on the thread that calls run(), which needs no
// Qt event loop, so a transaction costs the system calls of the exchange and
// nothing more. The descriptors stay in the epoll set from one wait to the
// next, so a wait does not set up a watch on each of them as poll() would; a
// descriptor epoll cannot watch is waited on with ppoll().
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

    // A descriptor to wait on, -1 for none, and which opening of the line it
    // is: a line closed and opened again may get the same number back, and
    // is then watched anew.
    struct Watched
    {
        Watched(int descriptor = -1, quint64 openingCount = 0)
            : fd(descriptor), opening(openingCount)
        {
        }
        int fd;
        quint64 opening;
    };
    // The descriptor to wait on for reading, asked before each wait, and what
    // to do when it is readable or hung up.
    void watch(std::function<Watched()> descriptor, std::function<void(bool hangUp)> readable);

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
    // Keeps the epoll set on the line's descriptor of this turn.
    void follow(const Watched &line);
    struct Ready
    {
        bool woken = false;
        bool line = false;
        bool hangUp = false;
    };
    // One wait, until timeout (nullptr: none).
    Ready waitFor(const timespec *timeout);
    int epollWait(struct epoll_event *events, int count, const timespec *timeout);

    int m_wakeFd = -1;
    int m_epollFd = -1;
    Watched m_watched;
    bool m_lineInEpoll = false;
    // The kernel lacks epoll_pwait2(): epoll_wait() in milliseconds.
    bool m_millisecondWaits = false;
    std::vector<Timer *> m_timers;
    quint64 m_starts = 0;
    std::function<Watched()> m_descriptor;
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
