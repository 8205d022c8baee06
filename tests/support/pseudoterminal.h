#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>

// Shared by the tests that put a real serial device on a pseudo-terminal.
namespace testsupport {

// A pseudo-terminal pair made by the test. The slave side stands in for the
// instrument's serial port; the test talks to it through the master side.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[4096] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            m_master = m_slave = -1;
            return;
        }
        m_slaveName = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_reader = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, m_reader.get(), [this] {
            char chunk[256];
            ssize_t n = 0;
            while ((n = ::read(m_master, chunk, sizeof chunk)) > 0) {
                m_received.append(chunk, static_cast<int>(n));
                if (onBytes)
                    onBytes(QByteArray(chunk, static_cast<int>(n)));
            }
        });
    }
    ~PseudoTerminal()
    {
        closeMaster();
        closeSlave();
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slaveName() const { return m_slaveName; }
    // The test's own descriptor of the slave, for reading its line settings.
    int slave() const { return m_slave; }

    bool send(const QByteArray &bytes)
    {
        return ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }
    // Called with each chunk the slave side writes, for a scripted peer.
    std::function<void(const QByteArray &)> onBytes;

    // Raw line settings on the slave, as a serial port has them, so that bytes
    // queued before anyone opens it are neither echoed nor edited.
    bool makeSlaveRaw()
    {
        termios t{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        return ::tcsetattr(m_slave, TCSANOW, &t) == 0;
    }
    // Bytes waiting in the slave's input queue, unread by anyone; -1 when the
    // test no longer holds the slave.
    int slaveQueued() const
    {
        int queued = 0;
        return m_slave >= 0 && ::ioctl(m_slave, FIONREAD, &queued) == 0 ? queued : -1;
    }

    // Reads what the slave side has written, without the event loop.
    QByteArray readNow()
    {
        char chunk[256];
        ssize_t n = 0;
        while ((n = ::read(m_master, chunk, sizeof chunk)) > 0)
            m_received.append(chunk, static_cast<int>(n));
        return m_received;
    }

    // Everything the slave side has written so far.
    QByteArray received() const { return m_received; }

    void closeMaster()
    {
        m_reader.reset();
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void closeSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    std::unique_ptr<QSocketNotifier> m_reader;
    QByteArray m_received;
};

inline qint64 processCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The settings folder of the tool with ports/ and, optionally, links in it.
class SettingsDir
{
public:
    SettingsDir() { m_ok = m_dir.isValid() && QDir(m_dir.path()).mkdir(QStringLiteral("ports")); }
    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.path(); }
    QString portPath(int port) const
    {
        return m_dir.filePath(QStringLiteral("ports/COM%1").arg(port));
    }
    bool link(int port, const QString &target) const { return QFile::link(target, portPath(port)); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace testsupport
