#include "readings/rowfile.h"

#include "readings/regularfile.h"

#include <QDir>

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rowfile {

namespace {

QString cannotOpen(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

bool refuse(const QString &path, regularfile::Kind kind, QString *error, bool *refused)
{
    *error = cannotOpen(path, regularfile::refusal(kind));
    *refused = true;
    return false;
}

} // namespace

namespace {

// Opens without waiting; anyKind takes what is there (a pipe, a terminal),
// else anything but a regular file is refused.
bool openWithoutWaiting(QFile &file, const QString &path, bool append, bool anyKind, QString *error,
                        bool *refused, bool *regular)
{
    *refused = false;
    *regular = false;
    file.setFileName(path);
    // Looked at before opening: a device is not even opened.
    const regularfile::Kind kind = regularfile::kindOf(path);
    if (!anyKind && kind != regularfile::Kind::Regular && kind != regularfile::Kind::Missing)
        return refuse(path, kind, error, refused);
#if defined(Q_OS_UNIX)
    // Never waiting: a pipe put there since the look has nobody reading it
    // (ENXIO) or is refused after the fstat.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        const int code = errno;
        const regularfile::Kind now = regularfile::kindOf(path);
        if (!anyKind && code == ENXIO && now != regularfile::Kind::Regular)
            return refuse(path, now, error, refused);
        *error = cannotOpen(path, qt_error_string(code));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        *error = cannotOpen(path, qt_error_string(code));
        return false;
    }
    *regular = S_ISREG(info.st_mode);
    if (!anyKind && !*regular) {
        ::close(fd);
        return refuse(
            path, S_ISDIR(info.st_mode) ? regularfile::Kind::Directory : regularfile::kindOf(path),
            error, refused);
    }
    // Rows are written whole: a full pipe is waited for, not a short write.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // O_APPEND is on the descriptor, so every row lands at the end others
    // left; Qt's Append would seek, which a pipe cannot.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = cannotOpen(path, file.errorString());
        return false;
    }
    return true;
#else
    // A pipe or a device has no end to append at (and Qt would try to seek to it).
    *regular = kind == regularfile::Kind::Regular || kind == regularfile::Kind::Missing;
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (append && *regular ? QIODevice::Append : QIODevice::NotOpen);
    if (!file.open(mode)) {
        *error = cannotOpen(path, file.errorString());
        return false;
    }
    return true;
#endif
}

} // namespace

bool openRegular(QFile &file, const QString &path, bool append, QString *error, bool *refused)
{
    bool regular = false;
    return openWithoutWaiting(file, path, append, false, error, refused, &regular);
}

bool openStream(QFile &file, const QString &path, QString *error, bool *regular)
{
    bool refused = false;
    return openWithoutWaiting(file, path, true, true, error, &refused, regular);
}

QByteArray csvField(const QByteArray &field)
{
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') &&
        !field.contains('\n'))
        return field;
    QByteArray quoted = field;
    quoted.replace('"', QByteArrayLiteral("\"\""));
    return '"' + quoted + '"';
}

QString writeWhole(QFile &file, const QByteArray &bytes)
{
    qint64 before = -1;
#if defined(Q_OS_UNIX)
    // Asked each time: with O_APPEND the end is where others left it.
    struct stat info
    {
    };
    if (::fstat(file.handle(), &info) == 0 && S_ISREG(info.st_mode))
        before = info.st_size;
#else
    before = file.size();
#endif
    const qint64 written = file.write(bytes);
    if (written == bytes.size())
        return QString();
    QString reason =
        written < 0 ? file.errorString()
                    : QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size());
    if (before >= 0 && !file.resize(before))
        reason += QStringLiteral("; what was written of it cannot be cut off: %1")
                      .arg(file.errorString());
    return reason;
}

} // namespace rowfile
