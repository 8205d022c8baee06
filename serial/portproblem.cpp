/*
 * Finds out why a device would not open by probing it again, and words the answer for the user. On
 * Unix the probe goes from stat() through access and opening to the lock and the terminal test,
 * and the first step that finds something decides the kind. The kind in turn decides which other
 * fields of the PortProblem carry meaning, and message() reads them accordingly. Because this is a
 * fresh look, a cause that has gone since the failed open is no longer found; the reason given by
 * the caller, if there is one, is then reported instead.
 */
#include "serial/portproblem.h"

#include "serial/locktable.h"
#include "serial/systemtext.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX

// The process holding an flock on the file, e.g. "pid 812, th5061e-log".
QString lockHolder(const struct stat &st)
{
    // Empty when no holder can be told; the caller then still reports the port as busy, only
    // without a name.
    const QString pid = LockTable::read().flockHolder(st);
    if (pid.isEmpty())
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    // The process may have ended by now, or the system may have no /proc; the pid alone is then
    // given. Trimming takes off the newline that ends the file.
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll().trimmed());
    return name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                          : QStringLiteral("pid %1, %2").arg(pid, name);
}

QString userName(uid_t uid)
{
    // The entry lies in storage that a later lookup may overwrite, so the name is copied at once.
    // A user id without an entry is shown as its number.
    if (const passwd *entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

void denied(const struct stat &st, PortProblem *problem)
{
    problem->kind = PortProblem::Kind::PermissionDenied;
    problem->owner = userName(st.st_uid);
    problem->group = systemtext::groupName(st.st_gid);
    // Both bits are needed, as a serial port is opened for reading and writing: 0660 passes, 0640
    // does not.
    problem->groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 020660, a
    // character device, becomes 0660.
    problem->mode = int(st.st_mode & 07777);
    // Joining root's group is never the fix, and a root-owned device whose
    // group may not open it opens for root alone.
    problem->rootOnly = st.st_gid == 0 || (st.st_uid == 0 && !problem->groupMayOpen);
    problem->ownedByRoot = st.st_uid == 0;
}

// Has no case for a symbolic link, because the mode comes from stat(), which follows links. A
// character device gets here only after isatty() has said no.
PortProblem::Thing thingOf(mode_t mode)
{
    using Thing = PortProblem::Thing;
    if (S_ISREG(mode))
        return Thing::RegularFile;
    if (S_ISDIR(mode))
        return Thing::Folder;
    if (S_ISFIFO(mode))
        return Thing::NamedPipe;
    if (S_ISSOCK(mode))
        return Thing::Socket;
    if (S_ISBLK(mode))
        return Thing::BlockDevice;
    if (S_ISCHR(mode))
        return Thing::OtherCharacterDevice;
    return Thing::Other;
}

void notSerial(const struct stat &st, PortProblem *problem)
{
    problem->kind = PortProblem::Kind::NotSerialDevice;
    problem->what = thingOf(st.st_mode);
}

PortProblem diagnoseUnix(const QString &device, const QString &fallbackReason)
{
    PortProblem problem;
    problem.device = device;
    const QByteArray path = QFile::encodeName(device);

    struct stat st
    {
    };
    // Follows links, so for a ports/COMn link the owner, group and mode below are those of the
    // device it names, and a dangling link fails here with ENOENT.
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            problem.kind = PortProblem::Kind::NoSuchDevice;
            // isSymLink() looks at the path itself, which tells a link to nothing from a name that
            // does not exist at all.
            const QFileInfo info(device);
            if (info.isSymLink())
                problem.linkTarget = info.symLinkTarget();
        } else {
            // EACCES here is a folder on the way that is closed to this user.
            problem.kind = PortProblem::Kind::Other;
            problem.reason = systemtext::reason(error);
        }
        return problem;
    }

    // A folder fails to open with its own words; what it is says more.
    if (S_ISDIR(st.st_mode)) {
        notSerial(st, &problem);
        return problem;
    }
    // access() judges by the real user id and open() by the effective one, so this does not settle
    // the matter alone. Failures other than EACCES are left for the open below to report.
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        denied(st, &problem);
        return problem;
    }

    // O_NOCTTY keeps the port from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            denied(st, &problem);
        } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
            // A node with no hardware behind it any more.
            problem.kind = PortProblem::Kind::NoSuchDevice;
            problem.reason = systemtext::reason(error);
        } else if (error == EBUSY) {
            // The holder stays empty: the device refused the open itself, so no flock was tried
            // whose owner could be looked up.
            problem.kind = PortProblem::Kind::Busy;
        } else {
            problem.kind = PortProblem::Kind::Other;
            problem.reason = systemtext::reason(error);
        }
        return problem;
    }
    // Only EWOULDBLOCK means that somebody else holds the lock; a file that cannot be locked at
    // all goes on to the terminal test. If the lock is obtained, closing the descriptor gives it
    // up again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    // Tested before the terminal check, so a locked file that is no terminal is reported as busy.
    if (locked) {
        problem.kind = PortProblem::Kind::Busy;
        problem.holder = lockHolder(st);
        return problem;
    }
    if (!terminal) {
        notSerial(st, &problem);
        return problem;
    }
    // The probe found nothing wrong. Without a reason from the caller the kind stays None, which
    // message() words as a port that opens now.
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
        // linkTarget comes from a failed stat() and reason from a failed open(), so at most one of
        // them is set by the probe.
        if (!linkTarget.isEmpty())
            return head + QStringLiteral("no such device (a link to %1, which does not exist)")
                              .arg(linkTarget);
        if (!reason.isEmpty())
            return head + QStringLiteral("no such device (%1)").arg(reason);
        return head + QStringLiteral("no such device");
    case Kind::PermissionDenied:
        // Must come before groupMayOpen: a device of group root with mode 0660 sets both, and the
        // other order would advise the user to join root's group.
        if (rootOnly)
            return head +
                   QStringLiteral("permission denied; only %1 may open it (owner %2, group %3, "
                                  "mode %4), and joining a group alone will not help: let users "
                                  "in with a udev rule, TAG+=\"uaccess\" as the package's "
                                  "70-th5061e-serial.rules has for common USB adapters, or "
                                  "GROUP=\"dialout\", MODE=\"0660\" and then sudo usermod "
                                  "-aG dialout $USER and log in again")
                       .arg(ownedByRoot ? QStringLiteral("root")
                                        : QStringLiteral("its owner and root"),
                            owner, group, modeText());
        if (groupMayOpen)
            return head + QStringLiteral("permission denied; the device belongs to group %1: "
                                         "sudo usermod -aG %1 $USER, then log in again")
                              .arg(group);
        // Left for a device whose owner and group are both not root and whose group lacks read or
        // write access, such as mode 0600.
        return head + QStringLiteral("permission denied; the device belongs to group %1, which "
                                     "may not open it either: give the group read and write "
                                     "access (a udev rule), then sudo usermod -aG %1 $USER and "
                                     "log in again")
                          .arg(group);
    case Kind::Busy:
        if (!holder.isEmpty())
            return head + QStringLiteral("busy, held by another process (%1)").arg(holder);
        return head + QStringLiteral("busy, held by another process");
    case Kind::NotSerialDevice:
        return head + QStringLiteral("not a serial device (%1)").arg(whatText());
    case Kind::Other:
        return head + (reason.isEmpty() ? QStringLiteral("unknown error") : reason);
    }
    return head;
}

QString PortProblem::modeText() const
{
    // At least four octal digits, padded with zeros: 384 gives 0600, and 0 gives 0000.
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

QString PortProblem::whatText() const
{
    switch (what) {
    case Thing::RegularFile:
        return QStringLiteral("a regular file");
    case Thing::Folder:
        return QStringLiteral("a folder");
    case Thing::NamedPipe:
        return QStringLiteral("a named pipe");
    case Thing::Socket:
        return QStringLiteral("a socket");
    case Thing::BlockDevice:
        return QStringLiteral("a block device");
    case Thing::OtherCharacterDevice:
        return QStringLiteral("a device that is not a terminal");
    case Thing::Other:
        break;
    }
    // Other is also the initial value of what, so this wording appears as well when no type was
    // ever filled in.
    return QStringLiteral("not a device");
}

PortProblem diagnosePort(const QString &device, const QString &fallbackReason)
{
#ifdef Q_OS_UNIX
    return diagnoseUnix(device, fallbackReason);
#else
    PortProblem problem;
    problem.device = device;
    // Without the Unix calls the device is not probed: the caller's reason is passed on as it is,
    // and an empty one gives None.
    problem.kind = fallbackReason.isEmpty() ? PortProblem::Kind::None : PortProblem::Kind::Other;
    problem.reason = fallbackReason;
    return problem;
#endif
}
