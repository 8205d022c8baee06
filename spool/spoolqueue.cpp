/*
 * Keeps undelivered entries in order across a store and a memory queue. push() numbers an entry
 * and chooses its place, spillMemory() moves the memory part over from its front, and peek() and
 * acknowledgeThrough() work on the store before memory. This relies on sequence numbers rising
 * from the store's oldest entry to the newest in memory.
 */
#include "spool/spoolqueue.h"

// The limit is at least 1, since with 0 push() would pop from an empty queue.
SpoolQueue::SpoolQueue(SpoolClock clock, int memoryLimit, qint64 maxBytes, qint64 segmentBytes)
    : m_memoryLimit(std::max(memoryLimit, 1)), m_store(std::move(clock), maxBytes, segmentBytes)
{
}

bool SpoolQueue::open(const QString &dir, QString *error)
{
    if (!m_store.open(dir, error))
        return false;
    m_nextSequence = std::max(m_nextSequence, m_store.lastSequence() + 1);
    // Memory entries are newer than any the store holds from before.
    if (!m_memory.empty() && m_memory.front().sequence <= m_store.lastSequence()) {
        // Renumbers the waiting entries behind the stored ones: with a store ending at 7, entries
        // 1, 2, 3 become 8, 9, 10 and the next push gets 11. Otherwise an acknowledgement by
        // number would mix up the two parts.
        quint64 sequence = m_store.lastSequence();
        for (SpoolEntry &entry : m_memory)
            entry.sequence = ++sequence;
        m_nextSequence = sequence + 1;
    }
    if (!m_online)
        spillMemory();
    return true;
}

QStringList SpoolQueue::takeNotices()
{
    QStringList notices = m_store.takeNotices();
    notices += m_notices;
    m_notices.clear();
    return notices;
}

// Adds a notice only when writing starts to fail or works again, so a long failure gives one
// notice rather than one an entry.
bool SpoolQueue::toStore(const SpoolEntry &entry)
{
    QString error;
    if (m_store.append(entry, &error)) {
        ++m_stored;
        if (m_storeFailing)
            m_notices
                << QStringLiteral("Writing to the spool in %1 works again").arg(m_store.dir());
        m_storeFailing = false;
        return true;
    }
    if (!m_storeFailing)
        m_notices << error + QStringLiteral("; keeping what cannot be delivered in memory");
    m_storeFailing = true;
    return false;
}

// The store only ever takes entries older than those left in memory: the
// memory part from its front, or a new one when memory is empty.
bool SpoolQueue::spillMemory()
{
    while (!m_memory.empty()) {
        if (!toStore(m_memory.front()))
            return false;
        // Removed only once the store has taken it, so a failed write leaves this entry and those
        // behind it in place.
        m_memory.pop_front();
    }
    return true;
}

quint64 SpoolQueue::push(const QByteArray &payload)
{
    SpoolEntry entry{m_nextSequence++, payload};
    const quint64 sequence = entry.sequence;
    if (m_store.isOpen()) {
        // Read before the spill: when a full memory has just been emptied, the new entry must
        // still follow the others into the store.
        const bool full = static_cast<int>(m_memory.size()) >= m_memoryLimit;
        if ((full || !m_online) && !m_memory.empty())
            spillMemory();
        // If the spill failed, memory is not empty and the new entry has to queue behind what is
        // left there.
        if (m_memory.empty() && (full || !m_online || m_store.pending() > 0) && toStore(entry))
            return sequence;
    }
    if (static_cast<int>(m_memory.size()) >= m_memoryLimit) {
        m_memory.pop_front();
        ++m_dropped;
    }
    m_memory.push_back(std::move(entry));
    return sequence;
}

QVector<SpoolEntry> SpoolQueue::peek(int n)
{
    QVector<SpoolEntry> entries = m_store.peek(n);
    for (std::size_t i = 0; entries.size() < n && i < m_memory.size(); ++i)
        entries << m_memory[i];
    return entries;
}

int SpoolQueue::acknowledge(int n)
{
    // Turns a count into the sequence number of the last entry it covers; an empty queue gives 0
    // and changes nothing.
    const QVector<SpoolEntry> oldest = peek(n);
    if (!oldest.isEmpty())
        acknowledgeThrough(oldest.back().sequence);
    return oldest.size();
}

void SpoolQueue::acknowledgeThrough(quint64 last)
{
    m_store.acknowledgeThrough(last);
    while (!m_memory.empty() && m_memory.front().sequence <= last)
        m_memory.pop_front();
}

void SpoolQueue::setOnline(bool online)
{
    m_online = online;
    if (!online && m_store.isOpen())
        spillMemory();
}

void SpoolQueue::close()
{
    // What memory holds is kept for the next run where it can be.
    if (m_store.isOpen())
        spillMemory();
    m_store.close();
}
