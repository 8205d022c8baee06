#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Cuts the byte stream from the line into requests. A pseudo-terminal hands
// bytes over in arbitrary chunks and keeps no silence between frames, so a
// request ends where its function's length says, when the function tells it
// and the CRC fits there; what that cannot settle waits for the line's
// silence (silence()), which ends a frame where a CRC first fits. The
// functions the instrument serves are 8 bytes and nothing else: while eight
// buffered bytes from there do not form a CRC-valid frame, one byte is
// dropped and the window slides on.
class RtuFramer
{
public:
    // Address, function and CRC.
    static constexpr int MinFrameSize = 4;
    static constexpr int MaxFrameSize = 256;
    static constexpr int ServedFrameSize = 8;
    // What requestLength() returns when the function does not tell.
    static constexpr int Unknown = 0;
    // ... and when more bytes must come before it does.
    static constexpr int NeedMore = -1;

    // The requests complete by their length so far; the rest stays buffered.
    QList<QByteArray> feed(const QByteArray &bytes);
    // The line has been quiet for 3.5 characters: the requests that ends.
    // A request of a known length still short of it is kept for the bytes
    // to come.
    QList<QByteArray> silence();
    bool hasPending() const { return !m_pending.isEmpty(); }

    // Bytes dropped while resynchronising since the last reset.
    qint64 discarded() const { return m_discarded; }

    void reset();

    // The length of the Modbus request that starts at `at`, as its function
    // (and, for writes of several values, its byte count) gives it.
    static int requestLength(const QByteArray &bytes, int at);
    // 03, 06 and the address read 0x25.
    static bool isServed(quint8 function);

private:
    QList<QByteArray> cut(bool silent);
    // The length of a frame that can be cut at `at` once the line is quiet; 0 for none.
    int frameAt(int at) const;
    bool mayBeArriving(int at) const;
    bool crcFits(int at, int length) const;
    int nextServedFrame(int from) const;

    QByteArray m_pending;
    qint64 m_discarded = 0;
};
