/*
 * Runs the serial device interface over a TCP socket. open() parses the name, blocks until
 * connected or timed out, and then starts a new session; writes are flushed to the system at once.
 * A disconnect or socket error during a session queues onGone(), which closes the device and emits
 * lost(). m_open and m_session together decide whether a socket event still matters, so m_open has
 * to be cleared before the socket is aborted.
 */
#include "serial/tcpdevice.h"
#include "common/programmessage.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

const char *const Allowed = "allowed: tcp://HOST:PORT, e.g. tcp://192.168.1.20:4001";

// A gateway that stops answering without closing (powered off, cable cut)
// shows as a lost port after some seconds instead of the system's minutes:
// unacknowledged requests fail after 10 s, an idle link is probed after 10 s.
void detectDeadPeers(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // The options below need a live descriptor, so this is called after the connection is up. On
    // other systems keep-alive runs with the system's own timings.
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int userTimeoutMs = 10000;
    const int idleS = 10;
    const int intervalS = 5;
    const int probes = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

// Qt's message with a lower-case start, as the other open errors read.
QString reasonOf(const QTcpSocket *socket)
{
    QString text = socket->errorString();
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace

QString TcpEndpoint::url() const
{
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return QStringLiteral("tcp://%1:%2")
        .arg(ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host)
        .arg(port);
}

TcpDevice::TcpDevice(QObject *parent, int connectTimeoutMs)
    : SerialDevice(parent), m_socket(new QTcpSocket(this)), m_connectTimeoutMs(connectTimeoutMs)
{
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_open)
            emit readyRead();
    });
    // From the event loop, not from inside the socket's own notifier.
    const auto gone = [this](const QString &reason) {
        // While open() is still connecting, m_open is false, so a failed attempt is told by its
        // result alone and not as a loss too.
        if (!m_open)
            return;
        // One loss can raise both errorOccurred and disconnected and so queue two calls; the first
        // onGone() clears m_open and the second returns early.
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
            this, [this, session, reason] { onGone(session, reason); }, Qt::QueuedConnection);
    };
    connect(m_socket, &QTcpSocket::disconnected, this,
            [gone] { gone(QStringLiteral("the gateway closed the connection")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this, gone](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError)
                    gone(QStringLiteral("the gateway closed the connection"));
                else
                    gone(reasonOf(m_socket));
            });
}

TcpDevice::~TcpDevice()
{
    // Closing is no loss the owner needs to hear about.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool TcpDevice::isTcpName(const QString &name)
{
    return name.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

// The first failing check picks the message. error is written without a null test, so callers must
// pass a valid pointer.
std::optional<TcpEndpoint> TcpDevice::parseName(const QString &name, QString *error)
{
    const QUrl url(name, QUrl::StrictMode);
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("%1 %2; %3").arg(quoted(name), why, QLatin1String(Allowed));
        return std::nullopt;
    };
    if (!isTcpName(name))
        return fail(QStringLiteral("is not a tcp:// address"));
    if (!url.isValid())
        return fail(QStringLiteral("is not a valid address"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("names no host"));
    // QUrl gives -1 for an absent port and treats one above 65535 as invalid, so the later cast to
    // quint16 loses nothing.
    if (url.port() < 0)
        return fail(QStringLiteral("names no port"));
    if (url.port() == 0)
        return fail(QStringLiteral("has port 0"));
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("has more than a host and a port"));
    return TcpEndpoint{url.host(), quint16(url.port())};
}

bool TcpDevice::open(const QString &name, int baudRate)
{
    Q_UNUSED(baudRate);
    if (m_open) {
        m_openError = QStringLiteral("already open");
        return false;
    }
    QString error;
    const std::optional<TcpEndpoint> endpoint = parseName(name, &error);
    if (!endpoint) {
        m_openError = error;
        return false;
    }
    m_socket->abort();
    m_socket->connectToHost(endpoint->host, endpoint->port);
    // Blocks the calling thread. With the default of 3000 ms a time-out reads "no connection
    // within 3 s".
    if (!m_socket->waitForConnected(m_connectTimeoutMs)) {
        m_openError = m_socket->error() == QAbstractSocket::SocketTimeoutError
                          ? QStringLiteral("no connection within %1 s")
                                .arg(double(m_connectTimeoutMs) / 1000.0)
                          : reasonOf(m_socket);
        m_socket->abort();
        return false;
    }
    detectDeadPeers(m_socket);
    m_openError.clear();
    // Raised only on success; a loss still queued from the previous connection now carries an
    // older number.
    ++m_session;
    m_open = true;
    return true;
}

void TcpDevice::close()
{
    // Cleared first, because abort() can emit disconnected at once and the handler would then
    // queue a loss for a deliberate close.
    m_open = false;
    m_socket->abort();
}

bool TcpDevice::isOpen() const
{
    // The socket may already be disconnected while its onGone() waits in the event queue; the
    // state test makes write() refuse in that gap.
    return m_open && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool TcpDevice::setBaudRate(int baudRate)
{
    Q_UNUSED(baudRate);
    return true;
}

bool TcpDevice::write(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // Hand the frame to the system now rather than from the event loop.
    m_socket->flush();
    return true;
}

QByteArray TcpDevice::readAll()
{
    // Tests m_open rather than isOpen(), so bytes that arrived before a disconnect can still be
    // read until onGone() runs.
    if (!m_open)
        return QByteArray();
    return m_socket->readAll();
}

void TcpDevice::clearInput()
{
    if (m_open)
        m_socket->readAll();
}

void TcpDevice::clearOutput()
{
    // Bytes given to the system cannot be taken back; nothing waits in Qt's
    // buffer, as every write is flushed at once.
}

void TcpDevice::onGone(quint64 session, const QString &reason)
{
    // If a loss is queued in session 4 and the owner closes and reopens before it runs, m_session
    // is 5 and the new connection is left alone.
    if (session != m_session || !m_open)
        return;
    m_open = false;
    m_socket->abort();
    // Emitted last, with the device already closed, so a handler may call open() straight away.
    emit lost(reason);
}
