#pragma once

#include "spool/spoolentry.h"
#include "spool/spoolstore.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>

// What a sink has not delivered yet, oldest first: a bounded part in memory
// and, once the spool folder is open, a SpoolStore behind it. While the
// consumer is online and keeping up, entries wait in memory only. When it
// goes offline, or the memory part fills, the memory part is written to the
// store and new entries follow it there until the store is drained, so the
// store always holds the oldest entries and is delivered first.
//
// Delivery: peek(n), hand the entries over, then acknowledge them. Without a
// crash every entry is delivered once, in order. Across a crash at least
// once: the delivered mark reaches the medium at most once a second, so
// entries delivered in the second before a crash (or a kill) are delivered
// again after the restart, with their sequence numbers and payloads as
// before; a consumer that must not see one twice compares them (a reading by
// its address and time).
//
// Not thread-safe: one thread owns it (a sink's network thread guards it).
class SpoolQueue
{
public:
    static constexpr int DefaultMemoryLimit = 10000;

    explicit SpoolQueue(SpoolClock clock, int memoryLimit = DefaultMemoryLimit,
                        qint64 maxBytes = SpoolStore::DefaultMaxBytes, qint64 segmentBytes = 0);
    ~SpoolQueue() { close(); }
    SpoolQueue(const SpoolQueue &) = delete;
    SpoolQueue &operator=(const SpoolQueue &) = delete;

    // Puts the store in dir behind the memory part; what an earlier run left
    // there comes first. Without it the queue is memory only and drops its
    // oldest entry when full.
    bool open(const QString &dir, QString *error);
    bool isSpooling() const { return m_store.isOpen(); }
    // The store's notices and the queue's own (a write that failed), once each.
    QStringList takeNotices();

    // Returns the entry's sequence number.
    quint64 push(const QByteArray &payload);
    // The oldest n not yet acknowledged, the store's before the memory part's.
    QVector<SpoolEntry> peek(int n);
    // The oldest n are delivered; the number removed.
    int acknowledge(int n);
    // Every entry up to and including sequence `last` is delivered: the form
    // for a consumer that pushes between peek and acknowledge, when the size
    // bound may have dropped some of what it peeked.
    void acknowledgeThrough(quint64 last);

    qint64 size() const { return m_store.pending() + static_cast<qint64>(m_memory.size()); }
    quint64 dropped() const { return m_dropped + m_store.dropped(); }
    // Entries written to the store since the start, for a summary.
    quint64 stored() const { return m_stored; }
    int memorySize() const { return static_cast<int>(m_memory.size()); }
    int memoryLimit() const { return m_memoryLimit; }
    const SpoolStore &store() const { return m_store; }

    // Offline, entries go to the store as they come (what is in memory first).
    void setOnline(bool online);
    bool isOnline() const { return m_online; }

    // For the owner's timer: the store's sync at most once a second.
    void syncIfDue() { m_store.syncIfDue(); }
    void close();

private:
    bool spillMemory();
    bool toStore(const SpoolEntry &entry);

    int m_memoryLimit;
    SpoolStore m_store;
    std::deque<SpoolEntry> m_memory;
    quint64 m_nextSequence = 1;
    quint64 m_dropped = 0;
    quint64 m_stored = 0;
    bool m_online = true;
    bool m_storeFailing = false;
    QStringList m_notices;
};
