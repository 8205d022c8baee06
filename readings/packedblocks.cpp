/*
 * Stores records in compressed blocks and supplies the number coding used inside them. A writer
 * appends to record() and calls endRecord(), which seals the open block once it is full. Single
 * records cannot be cut out of a block, so dropFirst() counts them in m_firstSkip until the whole
 * block can go; m_size counts only the records still kept.
 */
#include "readings/packedblocks.h"

#include <algorithm>
#include <cstring>

namespace readings {

PackedBlocks::PackedBlocks(int recordsPerBlock) : m_perBlock(std::max(1, recordsPerBlock)) {}

void PackedBlocks::endRecord()
{
    ++m_openCount;
    ++m_size;
    if (m_openCount >= m_perBlock)
        seal();
}

void PackedBlocks::seal()
{
    Block block;
    block.bytes = qCompress(m_open, 9);
    // qCompress leaves the room of its worst case behind the bytes.
    block.bytes.squeeze();
    block.count = m_openCount;
    m_sealed.push_back(std::move(block));
    // A fresh array: the old capacity goes back with the plain bytes.
    m_open = QByteArray();
    m_openCount = 0;
}

void PackedBlocks::dropFirst(qsizetype n)
{
    n = std::min(std::max<qsizetype>(n, 0), m_size);
    m_size -= n;
    m_firstSkip += n;
    // With blocks of 4 and 3 already skipped, dropping 2 more makes 5: the first block goes and 1
    // record of the next is skipped.
    while (!m_sealed.empty() && m_firstSkip >= m_sealed.front().count) {
        m_firstSkip -= m_sealed.front().count;
        m_sealed.pop_front();
    }
    if (m_sealed.empty() && m_firstSkip >= m_openCount) {
        // Everything went: the open block starts over.
        m_open = QByteArray();
        // A zero count makes atBlockStart() true, so the writer restarts its differences along
        // with the emptied block.
        m_openCount = 0;
        m_firstSkip = 0;
    }
}

void PackedBlocks::clear()
{
    std::deque<Block>().swap(m_sealed);
    m_open = QByteArray();
    m_openCount = 0;
    m_firstSkip = 0;
    m_size = 0;
}

qsizetype PackedBlocks::bytesUsed() const
{
    qsizetype bytes = m_open.capacity();
    for (const Block &block : m_sealed)
        bytes += block.bytes.capacity() + qsizetype(sizeof(Block));
    return bytes;
}

namespace packed {

void putUnsigned(QByteArray &out, quint64 value)
{
    // Seven bits a byte, lowest first, the top bit meaning more follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

void putSigned(QByteArray &out, qint64 value)
{
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3. The shift is done unsigned so that large values cannot
    // overflow.
    putUnsigned(out, (quint64(value) << 1) ^ quint64(value >> 63));
}

void putBytes(QByteArray &out, const void *data, qsizetype size)
{
    out.append(static_cast<const char *>(data), size);
}

quint64 Reader::getUnsigned()
{
    quint64 value = 0;
    // Ends after ten bytes at most, even if every byte says that more follow.
    for (int shift = 0; shift < 64; shift += 7) {
        const quint8 byte = getByte();
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

qint64 Reader::getSigned()
{
    const quint64 value = getUnsigned();
    return qint64(value >> 1) ^ -qint64(value & 1);
}

quint8 Reader::getByte()
{
    if (m_at >= m_end) {
        m_failed = true;
        return 0;
    }
    return quint8(*m_at++);
}

void Reader::getBytes(void *data, qsizetype size)
{
    if (size < 0 || m_end - m_at < size) {
        m_failed = true;
        std::memset(data, 0, std::size_t(std::max<qsizetype>(size, 0)));
        m_at = m_end;
        return;
    }
    std::memcpy(data, m_at, std::size_t(size));
    m_at += size;
}

} // namespace packed

} // namespace readings
