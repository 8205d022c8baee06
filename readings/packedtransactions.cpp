/*
 * Packs each transaction into one record: four fixed bytes, the last of them flags, then whichever
 * of the request time, response time, request and reply the flags call for. push() and
 * Unpacker::next() have to handle the fields in the same order and carry the same last time,
 * request and reply, which start empty in every block. Failures are held apart by absolute
 * position, so counting or dropping them needs no unpacking.
 */
#include "readings/packedtransactions.h"

#include "modbus/crc16.h"

#include <QDateTime>

#include <cmath>

namespace readings {

namespace {

enum Flag : quint8
{
    Late = 0x01,
    Timed = 0x02,
    HasTime = 0x04,
    SameRequest = 0x08,
    CrcDropped = 0x10,
    WholeMicroseconds = 0x20,
    ReplyDelta = 0x40
};

// The response time as whole microseconds, when those give it back exactly
// (the tracker measures in microseconds).
std::optional<quint64> microsecondsOf(double ms)
{
    // Written as a negation so that NaN is refused too. The upper limit keeps the microseconds
    // within 1e15, which a double holds exactly.
    if (!(ms >= 0) || ms > 1e12)
        return std::nullopt;
    const auto us = quint64(std::llround(ms * 1000.0));
    // 12.345 ms is kept as 12345; 0.0005 ms rounds to 1, comes back as 0.001 and is stored as a
    // raw double instead.
    if (double(us) / 1000.0 != ms)
        return std::nullopt;
    return us;
}

} // namespace

PackedTransactions::PackedTransactions() : m_blocks(BlockTransactions) {}

void PackedTransactions::push(const Transaction &transaction)
{
    if (m_blocks.atBlockStart()) {
        m_lastMs = 0;
        m_lastRequest.clear();
        m_lastReply.clear();
    }
    quint8 flags = 0;
    if (transaction.lateReply)
        flags |= Late;
    // An infinite or NaN response time is kept as none at all.
    const bool timed = transaction.responseMs && std::isfinite(*transaction.responseMs);
    std::optional<quint64> us;
    if (timed) {
        flags |= Timed;
        us = microsecondsOf(*transaction.responseMs);
        if (us)
            flags |= WholeMicroseconds;
    }
    if (transaction.requestTime.isValid())
        flags |= HasTime;
    // A null QByteArray equals an empty one, so without the null test an empty first request would
    // count as a repeat of nothing.
    if (transaction.request == m_lastRequest && !m_lastRequest.isNull())
        flags |= SameRequest;
    QByteArray reply = transaction.reply;
    // A CRC that matches is the one withCrc() gives back on unpacking.
    if (modbus::crcMatches(reply, int(reply.size()))) {
        reply.chop(2);
        flags |= CrcDropped;
    }
    // Compared after the CRC is cut, since m_lastReply is kept in that form. An empty reply gains
    // nothing from a difference.
    if (!reply.isEmpty() && reply.size() == m_lastReply.size())
        flags |= ReplyDelta;

    QByteArray &out = m_blocks.record();
    // The status, kind and exception code get one byte each, so their values have to fit in one.
    out.append(char(transaction.status));
    out.append(char(transaction.expected.kind));
    out.append(char(transaction.exceptionCode));
    out.append(char(flags));
    if (flags & HasTime) {
        const qint64 ms = transaction.requestTime.toMSecsSinceEpoch();
        packed::putSigned(out, ms - m_lastMs);
        m_lastMs = ms;
    }
    if (flags & WholeMicroseconds)
        packed::putUnsigned(out, *us);
    else if (flags & Timed)
        packed::putBytes(out, &*transaction.responseMs, sizeof(double));
    if (!(flags & SameRequest)) {
        packed::putUnsigned(out, quint64(transaction.request.size()));
        packed::putBytes(out, transaction.request.constData(), transaction.request.size());
        m_lastRequest = transaction.request;
        // Told apart from "none yet" by being non-null.
        if (m_lastRequest.isNull())
            m_lastRequest = QByteArray("");
    }
    packed::putUnsigned(out, quint64(reply.size()));
    if (flags & ReplyDelta) {
        for (qsizetype i = 0; i < reply.size(); ++i)
            out.append(char(quint8(reply[i]) - quint8(m_lastReply[i])));
    } else {
        packed::putBytes(out, reply.constData(), reply.size());
    }
    m_lastReply = reply;
    if (transaction.status != TransactionStatus::Ok)
        m_failures.push_back(m_first + quint64(m_blocks.size()));
    m_blocks.endRecord();
}

void PackedTransactions::popFront()
{
    if (m_blocks.isEmpty())
        return;
    // Positions are in rising order, so only the front one can be the record being dropped.
    if (!m_failures.empty() && m_failures.front() == m_first)
        m_failures.pop_front();
    ++m_first;
    m_blocks.dropFirst(1);
}

void PackedTransactions::clear()
{
    // Moves past everything kept, so positions go on rising and are not used twice.
    m_first += quint64(m_blocks.size());
    m_blocks.clear();
    std::deque<quint64>().swap(m_failures);
}

Transaction PackedTransactions::Unpacker::next()
{
    Transaction t;
    t.status = TransactionStatus(m_in.getByte());
    t.expected.kind = modbus::RequestKind(m_in.getByte());
    t.exceptionCode = m_in.getByte();
    const quint8 flags = m_in.getByte();
    t.lateReply = flags & Late;
    if (flags & HasTime) {
        // Moves only when a time was stored, as in push(); a record without one leaves the base
        // for the next.
        m_lastMs += m_in.getSigned();
        t.requestTime = QDateTime::fromMSecsSinceEpoch(m_lastMs);
    }
    if (flags & WholeMicroseconds) {
        t.responseMs = double(m_in.getUnsigned()) / 1000.0;
    } else if (flags & Timed) {
        double ms = 0;
        m_in.getBytes(&ms, sizeof ms);
        t.responseMs = ms;
    }
    if (!(flags & SameRequest)) {
        // The cap of 1 << 20 bytes bounds the allocation if the length read is nonsense.
        const auto length = qsizetype(std::min<quint64>(m_in.getUnsigned(), 1u << 20));
        m_lastRequest = QByteArray(length, Qt::Uninitialized);
        m_in.getBytes(m_lastRequest.data(), length);
    }
    t.request = m_lastRequest;
    const auto length = qsizetype(std::min<quint64>(m_in.getUnsigned(), 1u << 20));
    QByteArray reply(length, Qt::Uninitialized);
    m_in.getBytes(reply.data(), length);
    // The size test keeps the index inside m_lastReply.
    if ((flags & ReplyDelta) && m_lastReply.size() == length) {
        for (qsizetype i = 0; i < length; ++i)
            reply[i] = char(quint8(reply[i]) + quint8(m_lastReply[i]));
    }
    // Remembered before the CRC is put back, because the next difference was taken from the reply
    // without it.
    m_lastReply = reply;
    t.reply = (flags & CrcDropped) ? modbus::withCrc(reply) : reply;
    return t;
}

} // namespace readings
