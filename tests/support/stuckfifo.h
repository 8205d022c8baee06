#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// A named pipe that nobody writes to or reads from. An open of it that
// would wait for the other end is let go after `bound` by opening that end
// once, so that a test of code that should never wait fails instead of
// hanging; freed() tells that it had to.
class StuckFifo
{
public:
    StuckFifo(const QString &path, std::chrono::milliseconds bound) : m_path(path)
    {
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (m_made)
            m_watch = std::thread([this, bound] { watch(bound); });
    }
    ~StuckFifo()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_watch.joinable())
            m_watch.join();
    }
    StuckFifo(const StuckFifo &) = delete;
    StuckFifo &operator=(const StuckFifo &) = delete;

    bool made() const { return m_made; }
    bool freed() const { return m_freed; }

private:
    void watch(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, bound, [this] { return m_done; }))
            return;
        m_freed = true;
        const QByteArray name = QFile::encodeName(m_path);
        // Either end may be the one waited for; each open returns at once.
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        if (reader >= 0)
            ::close(reader);
    }

    QString m_path;
    bool m_made = false;
    bool m_freed = false;
    bool m_done = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_watch;
};

} // namespace testsupport
