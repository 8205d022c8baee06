/*
 * Creates, replaces and removes the symbolic links that stand for numbered ports, and words the
 * outcome as one line of text. assign() and remove() first open the ports folder, then look at
 * what holds the link's place, and only then change it, working relative to that one descriptor so
 * that a folder renamed in the meantime cannot redirect the change. A PortLinkResult travels
 * through these steps: the helpers fill in a status, and a result that is not ok() goes back to
 * the caller. Between calls nothing is kept but the settings folder's path.
 */
#include "serial/portlinks.h"

#include "serial/portnames.h"
#include "serial/systemtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// Takes the result by value, so the port, link path and target already filled in survive into the
// failure.
PortLinkResult failed(PortLinkResult r, const QString &reason)
{
    r.status = PortLinkResult::Status::Failed;
    r.reason = reason;
    return r;
}

#ifdef Q_OS_UNIX

// A symbolic link would come out as Other here, so both callers deal with links before they ask.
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

// Closes a descriptor when it goes.
class Descriptor
{
public:
    // Takes ownership of fd. A negative value is allowed and means there is nothing to close, so
    // openFolder()'s result can go straight in.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by the second time it could belong to another
    // file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Occupied when name in the folder holds something other than a link; Done
// otherwise (a link, or nothing). exists tells which of the two.
PortLinkResult inspectAt(int folder, const QByteArray &name, const QString &path, int port,
                         bool *exists)
{
    PortLinkResult r;
    r.port = port;
    r.linkPath = path;
    *exists = false;
    struct stat st
    {
    };
    // Looks at the link itself, not at what it points to. A dangling link therefore counts as a
    // link, and a link to a folder is not mistaken for a folder.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // Nothing there is a good outcome: Done, with *exists false. Other errors leave *exists
        // false too, so callers must check ok() before they rely on it.
        return error == ENOENT ? r : failed(r, systemtext::reason(error));
    }
    *exists = true;
    if (!S_ISLNK(st.st_mode)) {
        r.status = PortLinkResult::Status::Occupied;
        r.occupant = occupantOf(st.st_mode);
    }
    return r;
}

// The ports folder, never through a symbolic link: a descriptor, or -1 with
// *r saying why. Missing, it is made when create is set; otherwise -1 is
// returned with *r still ok().
int openFolder(const QString &folder, bool create, PortLinkResult *r)
{
    const QByteArray path = QFile::encodeName(folder);
    // Puts the folder in linkPath in place of the link, because the folder is what stands in the
    // way; message() relies on this to choose its words.
    const auto refuse = [&](PortLinkResult::Occupant occupant) {
        r->status = PortLinkResult::Status::Occupied;
        r->linkPath = folder;
        r->occupant = occupant;
        r->target.clear();
        return -1;
    };
    const auto fail = [&](const QString &reason) {
        r->linkPath = folder;
        r->target.clear();
        *r = failed(*r, reason);
        return -1;
    };
    // Runs at most twice: if the first open finds no folder, it is made and opened again. Should
    // it be missing once more, made is true and the loop ends in a failure instead of going round
    // for ever.
    for (bool made = false;; made = true) {
        // O_NOFOLLOW guards only the last part of the path; links further up, such as a linked
        // home folder, are still followed.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        // Kept because lstat() below may overwrite errno, and line by line the open's own reason
        // is the one to report for a real folder that refuses to open.
        const int error = errno;
        struct stat st
        {
        };
        if (::lstat(path.constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return refuse(PortLinkResult::Occupant::SymbolicLink);
            if (!S_ISDIR(st.st_mode))
                return refuse(occupantOf(st.st_mode));
            return fail(systemtext::reason(error));
        }
        if (errno != ENOENT)
            return fail(systemtext::reason(errno));
        // *r is left as it was, so remove() can return it as Done with nothing changed.
        if (!create)
            return -1;
        // mkpath() also makes missing parents, so the settings folder itself need not exist yet.
        if (made || !QDir().mkpath(folder))
            return fail(QStringLiteral("the folder cannot be created"));
    }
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
    case Occupant::SymbolicLink:
        return QStringLiteral("a symbolic link");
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
        // Done covers three outcomes. A target means an assignment, since remove() never sets one;
        // without a target, changed tells a removed link from one that was not there.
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
    // The last part of linkPath tells the two apart: for port 3 the link's path ends in COM3, the
    // folder's in ports.
    case Status::Occupied:
        // The ports folder's own place, or the link's.
        if (QFileInfo(linkPath).fileName() != com && occupant == Occupant::SymbolicLink)
            return QStringLiteral("%1: %2 is a symbolic link; port links are never made or "
                                  "removed through a link; left alone")
                .arg(com, linkPath);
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

// Asks PortNames, so the path reported here is the one deviceFor() looks up when the port is
// opened.
QString PortLinks::linkPath(int port) const
{
    return PortNames(m_settingsDir).linkPath(port);
}

QString PortLinks::portsFolder() const
{
    // Must stay the folder that PortNames::linkPath() builds on: the changes are made in this
    // folder, while linkPath() only supplies the path that results report.
    return QDir(m_settingsDir).absoluteFilePath(QStringLiteral("ports"));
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
    // An empty target has to be refused, as message() would read a Done result without one as a
    // removal.
    if (target.isEmpty())
        return failed(r, QStringLiteral("no device given"));
#ifdef Q_OS_UNIX
    // Stays open until the function returns, and is closed on every way out.
    const Descriptor folder(openFolder(portsFolder(), true, &r));
    if (folder.get() < 0)
        return r;
    const QByteArray name = QFile::encodeName(QStringLiteral("COM%1").arg(port));
    bool exists = false;
    // Whether a link exists does not matter here, because the rename below works both with and
    // without an old one.
    PortLinkResult current = inspectAt(folder.get(), name, r.linkPath, port, &exists);
    if (!current.ok())
        return current;

    // A new link beside the old one, then rename(2) over it: the port never
    // has no link, and only this one link changes.
    const QByteArray targetBytes = QFile::encodeName(target);
    QByteArray temporary;
    bool made = false;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
        // For port 3, process 812 and the random number 31 the name is .COM3.812.0000001f.tmp. It
        // lies in the same folder as the link, so the rename never crosses file systems.
        temporary = QFile::encodeName(
            QStringLiteral(".COM%1.%2.%3.tmp")
                .arg(port)
                .arg(::getpid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (::symlinkat(targetBytes.constData(), folder.get(), temporary.constData()) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            // Only a taken name is worth another try with a new number; other errors, such as a
            // folder closed to writing, end the attempt with no temporary link left to remove.
            return failed(r, systemtext::reason(errno));
        }
    }
    if (!made)
        return failed(r, QStringLiteral("no free temporary name in the folder"));
    // Something may have taken the link's place since it was looked at.
    current = inspectAt(folder.get(), name, r.linkPath, port, &exists);
    // renameat() replaces an old link itself, not its target, but it would replace a regular file
    // just as readily, so it is reached only if the second look found a link or nothing.
    if (!current.ok() ||
        ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        // Saved before unlinkat() can change it. The temporary link is removed whether the second
        // look or the rename failed.
        const int error = errno;
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return current.ok() ? failed(r, systemtext::reason(error)) : current;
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
    // The folder is not created just to remove something from it. If it is missing, r is still
    // Done and the return below reports nothing to remove.
    const Descriptor folder(openFolder(portsFolder(), false, &r));
    if (folder.get() < 0)
        return r;
    const QByteArray name = QFile::encodeName(QStringLiteral("COM%1").arg(port));
    bool exists = false;
    const PortLinkResult current = inspectAt(folder.get(), name, r.linkPath, port, &exists);
    if (!current.ok())
        return current;
    if (!exists)
        return r;
    // Removes the link and leaves the device it names alone; with no flags given, unlinkat() does
    // not remove a folder.
    if (::unlinkat(folder.get(), name.constData(), 0) != 0) {
        // Gone since it was looked at: nothing left to remove.
        const int error = errno;
        return error == ENOENT ? r : failed(r, systemtext::reason(error));
    }
    r.changed = true;
    return r;
#else
    return failed(r, QStringLiteral("port links are for POSIX systems only"));
#endif
}
