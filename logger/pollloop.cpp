#include "logger/pollloop.h"

#include "serial/monotonicclock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// What an epoll event is for.
constexpr std::uint64_t WakeTag = 0;
constexpr std::uint64_t LineTag = 1;

} // namespace

class PollLoop::Timer : public SessionTimer
{
public:
    Timer(PollLoop *loop, std::function<void()> timeout, bool repeating)
        : m_loop(loop), m_timeout(std::move(timeout)), m_repeating(repeating)
    {
        m_loop->m_timers.push_back(this);
    }
    ~Timer() override
    {
        auto &timers = m_loop->m_timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
    void start(int ms) override
    {
        m_intervalMs = std::max(0, ms);
        m_dueUs = m_loop->now() + qint64(m_intervalMs) * 1000;
        m_order = ++m_loop->m_starts;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    PollLoop *m_loop;
    std::function<void()> m_timeout;
    bool m_repeating;
    bool m_active = false;
    int m_intervalMs = 0;
    qint64 m_dueUs = 0;
    // Timers due at the same time fire in the order they were started.
    quint64 m_order = 0;
};

PollLoop::PollLoop()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_epollFd(::epoll_create1(EPOLL_CLOEXEC))
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WakeTag;
    if (m_epollFd >= 0 && ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &event) != 0) {
        // Every wait goes through ppoll() then.
        ::close(m_epollFd);
        m_epollFd = -1;
    }
}

PollLoop::~PollLoop()
{
    if (m_epollFd >= 0)
        ::close(m_epollFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::unique_ptr<SessionTimer> PollLoop::timer(std::function<void()> timeout, bool repeating)
{
    return std::make_unique<Timer>(this, std::move(timeout), repeating);
}

bool PollLoop::postCall(std::function<void()> call)
{
    bool wasEmpty = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return false;
        wasEmpty = m_posted.empty();
        m_posted.push_back(std::move(call));
        m_hasPosted.store(true, std::memory_order_release);
    }
    // The loop's own thread looks at the queue before it waits.
    if (wasEmpty && std::this_thread::get_id() != m_thread)
        wake();
    return true;
}

void PollLoop::wake()
{
    const quint64 one = 1;
    ssize_t written = -1;
    do {
        written = ::write(m_wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void PollLoop::watch(std::function<Watched()> descriptor, std::function<void(bool hangUp)> readable)
{
    m_descriptor = std::move(descriptor);
    m_readable = std::move(readable);
}

void PollLoop::runPosted()
{
    if (!m_hasPosted.load(std::memory_order_acquire))
        return;
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        calls.swap(m_posted);
        m_hasPosted.store(false, std::memory_order_relaxed);
    }
    // Calls posted while these run wait for the next turn.
    for (std::function<void()> &call : calls) {
        if (m_quit)
            return;
        call();
    }
}

bool PollLoop::fireDue(qint64 now, quint64 startedBy)
{
    Timer *due = nullptr;
    for (Timer *t : m_timers) {
        if (t->m_active && t->m_dueUs <= now && t->m_order <= startedBy &&
            (!due || t->m_dueUs < due->m_dueUs ||
             (t->m_dueUs == due->m_dueUs && t->m_order < due->m_order)))
            due = t;
    }
    if (!due)
        return false;
    if (due->m_repeating)
        due->start(due->m_intervalMs);
    else
        due->m_active = false;
    due->m_timeout();
    return true;
}

qint64 PollLoop::nextDueUs() const
{
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Timer *t : m_timers) {
        if (t->m_active)
            next = std::min(next, t->m_dueUs);
    }
    return next;
}

void PollLoop::follow(const Watched &line)
{
    if (line.fd == m_watched.fd && line.opening == m_watched.opening)
        return;
    // A descriptor closed since has left the set by itself; this then fails,
    // and that is all.
    if (m_lineInEpoll)
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_watched.fd, nullptr);
    m_watched = line;
    m_lineInEpoll = false;
    if (line.fd >= 0 && m_epollFd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = LineTag;
        // A descriptor epoll cannot watch (a regular file) is polled instead.
        m_lineInEpoll = ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, line.fd, &event) == 0;
    }
}

PollLoop::Ready PollLoop::waitFor(const timespec *timeout)
{
    Ready ready;
    if (m_epollFd >= 0 && (m_watched.fd < 0 || m_lineInEpoll)) {
        epoll_event events[2];
        const int count = epollWait(events, 2, timeout);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == WakeTag) {
                ready.woken = true;
            } else {
                ready.line = true;
                ready.hangUp = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
            }
        }
        return ready;
    }
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_watched.fd, POLLIN, 0}};
    const nfds_t count = m_watched.fd >= 0 ? 2 : 1;
    if (::ppoll(fds, count, timeout, nullptr) <= 0)
        return ready;
    ready.woken = (fds[0].revents & POLLIN) != 0;
    ready.line = count == 2 && fds[1].revents != 0;
    ready.hangUp = ready.line && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return ready;
}

int PollLoop::epollWait(epoll_event *events, int count, const timespec *timeout)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    if (!m_millisecondWaits) {
        const int ready = ::epoll_pwait2(m_epollFd, events, count, timeout, nullptr);
        if (ready >= 0 || errno != ENOSYS)
            return ready;
        m_millisecondWaits = true;
    }
#else
    m_millisecondWaits = true;
#endif
    // Rounded up: a wait never ends before its timer is due.
    int ms = -1;
    if (timeout) {
        const qint64 us = qint64(timeout->tv_sec) * 1000000 + (timeout->tv_nsec + 999) / 1000;
        ms = int(std::min<qint64>((us + 999) / 1000, std::numeric_limits<int>::max()));
    }
    return ::epoll_wait(m_epollFd, events, count, ms);
}

qint64 PollLoop::now() const
{
    if (m_running.load(std::memory_order_relaxed))
        return m_turnUs.load(std::memory_order_relaxed);
    return monotonicUs();
}

void PollLoop::run()
{
    m_thread = std::this_thread::get_id();
    qint64 turnUs = monotonicUs();
    m_turnUs.store(turnUs, std::memory_order_relaxed);
    m_running.store(true, std::memory_order_relaxed);
    while (!m_quit) {
        runPosted();
        // One timer at a time, each seeing what the one before it did; a
        // timer started again at 0 waits for the next turn. The clock is read
        // once a wake-up: a timer that falls due meanwhile fires at the next,
        // as does one started in this turn.
        const quint64 startedBy = m_starts;
        for (std::size_t fired = 0;
             !m_quit && fired < m_timers.size() && fireDue(turnUs, startedBy); ++fired) {
        }
        if (m_quit)
            break;

        const bool pending = m_hasPosted.load(std::memory_order_acquire);
        timespec timeout{0, 0};
        timespec *wait = &timeout;
        const qint64 next = nextDueUs();
        if (!pending) {
            if (next == std::numeric_limits<qint64>::max()) {
                wait = nullptr;
            } else {
                // From the turn's time: the wait ends at the timer's due
                // time or, by what the turn took, after it, never before.
                const qint64 us = std::max<qint64>(0, next - turnUs);
                timeout.tv_sec = time_t(us / 1000000);
                timeout.tv_nsec = long(us % 1000000) * 1000;
            }
        }
        follow(m_descriptor ? m_descriptor() : Watched());
        // A timeout, or a signal (they are taken by a thread of their own),
        // leaves nothing ready.
        const Ready ready = waitFor(wait);
        turnUs = monotonicUs();
        m_turnUs.store(turnUs, std::memory_order_relaxed);
        if (ready.woken) {
            quint64 value = 0;
            while (::read(m_wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
            }
        }
        if (ready.line && m_readable)
            m_readable(ready.hangUp);
    }
    follow(Watched());
    m_running.store(false, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_posted.clear();
}
