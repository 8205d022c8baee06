#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>

namespace readings {

// Records of a caller's own byte layout, kept in order in zlib-compressed
// blocks of a fixed number of records: for history that is kept while
// nobody looks and read back rarely and in order. The open (newest) block
// stays plain; a full one is compressed. Records are written through
// record() and closed with endRecord(); a block starting anew is the
// writer's cue to restart any delta state, so that each block reads back on
// its own. Dropping the oldest records frees a block once all of it went.
class PackedBlocks
{
public:
    explicit PackedBlocks(int recordsPerBlock);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // True when the next record is the first of its block.
    bool atBlockStart() const { return m_openCount == 0; }
    // The open block's bytes, for writing one record at its end.
    QByteArray &record() { return m_open; }
    void endRecord();
    void dropFirst(qsizetype n);
    void clear();
    // Heap bytes held, roughly: the blocks' bytes and their capacity.
    qsizetype bytesUsed() const;

    // Calls visit(bytes, count, skip) for every block, oldest first: its
    // plain bytes, its record count and how many of its first records were
    // dropped (read them, do not use them). Stops when visit returns false.
    template <typename Visit> void forEachBlock(Visit visit) const
    {
        qsizetype skip = m_firstSkip;
        for (const Block &block : m_sealed) {
            if (!visit(qUncompress(block.bytes), block.count, skip))
                return;
            skip = 0;
        }
        if (m_openCount > 0)
            visit(m_open, m_openCount, skip);
    }

private:
    struct Block
    {
        QByteArray bytes; // compressed
        int count = 0;
    };

    void seal();

    int m_perBlock;
    std::deque<Block> m_sealed;
    QByteArray m_open;
    int m_openCount = 0;
    qsizetype m_firstSkip = 0; // dropped records at the front of the first block
    qsizetype m_size = 0;
};

// Little-endian base-128 numbers and raw bytes, written into and read from
// a packed record.
namespace packed {

void putUnsigned(QByteArray &out, quint64 value);
// Zigzag: small negative and positive numbers both take few bytes.
void putSigned(QByteArray &out, qint64 value);
void putBytes(QByteArray &out, const void *data, qsizetype size);

// Reads what the put functions wrote; past the end it reads zeros and
// marks itself failed, so a damaged block can never read out of bounds.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_at(bytes.constData()), m_end(bytes.constData() + bytes.size())
    {
    }
    quint64 getUnsigned();
    qint64 getSigned();
    quint8 getByte();
    void getBytes(void *data, qsizetype size);
    bool failed() const { return m_failed; }

private:
    const char *m_at;
    const char *m_end;
    bool m_failed = false;
};

} // namespace packed

} // namespace readings
