/*
 * Classifies what a path points at and opens regular files for reading without blocking on
 * anything else. The kind found by stat is turned into wording by kindText() and refusal(), which
 * openForReading() puts into its error message. On Unix the check runs twice, first on the path
 * and then on the open descriptor, because the path can be replaced in between.
 */
#include "readings/regularfile.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace regularfile {

namespace {

QString cannotOpen(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

#if defined(Q_OS_UNIX)
Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISCHR(mode))
        return Kind::CharacterDevice;
    if (S_ISBLK(mode))
        return Kind::BlockDevice;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::Other;
}
#endif

} // namespace

Kind kindOf(const QString &path)
{
#if defined(Q_OS_UNIX)
    struct stat info
    {
    };
    // Any stat failure counts as Missing, so a path behind an unsearchable directory gives Missing
    // too, not only one that does not exist.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Kind::Missing;
    return kindOfMode(info.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return Kind::Missing;
    if (info.isDir())
        return Kind::Directory;
    // Without a POSIX mode, whatever exists but is neither directory nor plain file becomes Other.
    return info.isFile() ? Kind::Regular : Kind::Other;
#endif
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Missing:
        return QStringLiteral("missing");
    case Kind::Regular:
        return QStringLiteral("a regular file");
    case Kind::Directory:
        return QStringLiteral("a directory");
    case Kind::Fifo:
        return QStringLiteral("a named pipe (FIFO)");
    case Kind::CharacterDevice:
        return QStringLiteral("a character device");
    case Kind::BlockDevice:
        return QStringLiteral("a block device");
    case Kind::Socket:
        return QStringLiteral("a socket");
    case Kind::Other:
        break;
    }
    return QStringLiteral("not a file");
}

QString refusal(Kind kind)
{
    if (kind == Kind::Regular || kind == Kind::Missing)
        return QString();
    return QStringLiteral("it is %1, not a regular file").arg(kindText(kind));
}

bool openForReading(QFile &file, const QString &path, QString *error)
{
    file.close();
    file.setFileName(path);
    const Kind kind = kindOf(path);
    // Missing is let through so that the open below fails with the system's own reason.
    if (kind != Kind::Regular && kind != Kind::Missing) {
        *error = cannotOpen(path, refusal(kind));
        return false;
    }
#if defined(Q_OS_UNIX)
    // Without waiting even if a pipe was put there since the look above.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = cannotOpen(path, qt_error_string(errno));
        return false;
    }
    struct stat info
    {
    };
    // Asks the descriptor, not the path, so the answer holds for the very file that will be read.
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // Saved before close(), which may overwrite errno.
        const int saved = errno;
        ::close(fd);
        *error =
            cannotOpen(path, known ? refusal(kindOfMode(info.st_mode)) : qt_error_string(saved));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = cannotOpen(path, file.errorString());
        return false;
    }
    return true;
#else
    if (!file.open(QIODevice::ReadOnly)) {
        *error = cannotOpen(path, file.errorString());
        return false;
    }
    return true;
#endif
}

} // namespace regularfile
