#pragma once

#include "readings/packedblocks.h"
#include "readings/transaction.h"

#include <deque>

namespace readings {

// Closed transactions kept for a log nobody is looking at, a few bytes each:
// what the diagnostics log shows of them (the request time to the
// millisecond, kind, status and exception code, the response time, the
// request and reply bytes, a late reply) and nothing else. A request the
// same as the one before is not kept again, a reply's CRC is computed again
// when it was right, a reply is kept as its difference from the one before,
// a response time as whole microseconds where that gives it back exactly,
// all in compressed blocks of BlockTransactions. What comes back holds the
// same of each as went in.
class PackedTransactions
{
public:
    static constexpr int BlockTransactions = 2048;

    PackedTransactions();

    qsizetype size() const { return m_blocks.size(); }
    bool isEmpty() const { return m_blocks.isEmpty(); }
    // Those whose status is not ok.
    qsizetype failures() const { return qsizetype(m_failures.size()); }
    qsizetype bytesUsed() const { return m_blocks.bytesUsed(); }

    void push(const Transaction &transaction);
    // Drops the oldest.
    void popFront();
    void clear();

    // Calls visit(transaction) for each, oldest first.
    template <typename Visit> void forEach(Visit visit) const
    {
        m_blocks.forEachBlock([&visit](const QByteArray &bytes, int count, qsizetype skip) {
            Unpacker unpacker(bytes);
            for (int i = 0; i < count; ++i) {
                const Transaction transaction = unpacker.next();
                if (i >= skip)
                    visit(transaction);
            }
            return true;
        });
    }

private:
    // Reads one block back, restarting the delta state as the packing did.
    class Unpacker
    {
    public:
        explicit Unpacker(const QByteArray &bytes) : m_in(bytes) {}
        Transaction next();

    private:
        packed::Reader m_in;
        qint64 m_lastMs = 0;
        QByteArray m_lastRequest;
        QByteArray m_lastReply; // as kept: without a right CRC
    };

    PackedBlocks m_blocks;
    // The delta state of the block being written.
    qint64 m_lastMs = 0;
    QByteArray m_lastRequest;
    QByteArray m_lastReply;
    // Absolute positions of the failed ones; m_first is the oldest's.
    std::deque<quint64> m_failures;
    quint64 m_first = 0;
};

} // namespace readings
