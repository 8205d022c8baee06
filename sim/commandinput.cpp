/*
 * Reads a descriptor whenever the event loop finds it readable and emits each complete line,
 * decoded as UTF-8 and trimmed. An unfinished line waits in m_pending for the next read.
 */
#include "commandinput.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line longer than this is not a command; it is dropped rather than kept growing.
constexpr int MaxLineLength = 4096;

} // namespace

CommandInput::CommandInput(int fd, QObject *parent) : QObject(parent), m_fd(fd)
{
    struct stat st
    {
    };
    // A descriptor that is not open gets no notifier, and the object stays idle.
    if (::fstat(m_fd, &st) != 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CommandInput::readAvailable);
}

void CommandInput::readAvailable()
{
    char buffer[1024];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        stop();
        return;
    }
    m_pending.append(buffer, static_cast<int>(n));
    int newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        if (m_overlong)
            m_overlong = false;
        else
            emit lineReceived(QString::fromUtf8(line).trimmed());
    }
    // Only the unfinished rest is measured. Four full reads without a newline make 4096 bytes and
    // are kept; a fifth clears them, and the flag discards the remainder up to the next newline.
    if (m_pending.size() > MaxLineLength) {
        m_pending.clear();
        m_overlong = true;
    }
}

void CommandInput::stop()
{
    if (!m_pending.isEmpty() && !m_overlong)
        emit lineReceived(QString::fromUtf8(m_pending).trimmed());
    m_pending.clear();
    if (m_notifier)
        m_notifier->setEnabled(false);
}
