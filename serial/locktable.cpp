/*
 * Takes one snapshot of the kernel's lock table and answers questions about files from it. Reading
 * turns each usable line into a device and inode key, and the queries build the same key from a
 * stat result. Locks taken or dropped after the read do not show, so fresh answers need a new
 * read.
 */
#include "serial/locktable.h"

#include <QFile>
#include <QList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

QString key(uint maj, uint min, qulonglong inode)
{
    return QStringLiteral("%1:%2:%3").arg(maj).arg(min).arg(inode);
}

} // namespace

LockTable LockTable::read()
{
    LockTable table;
#ifdef Q_OS_UNIX
    QFile file(QStringLiteral("/proc/locks"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    // Set once the file opens, so that no entries means no locks rather than unknown.
    table.m_known = true;
    // Lines look like "1: FLOCK  ADVISORY  WRITE 812 00:05:87 0 EOF"; a
    // waiter's line has "->" before its type and holds nothing yet.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6)
            continue;
        const QByteArray &type = fields.at(1);
        if (type != "FLOCK" && type != "POSIX" && type != "OFDLCK")
            continue;
        const QList<QByteArray> id = fields.at(5).split(':');
        if (id.size() != 3)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        bool okInode = false;
        // Device numbers are hexadecimal and the inode decimal: 08:10:87 becomes the key 8:16:87,
        // matching what stat yields.
        const uint maj = id.at(0).toUInt(&okMajor, 16);
        const uint min = id.at(1).toUInt(&okMinor, 16);
        const qulonglong inode = id.at(2).toULongLong(&okInode, 10);
        if (!okMajor || !okMinor || !okInode)
            continue;
        const QString node = key(maj, min, inode);
        table.m_held.insert(node);
        // Shared flocks can list several holders for one file; the first listed is kept. Other
        // lock types mark the file held without naming a pid.
        if (type == "FLOCK" && !table.m_flockHolders.contains(node))
            table.m_flockHolders.insert(node, QString::fromLatin1(fields.at(4)));
    }
#endif
    return table;
}

std::optional<bool> LockTable::holds(const struct stat &st) const
{
    if (!m_known)
        return std::nullopt;
#ifdef Q_OS_UNIX
    return m_held.contains(key(major(st.st_dev), minor(st.st_dev), st.st_ino));
#else
    Q_UNUSED(st);
    return false;
#endif
}

QString LockTable::flockHolder(const struct stat &st) const
{
#ifdef Q_OS_UNIX
    return m_flockHolders.value(key(major(st.st_dev), minor(st.st_dev), st.st_ino));
#else
    Q_UNUSED(st);
    return QString();
#endif
}
