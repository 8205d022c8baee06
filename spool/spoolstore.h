#pragma once

#include "spool/spoolentry.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <memory>
#include <vector>

class SpoolSegmentReader;

// The part of a spool on disk: one folder holding append-only segment files
// (spool-000001.bin, ...; each entry as spoolrecord lays it out), the last
// sequence number delivered (spool.ack, replaced whole, never edited) and a
// lock (spool.lock) that keeps a second process out. Delivered segments and,
// past the size bound, the oldest ones are deleted whole; nothing is
// rewritten. Appends go to the kernel at once (a killed process loses none)
// and to the medium at most once a second (fdatasync on the injected clock,
// and on close), so a power cut loses at most the last second.
class SpoolStore
{
public:
    static constexpr qint64 DefaultMaxBytes = 64 * 1024 * 1024;
    static constexpr qint64 SyncIntervalMs = 1000;

    // segmentBytes 0: an eighth of maxBytes, between 64 KiB and 4 MiB.
    explicit SpoolStore(SpoolClock clock, qint64 maxBytes = DefaultMaxBytes,
                        qint64 segmentBytes = 0);
    ~SpoolStore();
    SpoolStore(const SpoolStore &) = delete;
    SpoolStore &operator=(const SpoolStore &) = delete;

    // Makes the folder if needed, takes its lock and reads what an earlier
    // run left: every segment up to its last good entry. A damaged or cut
    // tail is cut off with a notice. false with *error (in English, naming
    // the path) when the folder cannot be made or written, is in use, or
    // holds one of the spool's names as something other than a regular file.
    bool open(const QString &dir, QString *error);
    bool isOpen() const { return m_lockFd >= 0; }
    QString dir() const { return m_dir; }

    // What open() and reading found wrong, once each, for the caller to print.
    QStringList takeNotices();

    // false with *error when it could not be written (the file stays as it was).
    bool append(const SpoolEntry &entry, QString *error);

    qint64 pending() const { return m_pending; }
    quint64 dropped() const { return m_dropped; }
    // The highest sequence stored or delivered, here or in an earlier run.
    quint64 lastSequence() const { return m_lastSequence; }
    qint64 bytesOnDisk() const;
    int segmentCount() const { return static_cast<int>(m_segments.size()); }
    int syncCount() const { return m_syncCount; }

    // The oldest n pending entries, read from the files; they stay pending
    // until acknowledged.
    QVector<SpoolEntry> peek(int n);
    // Delivered: every pending entry with a sequence up to last.
    void acknowledgeThrough(quint64 last);

    // Syncs what was written and the delivered mark when a second has passed
    // since the last sync; the owner calls it from a timer as well.
    void syncIfDue();
    void close();

private:
    struct Segment
    {
        quint64 number = 0;
        qint64 bytes = 0;
        qint64 pendingEntries = 0;
    };
    struct Ahead
    {
        SpoolEntry entry;
        quint64 segment = 0;
    };

    QString segmentPath(quint64 number) const;
    bool readAcknowledged(QString *error);
    bool scanSegment(quint64 number, QString *error);
    bool startSegment(QString *error);
    bool readNext();
    void removeDelivered();
    void dropOldest();
    void sync();
    void notice(const QString &text);

    SpoolClock m_clock;
    qint64 m_maxBytes;
    qint64 m_segmentBytes;
    QString m_dir;
    int m_lockFd = -1;
    int m_writeFd = -1;
    std::vector<int> m_unsynced;    // segments finished since the last sync
    std::deque<Segment> m_segments; // oldest first; the last one is written
    quint64 m_nextSegment = 1;
    std::deque<Ahead> m_ahead; // read from the files, not yet delivered
    quint64 m_readSegment = 0; // where the entry after m_ahead lies
    qint64 m_readOffset = 0;
    std::unique_ptr<SpoolSegmentReader> m_reader;
    quint64 m_acknowledged = 0;
    quint64 m_lastSequence = 0;
    qint64 m_pending = 0;
    quint64 m_dropped = 0;
    qint64 m_lastSyncMs = 0;
    bool m_dataDirty = false;
    bool m_ackDirty = false;
    bool m_folderDirty = false;
    int m_syncCount = 0;
    bool m_scannedAny = false; // open(): the last sequence read so far
    quint64 m_lastScanned = 0;
    QStringList m_notices;
    QString m_markRefusal; // told already
};
