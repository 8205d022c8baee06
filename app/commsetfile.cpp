#include "app/commsetfile.h"

#include "common/settingsfile.h"
#include "readings/regularfile.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace commset {
namespace {

// Only the first two fields matter; a larger file is never read further.
constexpr qint64 readLimit = 4096;

bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An optional sign and decimal digits that fit a signed 16-bit integer.
std::optional<qint16> parseField(const QByteArray &data, qsizetype begin, qsizetype end)
{
    qsizetype k = begin;
    bool negative = false;
    if (k < end && (data.at(k) == '+' || data.at(k) == '-')) {
        negative = data.at(k) == '-';
        ++k;
    }
    if (k == end)
        return std::nullopt;
    // The magnitude may reach 32768 for a negative number; stop as soon as it
    // passes that so that long digit runs cannot overflow.
    int magnitude = 0;
    for (; k < end; ++k) {
        const char c = data.at(k);
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 32768)
            return std::nullopt;
    }
    const int value = negative ? -magnitude : magnitude;
    if (value > 32767)
        return std::nullopt;
    return static_cast<qint16>(value);
}

#ifdef Q_OS_UNIX
// The file itself, never through a link, when no temporary file can be made
// beside it (a folder closed to writing, a file open to it).
bool writeInPlace(const QString &path, const QByteArray &line)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    bool written = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0 &&
                   ::write(fd, line.constData(), size_t(line.size())) == line.size();
    written = ::close(fd) == 0 && written;
    return written;
}
#endif

} // namespace

QString pathIn(const QString &dir)
{
    return dir + QStringLiteral("/comm.set");
}

Fields read(const QString &path)
{
    Fields fields;
    if (!settingsfile::checkRead(path).ok())
        return fields;
    // Never waits: a named pipe put in the file's place reads as nothing
    // instead of holding up the start. The size again, for a file swapped in
    // since the look above.
    QFile file;
    QString error;
    if (!regularfile::openForReading(file, path, &error) || file.size() > settingsfile::MaxSize)
        return fields;
    const QByteArray data = file.read(readLimit);
    // At the limit the last field may have been cut; it must not count as read.
    const bool truncated = data.size() == readLimit && !file.atEnd();
    file.close();

    std::optional<qint16> *const targets[] = {&fields.port, &fields.rate};
    qsizetype pos = 0;
    for (std::optional<qint16> *target : targets) {
        while (pos < data.size() && isSeparator(data.at(pos)))
            ++pos;
        const qsizetype begin = pos;
        while (pos < data.size() && !isSeparator(data.at(pos)))
            ++pos;
        if (begin == pos || (truncated && pos == data.size()))
            break;
        const std::optional<qint16> value = parseField(data, begin, pos);
        if (!value)
            break;
        *target = value;
    }
    return fields;
}

bool write(const QString &path, qint16 port, qint16 rate)
{
    const QByteArray line =
        QByteArray::number(port) + ',' + QByteArray::number(rate) + QByteArrayLiteral("\r\n");
    // QSaveFile writes to what a link points to.
    if (!settingsfile::checkWrite(path).ok())
        return false;
    QSaveFile file(path);
#ifdef Q_OS_UNIX
    // A directory that refuses the temporary file may still allow the file
    // itself; QSaveFile's own fallback would follow a link there.
    if (!file.open(QIODevice::WriteOnly))
        return writeInPlace(path, line);
#else
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
#endif
    // A link put in its place meanwhile may be what QSaveFile is about to replace.
    if (!settingsfile::checkWrite(path).ok() || file.write(line) != line.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace commset
