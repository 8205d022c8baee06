/*
 * Drives one end of a serial line through a single non-blocking descriptor, m_fd, where -1 means
 * closed. Opening puts the line in raw mode so that binary frames pass unaltered; after that,
 * requests are written whole and answers are gathered with poll() against one deadline per call. A
 * port has to be opened before it can carry data, may be opened again at any time, and closes
 * itself when destroyed.
 */
#include "testport.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

TestPort::~TestPort()
{
    close();
}

bool TestPort::open(const QString &path, QString *error)
{
    close();
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, whose hangup could
    // send the test itself a SIGHUP.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        *error = QStringLiteral("open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        *error = QStringLiteral("tcgetattr: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        *error = QStringLiteral("tcsetattr: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    }
    return true;
}

void TestPort::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TestPort::setBaud(int baud)
{
    speed_t speed;
    switch (baud) {
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 115200:
        speed = B115200;
        break;
    default:
        return false;
    }
    termios tio{};
    return m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0 && ::cfsetispeed(&tio, speed) == 0 &&
           ::cfsetospeed(&tio, speed) == 0 && ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
}

bool TestPort::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor does not block, so a full output queue also ends here as a failure,
        // possibly with part of the bytes already sent.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray TestPort::read(int count, int timeoutMs)
{
    QByteArray received;
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < count && m_fd >= 0) {
        pollfd pfd{m_fd, POLLIN, 0};
        // Each pass waits only for what is left of the deadline, so a trickle of bytes cannot
        // stretch the wait to timeoutMs per byte.
        const int ready = ::poll(&pfd, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[512];
        // Asking for no more than is still missing leaves later bytes queued for the next call, so
        // tests can tell an answer from what follows it.
        const ssize_t n =
            ::read(m_fd, buffer, qMin<qsizetype>(sizeof buffer, count - received.size()));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        received.append(buffer, static_cast<int>(n));
    }
    return received;
}

QByteArray TestPort::transact(const QByteArray &request, int expectedLength, int timeoutMs)
{
    if (!write(request))
        return QByteArray();
    return read(expectedLength, timeoutMs);
}

bool TestPort::waitForHangup(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_fd >= 0) {
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (pfd.revents & (POLLHUP | POLLERR))
            return true;
        // Queued input is read and thrown away; otherwise poll() would return at once on every
        // pass.
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
    return false;
}
