// The transaction tracker fed directly: any sequence of requests, byte
// chunks, port closings, deadline checks, rate and allowance changes, at
// monotonic non-decreasing times. Every transaction must close exactly once,
// with a status that the bytes it kept bear out, a late reply must be a sound
// answer to a request that closed as no_reply, and every byte received must
// be some transaction's reply, a late reply or unexpected.
//
// Input: records until it ends. Each record is an op byte, a time step
// (uint16, in microseconds times 1, 16, 256 or 4096 by the op's bits 6-7),
// then what the op needs. The op's bits 0-2 pick the action, bits 3-5 a variant:
//   0, 1  write a request. Variant 0: a raw block; 1: a measurement read
//         (address, count); 2: a limit write (register index, value uint16);
//         3: an address change (address, value uint16); 4: the address read
//         (address); 5-7: a raw block sealed with its CRC.
//   2, 3  receive bytes. Variants 0-3: a raw block; 4: the sound answer to the
//         last request; 5: its first bytes (a count); 6: an exception (address,
//         function, code); 7: the sound answer and a raw block after it.
//   4     the port closes.
//   5     the deadline is checked now.
//   6     a baud rate (an index; the last ones are not rates).
//   7     an allowance (int16 ms, negatives included).

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"
#include "modbus/crc16.h"
#include "modbus/replyframe.h"
#include "readings/transactiontracker.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdint>

using readings::TransactionStatus;

namespace {

QByteArray sealed(QByteArray frame)
{
    const quint16 crc = modbus::crc16(reinterpret_cast<const quint8 *>(frame.constData()),
                                      std::size_t(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

bool hasInvalidRegister(const readings::Transaction &t)
{
    for (int i = 0; i < t.expected.registerCount && 4 + 2 * i < t.reply.size(); ++i) {
        if (quint8(t.reply.at(3 + 2 * i)) == 0xFF && quint8(t.reply.at(4 + 2 * i)) == 0xFF)
            return true;
    }
    return false;
}

QString describe(const readings::Transaction &t)
{
    return QStringLiteral("#%1 %2 request %3 reply %4 written %5 deadline %6 closed %7")
        .arg(t.sequence)
        .arg(readings::statusWord(t.status, t.exceptionCode))
        .arg(QString::fromLatin1(t.request.toHex(' ')), QString::fromLatin1(t.reply.toHex(' ')))
        .arg(t.writtenUs)
        .arg(t.deadlineUs)
        .arg(t.closedUs);
}

class TrackerRun
{
public:
    TrackerRun()
    {
        QObject::connect(&m_tracker, &readings::TransactionTracker::transactionClosed,
                         [this](const readings::Transaction &t) { checkClosed(t); });
        QObject::connect(&m_tracker, &readings::TransactionTracker::lateReplyReceived,
                         [this](const readings::Transaction &t) { checkLate(t); });
        QObject::connect(
            &m_tracker, &readings::TransactionTracker::unexpectedBytesReceived,
            [this](const QByteArray &bytes, qint64 atUs) {
                FUZZ_CHECK(!bytes.isEmpty(), QStringLiteral("empty unexpected chunk"));
                FUZZ_CHECK(atUs <= m_nowUs,
                           QStringLiteral("unexpected bytes at %1, now %2").arg(atUs).arg(m_nowUs));
                m_unexpected += quint64(bytes.size());
            });
    }

    void run(FuzzInput &in, std::size_t size);

private:
    void write(const QByteArray &request);
    void receive(const QByteArray &bytes);
    QByteArray answer(FuzzInput &in) const;
    void checkClosed(const readings::Transaction &t);
    void checkLate(const readings::Transaction &t);
    void checkEnd();

    readings::TransactionTracker m_tracker;
    qint64 m_nowUs = 0;
    int m_baudRate = 9600;
    int m_allowanceMs = readings::TransactionTracker::DefaultAllowanceMs;
    QByteArray m_lastRequest;
    // What came since the last request, as far as a reply can reach.
    QByteArray m_sinceWrite;
    // Late replies taken from the front of what came since the last request.
    int m_lateSinceWrite = 0;
    quint64 m_lateBytes = 0;
    quint64 m_lateCount = 0;
    quint64 m_received = 0;
    quint64 m_unexpected = 0;
    quint64 m_replyBytes = 0;
    quint64 m_closed = 0;
};

void TrackerRun::write(const QByteArray &request)
{
    m_tracker.requestWritten(request, m_nowUs);
    if (request.isEmpty())
        return;
    m_lastRequest = request;
    m_sinceWrite.clear();
    m_lateSinceWrite = 0;
    FUZZ_CHECK(m_tracker.isOpen(), QStringLiteral("no transaction after a request"));
}

void TrackerRun::receive(const QByteArray &bytes)
{
    m_received += quint64(bytes.size());
    if (m_sinceWrite.size() <= readings::TransactionTracker::MaxReplyBytes)
        m_sinceWrite += bytes.left(readings::TransactionTracker::MaxReplyBytes + 1);
    m_tracker.bytesReceived(bytes, m_nowUs);
}

// The answer an instrument would give to the last request.
QByteArray TrackerRun::answer(FuzzInput &in) const
{
    const modbus::ExpectedReply e = modbus::expectedReplyFor(m_lastRequest);
    switch (e.kind) {
    case modbus::RequestKind::MeasurementRead: {
        QByteArray body = bytesOf({e.address, 0x03, 2 * e.registerCount});
        for (int i = 0; i < e.registerCount; ++i) {
            const auto value = in.integer<quint16>();
            body.append(char(value >> 8));
            body.append(char(value & 0xFF));
        }
        return sealed(body);
    }
    case modbus::RequestKind::LimitWrite:
    case modbus::RequestKind::AddressChange:
        return m_lastRequest;
    case modbus::RequestKind::AddressRead:
        return sealed(bytesOf({e.address, 0x25, 0x02, 0x00, in.byte()}));
    case modbus::RequestKind::Other:
        break;
    }
    return sealed(bytesOf({e.address, e.function}) + in.block());
}

void TrackerRun::run(FuzzInput &in, std::size_t size)
{
    static constexpr std::array<int, 10> Rates{1200,  2400,  4800,   9600, 19200,
                                               38400, 57600, 115200, 0,    -9600};
    // Every record takes at least one byte while any is left; past the end
    // records read as empty writes, which change nothing.
    for (std::size_t records = 0; records < size; ++records) {
        const std::uint8_t op = in.byte();
        const int scale = 1 << (4 * (op >> 6));
        m_nowUs += qint64(in.integer<quint16>()) * scale;
        const int variant = (op >> 3) & 7;
        switch (op & 7) {
        case 0:
        case 1:
            switch (variant) {
            case 0:
                write(in.block());
                break;
            case 1:
                write(sealed(bytesOf({in.byte(), 0x03, 0x00, 0x00, 0x00, in.byte() % 4})));
                break;
            case 2: {
                const int reg = 2 * (in.byte() % 5);
                const auto value = in.integer<quint16>();
                write(sealed(bytesOf({0xFA, 0x06, 0x0A, reg, value >> 8, value & 0xFF})));
                break;
            }
            case 3: {
                const int address = in.byte();
                const auto value = in.integer<quint16>();
                write(sealed(bytesOf({address, 0x06, 0x0B, 0x00, value >> 8, value & 0xFF})));
                break;
            }
            case 4:
                write(sealed(bytesOf({in.byte(), 0x25, 0x02, 0x00, 0x00, 0x01})));
                break;
            default:
                write(sealed(in.block()));
                break;
            }
            break;
        case 2:
        case 3:
            switch (variant) {
            case 4:
                receive(answer(in));
                break;
            case 5: {
                const QByteArray sound = answer(in);
                receive(sound.left(in.byte() % 16));
                break;
            }
            case 6:
                receive(sealed(bytesOf({in.byte(), in.byte() | 0x80, in.byte()})));
                break;
            case 7: {
                const QByteArray sound = answer(in);
                receive(sound + in.block());
                break;
            }
            default:
                receive(in.block());
                break;
            }
            break;
        case 4:
            m_tracker.portClosed(m_nowUs);
            FUZZ_CHECK(!m_tracker.isOpen(), QStringLiteral("open after the port closed"));
            break;
        case 5: {
            const std::optional<qint64> deadline = m_tracker.deadlineUs();
            m_tracker.expire(m_nowUs);
            FUZZ_CHECK(m_tracker.isOpen() == (deadline && *deadline > m_nowUs),
                       QStringLiteral("open %1 at %2 with deadline %3")
                           .arg(m_tracker.isOpen())
                           .arg(m_nowUs)
                           .arg(deadline.value_or(-1)));
            break;
        }
        case 6: {
            const int rate = Rates[in.byte() % Rates.size()];
            m_tracker.setBaudRate(rate);
            if (rate > 0)
                m_baudRate = rate;
            FUZZ_CHECK(
                m_tracker.baudRate() == m_baudRate,
                QStringLiteral("rate %1 after setting %2").arg(m_tracker.baudRate()).arg(rate));
            break;
        }
        case 7: {
            const int ms = in.integer<qint16>();
            m_tracker.setAllowanceMs(ms);
            m_allowanceMs = std::max(0, ms);
            break;
        }
        }
        FUZZ_CHECK(m_tracker.isOpen() == (m_tracker.requests() == m_closed + 1),
                   QStringLiteral("open %1 with %2 requests and %3 closed")
                       .arg(m_tracker.isOpen())
                       .arg(m_tracker.requests())
                       .arg(m_closed));
    }
    checkEnd();
}

void TrackerRun::checkClosed(const readings::Transaction &t)
{
    const QString what = describe(t);
    FUZZ_CHECK(t.sequence == m_closed + 1 && t.sequence == m_tracker.requests(),
               QStringLiteral("closed %1 after %2 closings of %3 requests: %4")
                   .arg(t.sequence)
                   .arg(m_closed)
                   .arg(m_tracker.requests())
                   .arg(what));
    ++m_closed;
    m_replyBytes += quint64(t.reply.size());

    FUZZ_CHECK(t.request == m_lastRequest, what);
    FUZZ_CHECK(t.baudRate > 0, what);
    const modbus::ExpectedReply e = modbus::expectedReplyFor(t.request);
    FUZZ_CHECK(t.expected.kind == e.kind && t.expected.length == e.length, what);
    const int replyBytes =
        e.length > 0 ? e.length : readings::TransactionTracker::AssumedReplyBytes;
    FUZZ_CHECK(t.requestEndUs ==
                   t.writtenUs + modbus::wireTimeUs(int(t.request.size()), t.baudRate),
               what);
    FUZZ_CHECK(t.deadlineUs - t.requestEndUs >= modbus::wireTimeUs(replyBytes, t.baudRate), what);
    FUZZ_CHECK(t.writtenUs <= t.closedUs && t.closedUs <= t.deadlineUs && t.closedUs <= m_nowUs,
               what);

    // The reply is what came after the request, from its first byte on, but
    // for late replies to earlier requests taken from its front.
    const QByteArray came = m_sinceWrite.mid(m_lateSinceWrite);
    FUZZ_CHECK(t.reply.size() <= readings::TransactionTracker::MaxReplyBytes, what);
    FUZZ_CHECK(came.startsWith(t.reply),
               what + QStringLiteral("; came ") + QString::fromLatin1(came.toHex(' ')));
    FUZZ_CHECK(t.responseMs.has_value() == !t.reply.isEmpty(), what);
    if (!t.reply.isEmpty()) {
        FUZZ_CHECK(t.writtenUs <= t.lastByteUs && t.lastByteUs <= t.closedUs, what);
        const double ms = double(std::max<qint64>(0, t.lastByteUs - t.requestEndUs)) / 1000.0;
        FUZZ_CHECK(*t.responseMs == ms, what + QStringLiteral("; %1 ms").arg(*t.responseMs));
    }

    // Closed early without a judged frame: nothing that came by then was complete.
    const bool unjudged = t.status == TransactionStatus::Short ||
                          t.status == TransactionStatus::NoReply ||
                          t.status == TransactionStatus::PortClosed;
    if (unjudged && t.expected.length > 0 && t.closedUs < t.deadlineUs) {
        const modbus::ReplyCheck sofar = modbus::checkReply(
            t.expected, came.left(readings::TransactionTracker::MaxReplyBytes - m_lateSinceWrite));
        FUZZ_CHECK(sofar.verdict == modbus::ReplyVerdict::Incomplete,
                   what + QStringLiteral("; came ") + QString::fromLatin1(came.toHex(' ')));
    }

    const modbus::ReplyCheck check = modbus::checkReply(t.expected, t.reply);
    const bool whole = check.frameLength == t.reply.size();
    switch (t.status) {
    case TransactionStatus::Ok:
    case TransactionStatus::Invalid: {
        const bool invalid =
            t.expected.kind == modbus::RequestKind::MeasurementRead && hasInvalidRegister(t);
        FUZZ_CHECK(check.verdict == modbus::ReplyVerdict::Ok && whole &&
                       invalid == (t.status == TransactionStatus::Invalid),
                   what);
        break;
    }
    case TransactionStatus::BadCrc:
        FUZZ_CHECK(check.verdict == modbus::ReplyVerdict::BadCrc && whole, what);
        break;
    case TransactionStatus::WrongAddress:
        FUZZ_CHECK(check.verdict == modbus::ReplyVerdict::WrongAddress && whole, what);
        break;
    case TransactionStatus::WrongFunction:
        FUZZ_CHECK(check.verdict == modbus::ReplyVerdict::WrongFunction && whole, what);
        break;
    case TransactionStatus::Exception:
        FUZZ_CHECK(check.verdict == modbus::ReplyVerdict::Exception && whole &&
                       check.exceptionCode == t.exceptionCode,
                   what);
        break;
    case TransactionStatus::Short:
        FUZZ_CHECK(!t.reply.isEmpty() && check.verdict == modbus::ReplyVerdict::Incomplete, what);
        break;
    case TransactionStatus::NoReply:
    case TransactionStatus::PortClosed:
        FUZZ_CHECK(t.reply.isEmpty(), what);
        break;
    }
    FUZZ_CHECK(t.status == TransactionStatus::Exception || t.exceptionCode == 0, what);
}

void TrackerRun::checkLate(const readings::Transaction &t)
{
    const QString what = QStringLiteral("late ") + describe(t);
    m_lateBytes += quint64(t.reply.size());
    ++m_lateCount;
    // Taken from the front of the open request's bytes, or while none is open.
    if (m_tracker.isOpen())
        m_lateSinceWrite += int(t.reply.size());
    FUZZ_CHECK(t.lateReply && t.status == TransactionStatus::NoReply, what);
    FUZZ_CHECK(t.sequence <= m_closed, what);
    const modbus::ReplyCheck check = modbus::checkReply(t.expected, t.reply);
    FUZZ_CHECK((check.verdict == modbus::ReplyVerdict::Ok ||
                check.verdict == modbus::ReplyVerdict::Exception) &&
                   check.frameLength == t.reply.size(),
               what);
    FUZZ_CHECK(t.lastByteUs >= t.closedUs && t.lastByteUs <= m_nowUs, what);
    FUZZ_CHECK(t.lastByteUs <= t.deadlineUs + readings::TransactionTracker::LateReplyDeadlines *
                                                  (t.deadlineUs - t.writtenUs),
               what);
    FUZZ_CHECK(t.responseMs &&
                   *t.responseMs ==
                       double(std::max<qint64>(0, t.lastByteUs - t.requestEndUs)) / 1000.0,
               what);
}

void TrackerRun::checkEnd()
{
    m_nowUs += qint64(1) << 40;
    m_tracker.portClosed(m_nowUs);
    FUZZ_CHECK(!m_tracker.isOpen(), QStringLiteral("open at the end"));
    FUZZ_CHECK(m_closed == m_tracker.requests(),
               QStringLiteral("%1 closed of %2 requests").arg(m_closed).arg(m_tracker.requests()));
    FUZZ_CHECK(m_unexpected == m_tracker.unexpectedBytes(),
               QStringLiteral("%1 unexpected bytes signalled, %2 counted")
                   .arg(m_unexpected)
                   .arg(m_tracker.unexpectedBytes()));
    FUZZ_CHECK(m_lateCount == m_tracker.lateReplies(),
               QStringLiteral("%1 late replies signalled, %2 counted")
                   .arg(m_lateCount)
                   .arg(m_tracker.lateReplies()));
    FUZZ_CHECK(m_replyBytes + m_lateBytes + m_unexpected == m_received,
               QStringLiteral("%1 reply, %2 late and %3 unexpected bytes of %4 received")
                   .arg(m_replyBytes)
                   .arg(m_lateBytes)
                   .arg(m_unexpected)
                   .arg(m_received));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    TrackerRun run;
    run.run(in, size);
    return 0;
}
