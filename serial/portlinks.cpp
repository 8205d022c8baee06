#include "serial/portlinks.h"

#include "serial/portnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

PortLinkResult outOfRange(int port)
{
    PortLinkResult r;
    r.status = PortLinkResult::Status::PortOutOfRange;
    r.port = port;
    return r;
}

PortLinkResult failed(PortLinkResult r, const QString &reason)
{
    r.status = PortLinkResult::Status::Failed;
    r.reason = reason;
    return r;
}

#ifdef Q_OS_UNIX

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

PortLinkResult::Occupant occupantOf(mode_t mode)
{
    using Occupant = PortLinkResult::Occupant;
    if (S_ISDIR(mode))
        return Occupant::Folder;
    if (S_ISREG(mode))
        return Occupant::RegularFile;
    if (S_ISCHR(mode))
        return Occupant::CharacterDevice;
    if (S_ISBLK(mode))
        return Occupant::BlockDevice;
    if (S_ISFIFO(mode))
        return Occupant::NamedPipe;
    if (S_ISSOCK(mode))
        return Occupant::Socket;
    return Occupant::Other;
}

// Occupied when path holds something other than a link; Done otherwise
// (a link, or nothing). exists tells which of the two.
PortLinkResult inspect(const QString &path, int port, bool *exists)
{
    PortLinkResult r;
    r.port = port;
    r.linkPath = path;
    *exists = false;
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        return error == ENOENT ? r : failed(r, systemReason(error));
    }
    *exists = true;
    if (!S_ISLNK(st.st_mode)) {
        r.status = PortLinkResult::Status::Occupied;
        r.occupant = occupantOf(st.st_mode);
    }
    return r;
}

#endif

} // namespace

QString PortLinkResult::occupantName() const
{
    switch (occupant) {
    case Occupant::None:
        return QString();
    case Occupant::Folder:
        return QStringLiteral("a folder");
    case Occupant::RegularFile:
        return QStringLiteral("a regular file");
    case Occupant::CharacterDevice:
        return QStringLiteral("a character device");
    case Occupant::BlockDevice:
        return QStringLiteral("a block device");
    case Occupant::NamedPipe:
        return QStringLiteral("a named pipe");
    case Occupant::Socket:
        return QStringLiteral("a socket");
    case Occupant::LinkToNoFolder:
        return QStringLiteral("a link that leads to no folder");
    case Occupant::Other:
        break;
    }
    return QStringLiteral("something");
}

QString PortLinkResult::message() const
{
    const QString com = QStringLiteral("COM%1").arg(port);
    switch (status) {
    case Status::Done:
        if (!target.isEmpty())
            return QStringLiteral("%1: %2 now points to %3").arg(com, linkPath, target);
        if (changed)
            return QStringLiteral("%1: removed %2").arg(com, linkPath);
        return QStringLiteral("%1: no link at %2; nothing to remove").arg(com, linkPath);
    case Status::PortOutOfRange:
        return QStringLiteral("port %1 is out of range: a link can be made for COM%2 to COM%3")
            .arg(port)
            .arg(PortCatalog::FirstPort)
            .arg(PortCatalog::LastPort);
    case Status::Occupied:
        // The ports folder's own place, or the link's.
        if (QFileInfo(linkPath).fileName() != com)
            return QStringLiteral("%1: %2 is %3, not a folder for port links; left alone")
                .arg(com, linkPath, occupantName());
        return QStringLiteral("%1: %2 is %3, not a link; left alone")
            .arg(com, linkPath, occupantName());
    case Status::Failed:
        return QStringLiteral("%1: cannot change %2: %3").arg(com, linkPath, reason);
    }
    return com;
}

PortLinks::PortLinks(QString settingsDir) : m_settingsDir(std::move(settingsDir)) {}

QString PortLinks::linkPath(int port) const
{
    return PortNames(m_settingsDir).linkPath(port);
}

PortLinkResult PortLinks::assign(int port, const PortCatalog::Device &device) const
{
    return assign(port, device.stableName());
}

PortLinkResult PortLinks::assign(int port, const QString &target) const
{
    if (port < PortCatalog::FirstPort || port > PortCatalog::LastPort)
        return outOfRange(port);
    PortLinkResult r;
    r.port = port;
    r.linkPath = linkPath(port);
    r.target = target;
    if (target.isEmpty())
        return failed(r, QStringLiteral("no device given"));
#ifdef Q_OS_UNIX
    const QString folder = QDir(m_settingsDir).absoluteFilePath(QStringLiteral("ports"));
    bool exists = false;
    const PortLinkResult where = inspect(folder, port, &exists);
    if (where.status == PortLinkResult::Status::Failed)
        return where;
    // A link to a folder is fine; anything else in the folder's place is not.
    if (exists && !QFileInfo(folder).isDir()) {
        r.status = PortLinkResult::Status::Occupied;
        r.linkPath = folder;
        r.occupant = where.occupant == PortLinkResult::Occupant::None
                         ? PortLinkResult::Occupant::LinkToNoFolder
                         : where.occupant;
        r.target.clear();
        return r;
    }
    if (!exists && !QDir().mkpath(folder)) {
        r.linkPath = folder;
        r.target.clear();
        return failed(r, QStringLiteral("the folder cannot be created"));
    }

    PortLinkResult current = inspect(r.linkPath, port, &exists);
    if (!current.ok())
        return current;

    // A new link beside the old one, then rename(2) over it: the port never
    // has no link, and only this one link changes.
    const QByteArray targetBytes = QFile::encodeName(target);
    QByteArray temporary;
    bool made = false;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
        temporary = QFile::encodeName(
            QStringLiteral("%1/.COM%2.%3.%4.tmp")
                .arg(folder)
                .arg(port)
                .arg(::getpid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (::symlink(targetBytes.constData(), temporary.constData()) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return failed(r, systemReason(errno));
        }
    }
    if (!made)
        return failed(r, QStringLiteral("no free temporary name in the folder"));
    // Something may have taken the link's place since it was looked at.
    current = inspect(r.linkPath, port, &exists);
    if (!current.ok() ||
        ::rename(temporary.constData(), QFile::encodeName(r.linkPath).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return current.ok() ? failed(r, systemReason(error)) : current;
    }
    r.changed = true;
    return r;
#else
    return failed(r, QStringLiteral("port links are for POSIX systems only"));
#endif
}

PortLinkResult PortLinks::remove(int port) const
{
    if (port < 1)
        return outOfRange(port);
    PortLinkResult r;
    r.port = port;
    r.linkPath = linkPath(port);
#ifdef Q_OS_UNIX
    bool exists = false;
    const PortLinkResult current = inspect(r.linkPath, port, &exists);
    if (!current.ok())
        return current;
    if (!exists)
        return r;
    if (::unlink(QFile::encodeName(r.linkPath).constData()) != 0) {
        // Gone since it was looked at: nothing left to remove.
        const int error = errno;
        return error == ENOENT ? r : failed(r, systemReason(error));
    }
    r.changed = true;
    return r;
#else
    return failed(r, QStringLiteral("port links are for POSIX systems only"));
#endif
}
