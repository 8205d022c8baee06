#include "serial/qserialdevice.h"

#include <QMetaObject>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// Errors after which the port cannot be used any more. A pseudo-terminal
// whose far side closed reports ReadError for ever; a pulled USB adapter
// reports ResourceError.
bool isFatal(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
        return true;
    default:
        return false;
    }
}

// Runs a call on the port with the error handler told that the call's own
// result carries any failure.
class CallGuard
{
public:
    explicit CallGuard(int &depth) : m_depth(depth) { ++m_depth; }
    ~CallGuard() { --m_depth; }
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

private:
    int &m_depth;
};

} // namespace

QSerialDevice::QSerialDevice(QObject *parent) : SerialDevice(parent), m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &SerialDevice::readyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &QSerialDevice::onError);
}

QSerialDevice::~QSerialDevice()
{
    // Closing is no loss the owner needs to hear about.
    disconnect(m_port, nullptr, this, nullptr);
    m_port->close();
}

bool QSerialDevice::open(const QString &name, int baudRate)
{
    if (m_port->isOpen()) {
        m_openError = QStringLiteral("already open");
        return false;
    }
    if (name.isEmpty()) {
        m_openError = QStringLiteral("no device name");
        return false;
    }
    const CallGuard guard(m_callDepth);
    m_port->setPortName(name);
    if (!m_port->setBaudRate(baudRate) || !m_port->setDataBits(QSerialPort::Data8) ||
        !m_port->setParity(QSerialPort::NoParity) || !m_port->setStopBits(QSerialPort::OneStop) ||
        !m_port->setFlowControl(QSerialPort::NoFlowControl)) {
        m_openError = m_port->errorString();
        return false;
    }
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_openError = m_port->errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // QSerialPort's exclusive mode does not hold against root, and its lock
    // file is named after the path, so two links to one device would both
    // open. A lock on the device itself closes both gaps.
    if (::flock(static_cast<int>(m_port->handle()), LOCK_EX | LOCK_NB) != 0) {
        m_openError = QStringLiteral("busy, locked by another process");
        m_port->close();
        return false;
    }
#endif
    m_openError.clear();
    ++m_session;
    m_losing = false;
    m_open = true;
#ifdef Q_OS_UNIX
    m_fd = static_cast<int>(m_port->handle());
#endif
    m_queued = false;
    return true;
}

void QSerialDevice::close()
{
    const CallGuard guard(m_callDepth);
    m_losing = false;
    m_pending.clear();
    m_open = false;
    m_fd = -1;
    m_port->close();
}

bool QSerialDevice::isOpen() const
{
    return m_open && !m_losing;
}

bool QSerialDevice::setBaudRate(int baudRate)
{
    const CallGuard guard(m_callDepth);
    return m_port->setBaudRate(baudRate);
}

bool QSerialDevice::write(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    const CallGuard guard(m_callDepth);
    QByteArray rest = bytes;
#ifdef Q_OS_UNIX
    // Nothing queued before them: the bytes go straight to the descriptor
    // (non-blocking, as QSerialPort opens it), without QSerialPort's buffer
    // and the write notifier it would switch on and off again.
    if (m_queued && m_port->bytesToWrite() == 0)
        m_queued = false;
    if (!m_queued && !bytes.isEmpty()) {
        ssize_t written = -1;
        do {
            written = ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        } while (written < 0 && errno == EINTR);
        if (written == bytes.size())
            return true;
        // What the device did not take, and any error, go through
        // QSerialPort, which queues the rest and reports failures.
        if (written > 0)
            rest = bytes.mid(written);
    }
#endif
    if (!rest.isEmpty())
        m_queued = true;
    if (m_port->write(rest) != rest.size())
        return false;
    // QSerialPort only queues the bytes for its write notifier, which runs
    // after the window's repaint; hand them to the line now.
    m_port->flush();
    return true;
}

QByteArray QSerialDevice::readAll()
{
    if (!isOpen())
        return QByteArray();
    if (m_post)
        return std::exchange(m_pending, QByteArray());
    return m_port->readAll();
}

void QSerialDevice::setOwnLoop(std::function<void(std::function<void()>)> post)
{
    m_post = std::move(post);
}

int QSerialDevice::descriptor() const
{
#ifdef Q_OS_UNIX
    return isOpen() ? m_fd : -1;
#else
    return isOpen() ? static_cast<int>(m_port->handle()) : -1;
#endif
}

void QSerialDevice::readDescriptor(bool hangUp, bool signalReady)
{
#ifdef Q_OS_UNIX
    if (!isOpen())
        return;
    const int fd = m_fd;
    const int before = int(m_pending.size());
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            m_pending.append(buffer, qsizetype(got));
            // Less than asked for: the port is empty now, and what comes
            // later wakes the loop again; asking once more would cost a
            // system call a reply.
            if (got < ssize_t(sizeof buffer))
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // A raw port (VMIN 0, VTIME 0) reads 0 when it is empty.
        if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // A hang-up that leaves nothing to read would wake the loop for ever.
            if (hangUp && m_pending.size() == before)
                loseLine(qt_error_string(EIO));
            break;
        }
        // As QSerialPort reports it: a pseudo-terminal whose far side closed
        // reads EIO, so does a pulled adapter.
        loseLine(qt_error_string(errno));
        break;
    }
    if (signalReady && m_pending.size() > before)
        emit readyRead();
#else
    Q_UNUSED(hangUp);
    Q_UNUSED(signalReady);
#endif
}

void QSerialDevice::loseLine(const QString &reason)
{
    if (m_losing)
        return;
    m_losing = true;
    const quint64 session = m_session;
    m_post([this, session, reason] { dropLine(session, reason); });
}

void QSerialDevice::clearInput()
{
    if (!isOpen())
        return;
    const CallGuard guard(m_callDepth);
    m_pending.clear();
    m_port->clear(QSerialPort::Input);
}

void QSerialDevice::clearOutput()
{
    if (!isOpen())
        return;
    const CallGuard guard(m_callDepth);
    m_port->clear(QSerialPort::Output);
}

void QSerialDevice::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::NotOpenError || !m_port->isOpen() ||
        m_losing)
        return;
    const QString reason = m_port->errorString();
    if (isFatal(error)) {
        // Close from the event loop, not from inside QSerialPort's own
        // notifier; until then further errors are ignored and isOpen() is
        // false, so nothing is read or written any more.
        if (m_post) {
            loseLine(reason);
            return;
        }
        m_losing = true;
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
            this, [this, session, reason] { dropLine(session, reason); }, Qt::QueuedConnection);
        return;
    }
    if (m_callDepth == 0)
        emit lineError(reason);
}

void QSerialDevice::dropLine(quint64 session, const QString &reason)
{
    // The owner closed (and perhaps reopened) the port in the meantime.
    if (session != m_session || !m_losing)
        return;
    m_losing = false;
    m_open = false;
    m_fd = -1;
    m_port->close();
    emit lost(reason);
}
