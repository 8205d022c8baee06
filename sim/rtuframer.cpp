#include "rtuframer.h"

#include "rtucrc.h"

QList<QByteArray> RtuFramer::feed(const QByteArray &bytes)
{
    m_pending.append(bytes);
    QList<QByteArray> frames;
    int start = 0;
    while (m_pending.size() - start >= FrameSize) {
        const QByteArray candidate = m_pending.mid(start, FrameSize);
        if (rtucrc::isValid(candidate)) {
            frames.append(candidate);
            start += FrameSize;
        } else {
            ++start;
            ++m_discarded;
        }
    }
    m_pending.remove(0, start);
    return frames;
}

void RtuFramer::reset()
{
    m_pending.clear();
    m_discarded = 0;
}
