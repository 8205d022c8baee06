#include "serial/portproblem.h"

#include "serial/locktable.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString groupName(gid_t gid)
{
    if (const group *entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

// The process holding an flock on the file, e.g. "pid 812, th5061e-log".
QString lockHolder(const struct stat &st)
{
    const QString pid = LockTable::read().flockHolder(st);
    if (pid.isEmpty())
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll().trimmed());
    return name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                          : QStringLiteral("pid %1, %2").arg(pid, name);
}

void denied(const struct stat &st, PortProblem *problem)
{
    problem->kind = PortProblem::Kind::PermissionDenied;
    problem->group = groupName(st.st_gid);
    problem->groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

PortProblem diagnoseUnix(const QString &device, const QString &fallbackReason)
{
    PortProblem problem;
    problem.device = device;
    const QByteArray path = QFile::encodeName(device);

    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            problem.kind = PortProblem::Kind::NoSuchDevice;
            const QFileInfo info(device);
            if (info.isSymLink())
                problem.linkTarget = info.symLinkTarget();
        } else {
            // EACCES here is a folder on the way that is closed to this user.
            problem.kind = PortProblem::Kind::Other;
            problem.reason = systemReason(error);
        }
        return problem;
    }

    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        denied(st, &problem);
        return problem;
    }

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            denied(st, &problem);
        } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
            // A node with no hardware behind it any more.
            problem.kind = PortProblem::Kind::NoSuchDevice;
            problem.reason = systemReason(error);
        } else if (error == EBUSY) {
            problem.kind = PortProblem::Kind::Busy;
        } else {
            problem.kind = PortProblem::Kind::Other;
            problem.reason = systemReason(error);
        }
        return problem;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (locked) {
        problem.kind = PortProblem::Kind::Busy;
        problem.holder = lockHolder(st);
        return problem;
    }
    if (!terminal) {
        problem.kind = PortProblem::Kind::Other;
        problem.reason = QStringLiteral("not a serial device");
        return problem;
    }
    if (!fallbackReason.isEmpty()) {
        problem.kind = PortProblem::Kind::Other;
        problem.reason = fallbackReason;
    }
    return problem;
}

#endif

// " (COM1 falls back to it: no link /x/ports/COM1)", or nothing: a user
// who meant an adapter sees which link is missing, not just /dev/ttyS0.
QString fallbackNote(const QString &missingLink)
{
    if (missingLink.isEmpty())
        return QString();
    return QStringLiteral(" (%1 falls back to it: no link %2)")
        .arg(QFileInfo(missingLink).fileName(), missingLink);
}

} // namespace

QString PortProblem::message() const
{
    const QString head =
        QStringLiteral("cannot open %1%2: ").arg(device, fallbackNote(missingLink));
    switch (kind) {
    case Kind::None:
        return head + QStringLiteral("it opens now; try again");
    case Kind::NoSuchDevice:
        if (!linkTarget.isEmpty())
            return head + QStringLiteral("no such device (a link to %1, which does not exist)")
                              .arg(linkTarget);
        if (!reason.isEmpty())
            return head + QStringLiteral("no such device (%1)").arg(reason);
        return head + QStringLiteral("no such device");
    case Kind::PermissionDenied:
        if (groupMayOpen)
            return head + QStringLiteral("permission denied; the device belongs to group %1: "
                                         "sudo usermod -aG %1 $USER, then log in again")
                              .arg(group);
        return head + QStringLiteral("permission denied; the device belongs to group %1, which "
                                     "may not open it either: give the group read and write "
                                     "access (a udev rule), then sudo usermod -aG %1 $USER and "
                                     "log in again")
                          .arg(group);
    case Kind::Busy:
        if (!holder.isEmpty())
            return head + QStringLiteral("busy, held by another process (%1)").arg(holder);
        return head + QStringLiteral("busy, held by another process");
    case Kind::Other:
        return head + (reason.isEmpty() ? QStringLiteral("unknown error") : reason);
    }
    return head;
}

PortProblem diagnosePort(const QString &device, const QString &fallbackReason)
{
#ifdef Q_OS_UNIX
    return diagnoseUnix(device, fallbackReason);
#else
    PortProblem problem;
    problem.device = device;
    problem.kind = fallbackReason.isEmpty() ? PortProblem::Kind::None : PortProblem::Kind::Other;
    problem.reason = fallbackReason;
    return problem;
#endif
}
