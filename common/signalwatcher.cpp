/*
 * A thread waits on a signalfd and posts each signal to the object's own thread, where heard()
 * emits it. Two counters link the sides: m_sent rises when the thread reads a signal, m_heard when
 * the event loop takes it. While m_heard lags and a grace time is set, the thread counts down to
 * ending the process. blockWatchedSignals() must run before other threads start, or one of them
 * could take a signal by its default action.
 */
#include "common/signalwatcher.h"

#include <QMetaObject>

#ifdef Q_OS_LINUX
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
namespace {

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Monotonic time, so setting the system clock neither shortens nor stretches the grace time.
qint64 nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace
#endif

void SignalWatcher::blockWatchedSignals()
{
#ifdef Q_OS_LINUX
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    const sigset_t set = watchedSignals();
    m_signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_signalFd < 0 || m_stopFd < 0)
        return;
    m_thread = std::thread([this] { run(); });
#endif
}

SignalWatcher::~SignalWatcher()
{
#ifdef Q_OS_LINUX
    if (m_thread.joinable()) {
        const quint64 one = 1;
        // Wakes the thread from poll(). It must be joined before the descriptors are closed,
        // because run() still uses them.
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
#endif
}

void SignalWatcher::endIfUnheard(int graceMs, int exitCode, const QByteArray &line)
{
    // Before the thread may read them: set once, before any signal is heard.
    m_line = line;
    m_exitCode = exitCode;
    // Stored last: the thread uses the line and exit code only once it sees a grace time of 0 or
    // more.
    m_graceMs = graceMs;
}

// In the event loop: the signal is taken.
void SignalWatcher::heard(quint64 number, int signalNumber)
{
    if (number > m_heard)
        m_heard = number;
    emit received(signalNumber);
}

void SignalWatcher::run()
{
#ifdef Q_OS_LINUX
    qint64 sentAtMs = 0;
    for (;;) {
        const int grace = m_graceMs;
        const bool waiting = grace >= 0 && m_heard < m_sent;
        int timeoutMs = -1;
        if (waiting) {
            // With a signal sent at 10000 and a grace of 2000, at 10500 there are 1500 ms left to
            // wait.
            const qint64 left = sentAtMs + grace - nowMs();
            if (left <= 0) {
                // The main thread is stuck: end now rather than when it returns.
                [[maybe_unused]] const ssize_t n = ::write(2, m_line.constData(), m_line.size());
                ::_exit(m_exitCode);
            }
            timeoutMs = int(left);
        }
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // An interrupted poll() starts the round again, with the remaining time worked out afresh.
        if (::poll(fds, 2, timeoutMs) < 0)
            continue;
        if (fds[1].revents)
            return;
        signalfd_siginfo info{};
        while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const quint64 number = ++m_sent;
            // A further signal during the wait does not move the deadline, which counts from the
            // first unheard one.
            if (!waiting)
                sentAtMs = nowMs();
            const int signalNumber = static_cast<int>(info.ssi_signo);
            QMetaObject::invokeMethod(
                this, [this, number, signalNumber] { heard(number, signalNumber); },
                Qt::QueuedConnection);
        }
    }
#endif
}
