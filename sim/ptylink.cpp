/*
 * Opens a pseudo-terminal pair, sets it up as a raw line and publishes the slave under an optional
 * symbolic link. open() first closes what an earlier call left, then works in steps, each of which
 * undoes everything through close() when it fails. The link comes last, so it leads to a pair that
 * is ready for use. m_slaveName ties link and pair together: removeLink() compares against it, and
 * close() clears it only afterwards.
 */
#include "ptylink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to be called before close() or any other call that may change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marks the descriptor as closed, so that a second close() cannot hit an unrelated file that
    // has since been given the same number.
    fd = -1;
}

struct Rate
{
    speed_t code;
    int baud;
};

// The B constants are codes that need not equal the speed in baud, hence the table. Its ascending
// order is also the order settableRates() returns.
constexpr Rate Rates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

} // namespace

PtyLink::PtyLink(QString linkPath) : m_linkPath(std::move(linkPath)) {}

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(QString *error)
{
    close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    char name[128] = {};
    // The slave cannot be opened until the master has been unlocked, so these calls come before
    // open() below.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        *error = systemError("preparing the pseudo-terminal");
        close();
        return false;
    }
    m_slaveName = QString::fromLocal8Bit(name);
    // O_NOCTTY keeps the terminal from becoming the simulator's controlling terminal.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        *error = systemError("opening the slave side");
        close();
        return false;
    }
    // No echo, no line discipline: bytes pass as they are, as on a serial line.
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0) {
        *error = systemError("tcgetattr");
        close();
        return false;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables receiving. With VMIN 1 and VTIME 0
    // a blocking read returns as soon as one byte is there.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        *error = systemError("tcsetattr");
        close();
        return false;
    }
    // The present flags are fetched first so that O_NONBLOCK is added to them rather than
    // replacing them. Reading an idle master then returns at once instead of stalling the caller.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = systemError("fcntl");
        close();
        return false;
    }
    if (!m_linkPath.isEmpty() && !makeLink(error)) {
        close();
        return false;
    }
    return true;
}

void PtyLink::close()
{
    removeLink();
    closeFd(m_slave);
    closeFd(m_master);
    m_slaveName.clear();
}

bool PtyLink::makeLink(QString *error)
{
    const QFileInfo info(m_linkPath);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    const QByteArray path = QFile::encodeName(m_linkPath);
    struct stat st
    {
    };
    // lstat() looks at the link itself, where stat() would follow it and report the terminal
    // behind it. A path that does not exist yet fails the call and passes.
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it")
                     .arg(m_linkPath);
        return false;
    }
    // Made beside the link and renamed over it, so the path never points nowhere
    // and a stale link is replaced in one step.
    const QByteArray temporary = path + ".sim-" + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    // symlink() fails on an existing name, so a leftover is unlinked first. The process id in the
    // name keeps simulators running at the same time apart.
    if (::symlink(QFile::encodeName(m_slaveName).constData(), temporary.constData()) != 0) {
        *error = systemError("symlink");
        return false;
    }
    if (::rename(temporary.constData(), path.constData()) != 0) {
        *error = systemError("rename");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void PtyLink::removeLink()
{
    // An empty slave name means that no pair is open, so there is no link of ours to remove.
    if (m_linkPath.isEmpty() || m_slaveName.isEmpty())
        return;
    // Another simulator may have taken the link over since; leave it to that one.
    const QByteArray path = QFile::encodeName(m_linkPath);
    char target[512] = {};
    // readlink() adds no terminator, so the text is cut by the returned length n. A failure gives
    // -1 and leaves the path alone.
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n > 0 && QFile::decodeName(QByteArray(target, static_cast<int>(n))) == m_slaveName)
        ::unlink(path.constData());
}

int PtyLink::lineBaud() const
{
    // Both sides share one set of line settings, so the tool's speed shows
    // on the simulator's own descriptor of the slave.
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
        return 0;
    speed_t speed = ::cfgetispeed(&tio);
    if (speed == B0) // input speed 0 means "as the output"
        speed = ::cfgetospeed(&tio);
    for (const Rate &rate : Rates)
        if (rate.code == speed)
            return rate.baud;
    // A speed missing from the table reads as 0, just like a closed pair.
    return 0;
}

QList<int> PtyLink::settableRates()
{
    QList<int> rates;
    for (const Rate &rate : Rates)
        rates.append(rate.baud);
    return rates;
}
