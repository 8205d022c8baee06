#include "rtuframer.h"

#include "rtucrc.h"

namespace {

quint8 byteAt(const QByteArray &bytes, int at)
{
    return static_cast<quint8>(bytes.at(at));
}

} // namespace

bool RtuFramer::isServed(quint8 function)
{
    return function == 0x03 || function == 0x06 || function == 0x25;
}

int RtuFramer::requestLength(const QByteArray &bytes, int at)
{
    const int available = bytes.size() - at;
    if (available < 2)
        return NeedMore;
    // The byte count at `countAt`, then the values and the CRC.
    const auto counted = [&](int countAt) {
        if (available <= countAt)
            return NeedMore;
        const int length = countAt + 1 + byteAt(bytes, at + countAt) + 2;
        return length <= MaxFrameSize ? length : Unknown;
    };
    switch (byteAt(bytes, at + 1)) {
    case 0x01: // read coils, discrete inputs, holding and input registers,
    case 0x02: // write one coil or register, diagnostics, the address read
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x25:
        return 8;
    case 0x07: // exception status, event counter and log, report server ID
    case 0x0B:
    case 0x0C:
    case 0x11:
        return 4;
    case 0x0F: // write several coils or registers
    case 0x10:
        return counted(6);
    case 0x14: // file records
    case 0x15:
        return counted(2);
    case 0x16: // mask write
        return 10;
    case 0x17: // read and write registers
        return counted(10);
    case 0x18: // FIFO queue
        return 6;
    case 0x2B: // device identification; other MEI types by silence
        if (available < 3)
            return NeedMore;
        return byteAt(bytes, at + 2) == 0x0E ? 7 : Unknown;
    default:
        return Unknown;
    }
}

QList<QByteArray> RtuFramer::feed(const QByteArray &bytes)
{
    m_pending.append(bytes);
    return cut(false);
}

QList<QByteArray> RtuFramer::silence()
{
    return cut(true);
}

void RtuFramer::reset()
{
    m_pending.clear();
    m_discarded = 0;
}

bool RtuFramer::crcFits(int at, int length) const
{
    return length >= MinFrameSize && at + length <= m_pending.size() &&
           rtucrc::isValid(m_pending.mid(at, length));
}

int RtuFramer::nextServedFrame(int from) const
{
    for (int at = from; at + ServedFrameSize <= m_pending.size(); ++at)
        if (isServed(byteAt(m_pending, at + 1)) && crcFits(at, ServedFrameSize))
            return at;
    return -1;
}

int RtuFramer::frameAt(int at) const
{
    const int available = m_pending.size() - at;
    if (available < MinFrameSize)
        return 0;
    const int length = requestLength(m_pending, at);
    if (length > 0 && length <= available && crcFits(at, length))
        return length;
    if (isServed(byteAt(m_pending, at + 1)))
        return 0;
    // The silence ended it: it ends where its CRC first fits, as a frame sent
    // straight after it on a pseudo-terminal may follow without a gap. The
    // CRC over a frame and its own CRC is 0.
    quint16 crc = 0xFFFF;
    for (int end = at; end < m_pending.size() && end - at < MaxFrameSize; ++end) {
        crc = rtucrc::update(crc, byteAt(m_pending, end));
        if (end - at + 1 >= MinFrameSize && crc == 0)
            return end - at + 1;
    }
    return 0;
}

bool RtuFramer::mayBeArriving(int at) const
{
    const int length = requestLength(m_pending, at);
    return length == NeedMore || length > m_pending.size() - at;
}

QList<QByteArray> RtuFramer::cut(bool silent)
{
    QList<QByteArray> frames;
    int start = 0;
    while (start < m_pending.size()) {
        const int available = m_pending.size() - start;
        const int length = requestLength(m_pending, start);
        if (length > 0 && length <= available) {
            if (crcFits(start, length)) {
                frames.append(m_pending.mid(start, length));
                start += length;
                continue;
            }
            if (isServed(byteAt(m_pending, start + 1))) {
                ++start;
                ++m_discarded;
                continue;
            }
        }
        if (!silent) {
            // Not settled by its length. A served request further on ends
            // what came before it, for which no silence may come.
            const int next = nextServedFrame(start + 1);
            if (next < 0)
                break;
            if (crcFits(start, next - start))
                frames.append(m_pending.mid(start, next - start));
            else
                m_discarded += next - start;
            start = next;
            continue;
        }
        int at = start;
        int cutLength = 0;
        for (; at < m_pending.size(); ++at)
            if ((cutLength = frameAt(at)) > 0)
                break;
        if (cutLength > 0) {
            m_discarded += at - start;
            frames.append(m_pending.mid(at, cutLength));
            start = at + cutLength;
            continue;
        }
        // Nothing frames: a request of a known length may still be arriving
        // in chunks; what comes before it is dropped.
        int keep = start;
        while (keep < m_pending.size() && !mayBeArriving(keep))
            ++keep;
        m_discarded += keep - start;
        start = keep;
        break;
    }
    m_pending.remove(0, start);
    // A stream that never frames is not kept past the longest frame.
    if (m_pending.size() > MaxFrameSize) {
        const int excess = m_pending.size() - MaxFrameSize;
        m_pending.remove(0, excess);
        m_discarded += excess;
    }
    return frames;
}
