#pragma once

#include "readings/transaction.h"
#include "serial/monotonicclock.h"
#include "serial/tapdevice.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace readings {

// Follows the line through a tap: each request written opens a transaction,
// which closes exactly once, when its reply is complete, at its deadline, when
// the next request is written, or when the port closes. Bytes that come while
// no transaction is open are counted as unexpected and never taken as the
// answer to the next request.
//
// The feeding calls take explicit monotonic times, so tests can drive the
// tracker without a device; attach() feeds it from a tap and arms a timer for
// the deadline.
class TransactionTracker : public QObject, private TapDevice::Listener
{
    Q_OBJECT
public:
    static constexpr int DefaultAllowanceMs = 100;
    // Reply bytes kept for one transaction; the rest count as unexpected.
    static constexpr int MaxReplyBytes = 512;
    // The deadline of a request whose answer is not known assumes a reply this long.
    static constexpr int AssumedReplyBytes = 8;
    // How long a no_reply request may still be answered late, in its own
    // deadline spans (write to deadline) after its deadline.
    static constexpr int LateReplyDeadlines = 3;
    // The most recent no_reply requests kept as candidates.
    static constexpr int MaxLateCandidates = 8;

    explicit TransactionTracker(QObject *parent = nullptr);
    ~TransactionTracker() override;

    // Who expires the open request at its deadline once attached.
    enum class Deadlines
    {
        OwnTimer, // the tracker's own timer, on the event loop
        Caller    // the owner's loop, which calls expire() at deadlineUs()
    };

    // How the tap's requests and replies reach the tracker.
    enum class Feed
    {
        Signals, // as any listener's, in the order of the connections
        Direct   // as the tap's one Listener, before its signals, on its thread
    };

    // Feeds the tracker from the tap and expires deadlines on time, by the
    // tap's clock. The tap must outlive the tracker or detach first.
    void attach(TapDevice *tap, Deadlines deadlines = Deadlines::OwnTimer,
                Feed feed = Feed::Signals);
    void detach();

    // Called with each closed transaction before transactionClosed's
    // receivers: for an owner on a line thread's hot path, where a signal's
    // dispatch shows. nullptr: none.
    void setClosedHandler(std::function<void(const Transaction &)> handler)
    {
        m_closedHandler = std::move(handler);
    }

    // The deadline is the request's wire time plus the expected reply's wire
    // time (8N1) plus this allowance. A change applies from the next request.
    void setAllowanceMs(int ms);
    int allowanceMs() const { return m_allowanceMs; }
    // Whether requestTime is made (a local time, by default) or left null
    // beside requestMs: the same instant without a QDateTime or the local
    // offset's look-up, for an owner that makes it later, off its hot path
    // (localTimeAt()).
    void setRequestDateTimes(bool made) { m_requestDateTimes = made; }
    // Rates of 0 or less are ignored.
    void setBaudRate(int baudRate);
    int baudRate() const { return m_baudRate; }

    void requestWritten(const QByteArray &bytes, qint64 atUs);
    void bytesReceived(const QByteArray &bytes, qint64 atUs);
    void portClosed(qint64 atUs);
    // Closes the open transaction if its deadline is at or before nowUs.
    void expire(qint64 nowUs);

    bool isOpen() const { return m_open.has_value(); }
    std::optional<qint64> deadlineUs() const;
    quint64 unexpectedBytes() const { return m_unexpectedBytes; }
    quint64 requests() const { return m_sequence; }
    quint64 lateReplies() const { return m_lateReplies; }

signals:
    void transactionClosed(const Transaction &transaction);
    // A reply to a request that had already closed as no_reply: that
    // transaction again, with the late frame as its reply, the time of its
    // last byte, its response time and lateReply set. Its status stays
    // no_reply; it was reported closed once and is not closed again.
    void lateReplyReceived(const Transaction &transaction);
    void unexpectedBytesReceived(const QByteArray &bytes, qint64 atUs);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    void tapWritten(const QByteArray &bytes, qint64 atUs) override { requestWritten(bytes, atUs); }
    void tapReceived(const QByteArray &bytes, qint64 atUs) override { bytesReceived(bytes, atUs); }

    // Where each chunk of the open reply ends and when it was read.
    struct Chunk
    {
        int end = 0;
        qint64 atUs = 0;
    };

    // Closes the open transaction whose reply is still incomplete: an unknown
    // reply is judged on what came, a known one is short, or silentStatus
    // when nothing came.
    void finish(TransactionStatus silentStatus, qint64 atUs);
    // Closes on a judged frame; the open reply's bytes after it are unexpected.
    void closeJudged(const modbus::ReplyCheck &check, qint64 atUs);
    void close(TransactionStatus status, qint64 atUs, quint8 exceptionCode = 0);
    void countUnexpected(const QByteArray &bytes, qint64 atUs);
    // Judges the open transaction's reply of known length as bytes come,
    // taking out late replies to earlier requests first.
    void judgeOpen(const QByteArray &overflow, qint64 atUs);

    enum class LateMatch
    {
        None,   // no earlier request's answer
        Prefix, // may still become one
        Frame   // a complete answer of *length bytes to candidate *index
    };
    LateMatch matchLate(const QByteArray &bytes, qint64 atUs, int *length, std::size_t *index);
    void reportLate(std::size_t index, const QByteArray &frame, qint64 lastByteUs);
    void keepAsLateCandidate(const Transaction &transaction);
    // Bytes read while nothing was open.
    void takeStray(qint64 atUs);
    void flushStray();
    void armTimer();
    void onDeadline();

    QPointer<TapDevice> m_tap;
    QTimer m_deadline;
    bool m_ownTimer = true;
    int m_allowanceMs = DefaultAllowanceMs;
    int m_baudRate = 9600;
    bool m_requestDateTimes = true;
    quint64 m_sequence = 0;
    quint64 m_unexpectedBytes = 0;
    quint64 m_lateReplies = 0;
    std::optional<Transaction> m_open;
    std::vector<Chunk> m_chunks;
    struct LateCandidate
    {
        Transaction transaction;
        qint64 untilUs = 0;
    };
    std::vector<LateCandidate> m_lateCandidates;
    // Bytes read while nothing was open that may still become a late reply.
    QByteArray m_stray;
    qint64 m_strayUs = 0;
    QMetaObject::Connection m_connections[5];
    std::function<void(const Transaction &)> m_closedHandler;
    // Receivers of transactionClosed: with none (an owner with a closed
    // handler), a close costs no signal's dispatch.
    std::atomic<int> m_closedReceivers{0};
};

} // namespace readings
