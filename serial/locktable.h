#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

struct stat;

// The files some process holds a lock on, from /proc/locks: flock, POSIX and
// open-file-description locks, each naming its file by the device of the
// filesystem holding the inode (for a /dev node, devtmpfs) and the inode
// number. One read of a short file instead of a walk through every
// process's descriptors. Empty, and unknown, off Linux.
class LockTable
{
public:
    static LockTable read();

    // Whether any lock is held on the file; nullopt when /proc/locks cannot
    // be read.
    std::optional<bool> holds(const struct stat &st) const;
    // The pid, as the table gives it, of the process holding an flock on
    // the file; empty when there is none or it cannot be told.
    QString flockHolder(const struct stat &st) const;

private:
    bool m_known = false;
    QSet<QString> m_held;
    QHash<QString, QString> m_flockHolders;
};
