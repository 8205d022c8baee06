#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream from the line into 8-byte requests. A pseudo-terminal
// keeps no inter-frame silence, so frames are found by their CRC alone: while
// the first eight buffered bytes do not form a CRC-valid frame, one byte is
// dropped and the window slides on.
class RtuFramer
{
public:
    static constexpr int FrameSize = 8;

    // Returns the complete requests found; fewer than FrameSize bytes stay buffered.
    QList<QByteArray> feed(const QByteArray &bytes);

    // Bytes dropped while resynchronising since the last reset.
    qint64 discarded() const { return m_discarded; }

    void reset();

private:
    QByteArray m_pending;
    qint64 m_discarded = 0;
};
