#include "readings/transactiontracker.h"

#include "readings/replydecoder.h"
#include "readings/timetext.h"

#include <QMetaMethod>

#include <algorithm>
#include <limits>

namespace readings {

namespace {

bool answers(const modbus::ReplyCheck &check)
{
    return check.verdict == modbus::ReplyVerdict::Ok ||
           check.verdict == modbus::ReplyVerdict::Exception;
}

// Whether bytes so far may still grow into a sound answer to the request.
bool mayBecomeAnswer(const modbus::ExpectedReply &expected, const QByteArray &bytes)
{
    if (bytes.isEmpty() || quint8(bytes.at(0)) != expected.address)
        return false;
    if (bytes.size() < 2)
        return true;
    const auto function = quint8(bytes.at(1));
    if (function == (expected.function | 0x80))
        return bytes.size() < 5;
    if (function != expected.function)
        return false;
    if (expected.kind == modbus::RequestKind::MeasurementRead && bytes.size() >= 3)
        return quint8(bytes.at(2)) == 2 * expected.registerCount;
    return true;
}

} // namespace

TransactionTracker::TransactionTracker(QObject *parent) : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &TransactionTracker::onDeadline);
    m_chunks.reserve(16);
    m_lateCandidates.reserve(MaxLateCandidates);
}

TransactionTracker::~TransactionTracker()
{
    // A tap that feeds it directly must not call it any more.
    detach();
}

void TransactionTracker::attach(TapDevice *tap, Deadlines deadlines, Feed feed)
{
    detach();
    if (!tap)
        return;
    m_tap = tap;
    m_ownTimer = deadlines == Deadlines::OwnTimer;
    if (feed == Feed::Direct) {
        tap->setListener(this);
    } else {
        m_connections[0] =
            connect(tap, &TapDevice::written, this, &TransactionTracker::requestWritten);
        m_connections[1] =
            connect(tap, &TapDevice::received, this, &TransactionTracker::bytesReceived);
    }
    m_connections[2] =
        connect(tap, &TapDevice::opened, this,
                [this](const QString &, int baudRate, qint64) { setBaudRate(baudRate); });
    m_connections[3] =
        connect(tap, &TapDevice::baudRateChanged, this, &TransactionTracker::setBaudRate);
    m_connections[4] = connect(tap, &TapDevice::closed, this, &TransactionTracker::portClosed);
    if (tap->isOpen())
        setBaudRate(tap->baudRate());
    armTimer();
}

void TransactionTracker::detach()
{
    for (QMetaObject::Connection &c : m_connections)
        disconnect(c);
    if (m_tap && m_tap->listener() == this)
        m_tap->setListener(nullptr);
    m_tap = nullptr;
    m_deadline.stop();
}

void TransactionTracker::setAllowanceMs(int ms)
{
    m_allowanceMs = std::max(0, ms);
}

void TransactionTracker::setBaudRate(int baudRate)
{
    if (baudRate > 0)
        m_baudRate = baudRate;
}

std::optional<qint64> TransactionTracker::deadlineUs() const
{
    if (!m_open)
        return std::nullopt;
    return m_open->deadlineUs;
}

void TransactionTracker::requestWritten(const QByteArray &bytes, qint64 atUs)
{
    if (bytes.isEmpty())
        return;
    // A deadline that passed before this write closes as a deadline would,
    // even if the timer has not fired yet.
    expire(atUs);
    if (m_open)
        finish(TransactionStatus::NoReply, atUs);
    flushStray();

    // Made in its place: a transaction is some 200 bytes.
    Transaction &t = m_open.emplace();
    t.sequence = ++m_sequence;
    t.expected = modbus::expectedReplyFor(bytes);
    t.request = bytes;
    // One read of the wall clock for both forms of the request's time.
    t.requestMs = wallClockMs();
    if (m_requestDateTimes)
        t.requestTime = localTimeAt(t.requestMs);
    t.baudRate = m_baudRate;
    t.writtenUs = atUs;
    t.requestEndUs = atUs + modbus::wireTimeUs(int(bytes.size()), m_baudRate);
    const int replyBytes = t.expected.length > 0 ? t.expected.length : AssumedReplyBytes;
    t.deadlineUs =
        t.requestEndUs + modbus::wireTimeUs(replyBytes, m_baudRate) + qint64(m_allowanceMs) * 1000;
    m_chunks.clear();
    armTimer();
}

void TransactionTracker::bytesReceived(const QByteArray &bytes, qint64 atUs)
{
    if (bytes.isEmpty())
        return;
    // Bytes read after the deadline came too late for the open transaction.
    if (m_open && m_open->deadlineUs < atUs)
        expire(atUs);
    if (!m_open) {
        m_stray.append(bytes);
        m_strayUs = atUs;
        takeStray(atUs);
        return;
    }

    Transaction &t = *m_open;
    const qsizetype room = MaxReplyBytes - t.reply.size();
    const QByteArray overflow = bytes.size() > room ? bytes.mid(room) : QByteArray();
    if (room > 0) {
        t.reply.append(bytes.left(room));
        t.lastByteUs = atUs;
        m_chunks.push_back({int(t.reply.size()), atUs});
    }
    // A reply of unknown length is judged only when the wait for it ends.
    if (t.expected.length > 0)
        judgeOpen(overflow, atUs);
    else
        countUnexpected(overflow, atUs);
}

void TransactionTracker::judgeOpen(const QByteArray &overflow, qint64 atUs)
{
    while (m_open && !m_open->reply.isEmpty()) {
        Transaction &t = *m_open;
        const modbus::ReplyCheck check = modbus::checkReply(t.expected, t.reply);
        // What the open request takes as its answer is its own, even when an
        // earlier request to the same address would take it too.
        if (!answers(check) && !m_lateCandidates.empty()) {
            int length = 0;
            std::size_t index = 0;
            const LateMatch late = matchLate(t.reply, atUs, &length, &index);
            if (late == LateMatch::Prefix)
                break;
            if (late == LateMatch::Frame) {
                const QByteArray frame = t.reply.left(length);
                const auto chunk =
                    std::find_if(m_chunks.cbegin(), m_chunks.cend(),
                                 [length](const Chunk &c) { return c.end >= length; });
                const qint64 frameUs = chunk != m_chunks.cend() ? chunk->atUs : atUs;
                t.reply.remove(0, length);
                std::vector<Chunk> rest;
                for (const Chunk &c : m_chunks) {
                    if (c.end > length)
                        rest.push_back({c.end - length, c.atUs});
                }
                m_chunks.swap(rest);
                t.lastByteUs = m_chunks.empty() ? 0 : m_chunks.back().atUs;
                reportLate(index, frame, frameUs);
                continue;
            }
        }
        if (check.verdict != modbus::ReplyVerdict::Incomplete) {
            // The frame ends in this chunk, so all that follows it is unexpected;
            // the frame's close is reported first.
            const QByteArray tail = t.reply.mid(check.frameLength) + overflow;
            closeJudged(check, atUs);
            countUnexpected(tail, atUs);
            return;
        }
        break;
    }
    countUnexpected(overflow, atUs);
}

TransactionTracker::LateMatch TransactionTracker::matchLate(const QByteArray &bytes, qint64 atUs,
                                                            int *length, std::size_t *index)
{
    m_lateCandidates.erase(
        std::remove_if(m_lateCandidates.begin(), m_lateCandidates.end(),
                       [atUs](const LateCandidate &c) { return c.untilUs < atUs; }),
        m_lateCandidates.end());
    LateMatch match = LateMatch::None;
    // The most recent request first: an instrument answers its last one.
    for (std::size_t i = m_lateCandidates.size(); i-- > 0;) {
        const modbus::ExpectedReply &expected = m_lateCandidates[i].transaction.expected;
        const modbus::ReplyCheck check = modbus::checkReply(expected, bytes);
        if (answers(check)) {
            *length = check.frameLength;
            *index = i;
            return LateMatch::Frame;
        }
        if (check.verdict == modbus::ReplyVerdict::Incomplete && mayBecomeAnswer(expected, bytes))
            match = LateMatch::Prefix;
    }
    return match;
}

void TransactionTracker::reportLate(std::size_t index, const QByteArray &frame, qint64 lastByteUs)
{
    Transaction t = std::move(m_lateCandidates[index].transaction);
    m_lateCandidates.erase(m_lateCandidates.begin() + std::ptrdiff_t(index));
    t.reply = frame;
    t.lastByteUs = lastByteUs;
    t.responseMs = double(std::max<qint64>(0, lastByteUs - t.requestEndUs)) / 1000.0;
    t.lateReply = true;
    ++m_lateReplies;
    emit lateReplyReceived(t);
}

void TransactionTracker::keepAsLateCandidate(const Transaction &transaction)
{
    if (transaction.status != TransactionStatus::NoReply || !transaction.reply.isEmpty() ||
        transaction.expected.length <= 0)
        return;
    if (m_lateCandidates.size() >= std::size_t(MaxLateCandidates))
        m_lateCandidates.erase(m_lateCandidates.begin());
    const qint64 spanUs = transaction.deadlineUs - transaction.writtenUs;
    m_lateCandidates.push_back(
        {transaction, transaction.deadlineUs + qint64(LateReplyDeadlines) * spanUs});
}

void TransactionTracker::takeStray(qint64 atUs)
{
    while (!m_stray.isEmpty()) {
        int length = 0;
        std::size_t index = 0;
        switch (matchLate(m_stray, atUs, &length, &index)) {
        case LateMatch::Prefix:
            return;
        case LateMatch::Frame: {
            const QByteArray frame = m_stray.left(length);
            m_stray.remove(0, length);
            reportLate(index, frame, atUs);
            break;
        }
        case LateMatch::None:
            flushStray();
            return;
        }
    }
}

void TransactionTracker::flushStray()
{
    if (m_stray.isEmpty())
        return;
    QByteArray bytes;
    bytes.swap(m_stray);
    countUnexpected(bytes, m_strayUs);
}

void TransactionTracker::portClosed(qint64 atUs)
{
    expire(atUs);
    if (m_open)
        finish(TransactionStatus::PortClosed, atUs);
    // Nothing read before the close answers anything read after it.
    flushStray();
    m_lateCandidates.clear();
}

void TransactionTracker::expire(qint64 nowUs)
{
    if (m_open && m_open->deadlineUs <= nowUs)
        finish(TransactionStatus::NoReply, m_open->deadlineUs);
}

void TransactionTracker::finish(TransactionStatus silentStatus, qint64 atUs)
{
    const Transaction &t = *m_open;
    if (t.reply.isEmpty()) {
        close(silentStatus, atUs);
        return;
    }
    // A reply of known length gets here still unjudged when it was short, or
    // while it might have become a late reply to an earlier request.
    const modbus::ReplyCheck check = modbus::checkReply(t.expected, t.reply);
    if (check.verdict != modbus::ReplyVerdict::Incomplete) {
        // The bytes after the frame are reported with the time they were read.
        const QByteArray tail = t.reply.mid(check.frameLength);
        const qint64 tailUs = m_chunks.empty() ? atUs : m_chunks.back().atUs;
        closeJudged(check, atUs);
        countUnexpected(tail, tailUs);
        return;
    }
    close(TransactionStatus::Short, atUs);
}

void TransactionTracker::closeJudged(const modbus::ReplyCheck &check, qint64 atUs)
{
    Transaction &t = *m_open;
    t.reply.truncate(check.frameLength);
    switch (check.verdict) {
    case modbus::ReplyVerdict::Ok:
        close(t.expected.kind == modbus::RequestKind::MeasurementRead &&
                      hasInvalidRegister(t.reply, t.expected.length)
                  ? TransactionStatus::Invalid
                  : TransactionStatus::Ok,
              atUs);
        break;
    case modbus::ReplyVerdict::BadCrc:
        close(TransactionStatus::BadCrc, atUs);
        break;
    case modbus::ReplyVerdict::WrongAddress:
        close(TransactionStatus::WrongAddress, atUs);
        break;
    case modbus::ReplyVerdict::WrongFunction:
        close(TransactionStatus::WrongFunction, atUs);
        break;
    case modbus::ReplyVerdict::Exception:
        close(TransactionStatus::Exception, atUs, check.exceptionCode);
        break;
    case modbus::ReplyVerdict::Incomplete:
        close(TransactionStatus::Short, atUs);
        break;
    }
}

void TransactionTracker::close(TransactionStatus status, qint64 atUs, quint8 exceptionCode)
{
    Transaction t = std::move(*m_open);
    m_open.reset();
    if (m_ownTimer)
        m_deadline.stop();

    t.status = status;
    t.exceptionCode = status == TransactionStatus::Exception ? exceptionCode : 0;
    t.closedUs = atUs;
    if (!t.reply.isEmpty()) {
        // The time the reply's last byte was read: that of the chunk it came in.
        const int last = int(t.reply.size());
        const auto chunk = std::find_if(m_chunks.cbegin(), m_chunks.cend(),
                                        [last](const Chunk &c) { return c.end >= last; });
        if (chunk != m_chunks.cend())
            t.lastByteUs = chunk->atUs;
        // On an unpaced line (a pseudo-terminal) the answer can be read before
        // the request would have left a real wire; a negative time would only
        // say that, so it is clamped at 0.
        t.responseMs = double(std::max<qint64>(0, t.lastByteUs - t.requestEndUs)) / 1000.0;
    } else {
        t.lastByteUs = 0;
    }
    m_chunks.clear();
    keepAsLateCandidate(t);
    if (m_closedHandler)
        m_closedHandler(t);
    if (m_closedReceivers.load(std::memory_order_relaxed) > 0)
        emit transactionClosed(t);
}

void TransactionTracker::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TransactionTracker::transactionClosed))
        ++m_closedReceivers;
}

void TransactionTracker::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid method (everything at once) leaves the count: a dispatch
    // too many costs time, never a close.
    if (signal == QMetaMethod::fromSignal(&TransactionTracker::transactionClosed))
        --m_closedReceivers;
}

void TransactionTracker::countUnexpected(const QByteArray &bytes, qint64 atUs)
{
    if (bytes.isEmpty())
        return;
    m_unexpectedBytes += quint64(bytes.size());
    emit unexpectedBytesReceived(bytes, atUs);
}

void TransactionTracker::armTimer()
{
    if (!m_ownTimer)
        return;
    if (!m_tap || !m_open) {
        m_deadline.stop();
        return;
    }
    const qint64 remainingUs = m_open->deadlineUs - m_tap->now();
    // Rounded up, so that the timer does not fire before the deadline and
    // have to be armed again for the last fraction of a millisecond.
    const qint64 ms = remainingUs <= 0 ? 0
                                       : std::min<qint64>((remainingUs + 999) / 1000,
                                                          std::numeric_limits<int>::max());
    m_deadline.start(int(ms));
}

void TransactionTracker::onDeadline()
{
    if (!m_tap)
        return;
    expire(m_tap->now());
    // A timer that fired a little early waits again for the rest.
    if (m_open && !m_deadline.isActive())
        armTimer();
}

} // namespace readings
