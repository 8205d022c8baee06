/*
 * Feeds TransactionTracker scripted line traffic and checks how it pairs requests with the bytes
 * that come back. Table rows hold a Script of timed steps; play() turns each step into a tracker
 * call, and Closings records what the tracker signals so it can be compared as short text. The
 * tracker is given its times as arguments, so these tests run without waiting. followsATap()
 * instead attaches a tracker to a TapDevice over a fake device, with a clock the test moves by
 * hand and a real timer. Across the tables, the bytes read must equal the bytes reported as
 * replies, late replies or unexpected bytes.
 */
#include "readings/transactiontracker.h"
#include "serial/tapdevice.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/support/framecrc.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>

using readings::Transaction;
using readings::TransactionTracker;

using testsupport::withCrc;

namespace {

// fromHex skips characters that are not hex digits, so a mistyped digit gives a shorter array
// instead of an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// toHex gives lower case; the upper case matches the literals in the expected summaries.
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// What happens on the line, in order, at monotonic microseconds.
struct Step
{
    // Outside Step these enumerators need their qualifier: the plain name Read below is a
    // request's bytes, not a step kind.
    enum Kind
    {
        Write,
        Read,
        Close,
        // Nothing happens on the line; the tracker is only told the time, so that it can notice a
        // deadline that has passed.
        Expire
    };
    Kind kind = Write;
    // The chunk written or read; left empty for Close and Expire.
    QByteArray bytes;
    // Scripts list their steps in rising time, because play() passes them on in list order and
    // does not sort.
    qint64 atUs = 0;
};

using Script = QList<Step>;

Step write(const QByteArray &bytes, qint64 atUs)
{
    return {Step::Write, bytes, atUs};
}

Step read(const QByteArray &bytes, qint64 atUs)
{
    return {Step::Read, bytes, atUs};
}

Step closePort(qint64 atUs)
{
    return {Step::Close, {}, atUs};
}

Step expireAt(qint64 atUs)
{
    return {Step::Expire, {}, atUs};
}

// One side of the byte balance whose other side is Closings::accountedBytes(). Written bytes are
// left out, as they belong to requests.
qsizetype readBytes(const Script &script)
{
    qsizetype bytes = 0;
    for (const Step &step : script)
        bytes += step.kind == Step::Read ? step.bytes.size() : 0;
    return bytes;
}

// Plays the steps back to back without sleeping: the only time the tracker hears of is atUs. A
// script that leaves its last request unanswered therefore has to end with a step that closes it.
void play(TransactionTracker &tracker, const Script &script)
{
    for (const Step &step : script) {
        switch (step.kind) {
        case Step::Write:
            tracker.requestWritten(step.bytes, step.atUs);
            break;
        case Step::Read:
            tracker.bytesReceived(step.bytes, step.atUs);
            break;
        case Step::Close:
            tracker.portClosed(step.atUs);
            break;
        case Step::Expire:
            tracker.expire(step.atUs);
            break;
        }
    }
}

// "status response_ms reply_hex", the response with three decimals (exact
// microseconds) or "-" when no byte came.
QString summary(const Transaction &t)
{
    // A missing time and a time of zero are different results: "-" means no reply byte was
    // recorded, while "0.000" means a reply came no later than the computed end of the request.
    const QString response = t.responseMs ? QString::number(*t.responseMs, 'f', 3) : "-";
    // With an empty reply the pattern ends in a space; trimming it lets the tables write "no_reply
    // -".
    return QStringLiteral("%1 %2 %3")
        .arg(readings::statusWord(t.status, t.exceptionCode), response, hexText(t.reply))
        .trimmed();
}

// Every transaction the tracker closed, in order.
struct Closings
{
    // The lambdas capture this, so the object must stay where it was built and exist for as long
    // as the tracker signals. It also has to be connected before play(), since earlier closings
    // are not replayed.
    explicit Closings(TransactionTracker &tracker)
    {
        QObject::connect(&tracker, &TransactionTracker::transactionClosed,
                         [this](const Transaction &t) { all.push_back(t); });
        QObject::connect(&tracker, &TransactionTracker::unexpectedBytesReceived,
                         [this](const QByteArray &bytes, qint64) { unexpected += bytes; });
        // A late reply arrives through its own signal, after the request it answers has already
        // been pushed to all as no_reply.
        QObject::connect(&tracker, &TransactionTracker::lateReplyReceived,
                         [this](const Transaction &t) { late.push_back(t); });
    }
    // Bytes that became some transaction's reply, late or not, or unexpected.
    qsizetype accountedBytes() const
    {
        // A request answered late appears in both lists, but its entry in all has an empty reply,
        // so its bytes are counted once, through late.
        qsizetype bytes = unexpected.size();
        for (const Transaction &t : all)
            bytes += t.reply.size();
        for (const Transaction &t : late)
            bytes += t.reply.size();
        return bytes;
    }
    QStringList summaries() const
    {
        QStringList out;
        for (const Transaction &t : all)
            out << summary(t);
        return out;
    }
    // "address response_ms reply_hex" of each late reply.
    QStringList lateSummaries() const
    {
        // Starts with the address from the request, which shows which earlier request the reply
        // was credited to. The request must not be empty and responseMs must be set, as both are
        // read unchecked. The cast to quint8 prints the address as an unsigned number: FA would
        // give 250.
        QStringList out;
        for (const Transaction &t : late)
            out << QStringLiteral("%1 %2 %3")
                       .arg(quint8(t.request.at(0)))
                       .arg(*t.responseMs, 0, 'f', 3)
                       .arg(hexText(t.reply));
        return out;
    }
    std::vector<Transaction> all;
    std::vector<Transaction> late;
    QByteArray unexpected;
};

// Address 01, function 03, two registers from 0000, then the CRC: eight bytes.
const QByteArray Read = hex("010300000002C40B");
// Nine bytes: address, function, byte count 04, the registers 0929 and 1770, and the CRC. Rows
// that expect 9 unexpected bytes count one whole frame of this.
const QByteArray ReadReply = hex("010304092917702673");
const QByteArray Read2 = withCrc("020300000002");
const QByteArray Read2Reply = withCrc("02030409291770");
// Function 06 writes one register and is answered by an echo, so the tests use this array as
// request and as reply.
const QByteArray Limit = hex("FA060A002EE083B1");
const QByteArray AddressChange = hex("01060B0000020A2F");
const QByteArray AddressRead = withCrc("FA2502000001");
// Seven bytes with its CRC, one less than the request, which the deadline rows rely on.
const QByteArray AddressReply = withCrc("FA25020001");
// Function 10: a request whose answer the tracker does not know.
const QByteArray Other = withCrc("011000000001020001");

// At 9600 baud: the read goes out in 8334 us and its answer takes 9375 us, so
// with the default 100 ms allowance the deadline is 117709 us after the write.
constexpr qint64 ReadEnd9600 = 8334;
// The three parts are the request's wire time, the answer's wire time and the allowance. A byte
// takes 10 bits, and part microseconds round up: 8 * 10 / 9600 s is 8333.3 us, so 8334.
constexpr qint64 ReadDeadline9600 = ReadEnd9600 + 9375 + 100000;
// The function 10 request (11 bytes) and the 8-byte answer assumed for it.
constexpr qint64 OtherEnd9600 = 11459;
// 11459 + 8334 + 100000 = 119793 us after the write.
constexpr qint64 OtherDeadline9600 = OtherEnd9600 + 8334 + 100000;

} // namespace

// addColumn and QFETCH carry the columns through Qt's metatype system, so these types must be
// declared to it, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(readings::TransactionTracker::Feed)

class TestTransactionTracker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a table by name: scripts_data() fills the rows and scripts() runs once for
    // each. Rename the two together.
    void scripts_data();
    void scripts();
    void lateReplies_data();
    void lateReplies();
    void deadline_data();
    void deadline();
    void recordsTheRequest();
    void closesWhenAndWhereItEnded();
    void capsTheReplyBuffer();
    void unexpectedBytesAreSignalled();
    void followsATap_data();
    void followsATap();
};

// Each row gives a rate, the steps, the expected summaries in closing order and the number of
// unexpected bytes. The time in a summary runs from the computed end of the request to the last
// byte of the reply: written at 1000 and read at 30000 at 9600 baud gives 30000 - (1000 + 8334) =
// 20666 us, or "20.666".
void TestTransactionTracker::scripts_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<int>("unexpected");

    const QString reply = hexText(ReadReply);

    // Sound and unsound answers to a measurement read.
    QTest::newRow("ok at 9600") << 9600 << Script{write(Read, 1000), read(ReadReply, 30000)}
                                << QStringList{"ok 20.666 " + reply} << 0;
    // The last chunk sets the time: 9500 - 4167 = 5333 us, where 4167 us is eight bytes at 19200
    // baud.
    QTest::newRow("ok at 19200 in three chunks")
        << 19200
        << Script{write(Read, 0), read(hex("0103"), 6000), read(hex("040929"), 7000),
                  read(hex("17702673"), 9500)}
        << QStringList{"ok 5.333 " + reply} << 0;
    // FFFF in a register makes the reading invalid although the frame and its CRC are sound. This
    // row and the next two put it in the first register, the second and both.
    QTest::newRow("invalid register")
        << 9600 << Script{write(Read, 0), read(withCrc("010304FFFF1770"), 20000)}
        << QStringList{"invalid 11.666 " + hexText(withCrc("010304FFFF1770"))} << 0;
    QTest::newRow("invalid humidity register only")
        << 9600 << Script{write(Read, 0), read(withCrc("0103040929FFFF"), 20000)}
        << QStringList{"invalid 11.666 " + hexText(withCrc("0103040929FFFF"))} << 0;
    QTest::newRow("invalid in both registers")
        << 9600 << Script{write(Read, 0), read(withCrc("010304FFFFFFFF"), 20000)}
        << QStringList{"invalid 11.666 " + hexText(withCrc("010304FFFFFFFF"))} << 0;
    // The last CRC byte is 74 where the sound reply has 73.
    QTest::newRow("bad crc") << 9600
                             << Script{write(Read, 0), read(hex("010304092917702674"), 20000)}
                             << QStringList{"bad_crc 11.666 010304092917702674"} << 0;
    // No earlier request to address 2 is waiting for a reply, so the frame is judged as the open
    // request's answer. lateReplies_data() has the rows where such a request exists.
    QTest::newRow("wrong address")
        << 9600 << Script{write(Read, 0), read(withCrc("02030409291770"), 20000)}
        << QStringList{"wrong_address 11.666 " + hexText(withCrc("02030409291770"))} << 0;
    // Function 03 matches, but the byte count says 02 while four data bytes follow. The frame has
    // the nine bytes the request expects, so what is judged here is its content, not its length.
    QTest::newRow("wrong function, another read's shape")
        << 9600 << Script{write(Read, 0), read(withCrc("01030209291770"), 20000)}
        << QStringList{"wrong_function 11.666 " + hexText(withCrc("01030209291770"))} << 0;
    // An exception is five bytes with 80 added to the function code. The script has no expireAt,
    // so the transaction must close on this chunk and not wait for nine bytes.
    QTest::newRow("exception, before the reply's length")
        << 9600 << Script{write(Read, 0), read(hex("018302C0F1"), 15000)}
        << QStringList{"exception_02 6.666 018302C0F1"} << 0;
    QTest::newRow("exception code in upper-case hex")
        << 9600 << Script{write(Read, 0), read(withCrc("01830B"), 15000)}
        << QStringList{"exception_0B 6.666 " + hexText(withCrc("01830B"))} << 0;

    // The other kinds of request.
    QTest::newRow("limit write echo") << 9600 << Script{write(Limit, 0), read(Limit, 20000)}
                                      << QStringList{"ok 11.666 FA060A002EE083B1"} << 0;
    // 86 is function 06 with the exception bit, so a refused write is told apart from its echo by
    // the second byte.
    QTest::newRow("limit write refused")
        << 9600 << Script{write(Limit, 0), read(withCrc("FA8602"), 20000)}
        << QStringList{"exception_02 11.666 " + hexText(withCrc("FA8602"))} << 0;
    QTest::newRow("address change echo")
        << 9600 << Script{write(AddressChange, 0), read(AddressChange, 20000)}
        << QStringList{"ok 11.666 01060B0000020A2F"} << 0;
    QTest::newRow("address read") << 9600
                                  << Script{write(AddressRead, 0), read(AddressReply, 20000)}
                                  << QStringList{"ok 11.666 " + hexText(AddressReply)} << 0;
    // The answer's length is not known for this function, so a complete-looking frame does not
    // close the transaction. The time still comes from the last byte: 20000 - 11459 = 8541 us.
    QTest::newRow("other, judged only at its deadline")
        << 9600
        << Script{write(Other, 0), read(withCrc("011000000001"), 20000),
                  expireAt(OtherDeadline9600 - 1), expireAt(OtherDeadline9600)}
        << QStringList{"ok 8.541 " + hexText(withCrc("011000000001"))} << 0;
    // AA follows a complete exception frame. It must neither join the reply nor move the time,
    // which stays at the 20000 us chunk, and it is the 1 unexpected byte.
    QTest::newRow("other, an exception and more")
        << 9600
        << Script{write(Other, 0), read(withCrc("019001"), 20000), read(hex("AA"), 21000),
                  expireAt(OtherDeadline9600)}
        << QStringList{"exception_01 8.541 " + hexText(withCrc("019001"))} << 1;
    // Even without a known length, three bytes are too few to be judged as a frame, so the result
    // is short.
    QTest::newRow("other, three bytes")
        << 9600 << Script{write(Other, 0), read(hex("011000"), 20000), expireAt(OtherDeadline9600)}
        << QStringList{"short 8.541 011000"} << 0;
    QTest::newRow("other, no answer")
        << 9600 << Script{write(Other, 0), expireAt(OtherDeadline9600)} << QStringList{"no_reply -"}
        << 0;
    // Its wait ends with the next request; what came by then is judged.
    QTest::newRow("other, answered and followed by a read")
        << 9600
        << Script{write(Other, 0), read(withCrc("011000000001"), 20000), write(Read, 30000),
                  read(ReadReply, 50000)}
        << QStringList{"ok 8.541 " + hexText(withCrc("011000000001")), "ok 11.666 " + reply} << 0;

    // Deadlines, the next request and the port closing.
    QTest::newRow("no reply") << 9600 << Script{write(Read, 0), expireAt(ReadDeadline9600)}
                              << QStringList{"no_reply -"} << 0;
    // Five of nine bytes came; they stay in the transaction as its reply and are not counted as
    // unexpected.
    QTest::newRow("short by the deadline")
        << 9600
        << Script{write(Read, 0), read(hex("0103040929"), 20000), expireAt(ReadDeadline9600)}
        << QStringList{"short 11.666 0103040929"} << 0;
    // The deadline itself is still in time: 117709 - 8334 = 109375 us. The next row is one
    // microsecond later and falls on the other side.
    QTest::newRow("bytes at the deadline still count")
        << 9600 << Script{write(Read, 0), read(ReadReply, ReadDeadline9600)}
        << QStringList{"ok 109.375 " + reply} << 0;
    // A late reply is reported apart (see lateReplies), not as unexpected bytes.
    QTest::newRow("bytes after the deadline are late")
        << 9600 << Script{write(Read, 0), read(ReadReply, ReadDeadline9600 + 1)}
        << QStringList{"no_reply -"} << 0;
    // Only one request is open at a time. The new write closes the first, and the reply at 70000
    // is timed from the second: 70000 - (50000 + 8334) = 11666 us.
    QTest::newRow("next request closes a silent one")
        << 9600 << Script{write(Read, 0), write(Read, 50000), read(ReadReply, 70000)}
        << QStringList{"no_reply -", "ok 11.666 " + reply} << 0;
    QTest::newRow("next request closes a short one")
        << 9600
        << Script{write(Read, 0), read(hex("01030409"), 20000), write(Read, 50000),
                  read(ReadReply, 70000)}
        << QStringList{"short 11.666 01030409", "ok 11.666 " + reply} << 0;
    // No expire comes between the two writes, so requestWritten() has to settle the overdue
    // request before it opens the new one.
    QTest::newRow("next request after a missed deadline")
        << 9600
        << Script{write(Read, 0), read(hex("01"), 20000), write(Read, 500000),
                  read(ReadReply, 520000)}
        << QStringList{"short 11.666 01", "ok 11.666 " + reply} << 0;
    // Closing the port gives port_closed when no byte had come, and the frame read afterwards has
    // no request left: 9 unexpected bytes. With some bytes in, as in the next row, the result is
    // short.
    QTest::newRow("port closed while waiting")
        << 9600 << Script{write(Read, 0), closePort(5000), read(ReadReply, 20000)}
        << QStringList{"port_closed -"} << 9;
    QTest::newRow("port closed with some bytes in")
        << 9600 << Script{write(Read, 0), read(hex("010304"), 12000), closePort(15000)}
        << QStringList{"short 3.666 010304"} << 0;
    // The deadline passed 50000 us before the close, so the earlier event decides: no_reply, not
    // port_closed.
    QTest::newRow("port closed after the deadline")
        << 9600 << Script{write(Read, 0), closePort(ReadDeadline9600 + 50000)}
        << QStringList{"no_reply -"} << 0;
    QTest::newRow("port closed with nothing open")
        << 9600 << Script{write(Read, 0), read(ReadReply, 20000), closePort(30000)}
        << QStringList{"ok 11.666 " + reply} << 0;

    // Bytes that are not the answer.
    QTest::newRow("bytes before the first request")
        << 9600 << Script{read(ReadReply, 0), write(Read, 1000), expireAt(1000 + ReadDeadline9600)}
        << QStringList{"no_reply -"} << 9;
    // The first answer closed the request, so the second copy at 30000 meets no open one. Held
    // over, it would wrongly answer the request written at 40000.
    QTest::newRow("a second answer is not the next request's")
        << 9600
        << Script{write(Read, 0), read(ReadReply, 20000), read(ReadReply, 30000),
                  write(Read, 40000), expireAt(40000 + ReadDeadline9600)}
        << QStringList{"ok 11.666 " + reply, "no_reply -"} << 9;
    // The frame is cut at its ninth byte: FFFF from the same chunk and the later 00 make 3
    // unexpected bytes.
    QTest::newRow("noise after the frame, same chunk and later")
        << 9600
        << Script{write(Read, 0), read(ReadReply + hex("FFFF"), 20000), read(hex("00"), 21000)}
        << QStringList{"ok 11.666 " + reply} << 3;
    // Four bytes come first, then the other five with AB behind them. The time is that of the
    // completing chunk: 9000 - 4167 = 4833 us.
    QTest::newRow("the frame ends inside a chunk")
        << 19200
        << Script{write(Read, 0), read(ReadReply.left(4), 6000),
                  read(ReadReply.mid(4) + hex("AB"), 9000)}
        << QStringList{"ok 4.833 " + reply} << 1;
    // On an unpaced line the reply can be read before the request would have
    // left a real wire: the time is 0, not negative.
    QTest::newRow("unpaced line") << 9600 << Script{write(Read, 0), read(ReadReply, 100)}
                                  << QStringList{"ok 0.000 " + reply} << 0;
    // An empty write is not a request: it must not open a transaction or take a sequence number,
    // or the count check in scripts() would fail.
    QTest::newRow("empty chunks change nothing")
        << 9600
        << Script{read(QByteArray(), 0), write(QByteArray(), 10), write(Read, 1000),
                  read(QByteArray(), 2000), read(ReadReply, 30000)}
        << QStringList{"ok 20.666 " + reply} << 0;
}

void TestTransactionTracker::scripts()
{
    QFETCH(int, baudRate);
    QFETCH(Script, script);
    QFETCH(QStringList, closed);
    QFETCH(int, unexpected);

    TransactionTracker tracker;
    // Set before any step is played, because a request is timed with the rate in force when it is
    // written.
    tracker.setBaudRate(baudRate);
    Closings closings(tracker);
    play(tracker, script);

    QCOMPARE(closings.summaries(), closed);
    // The tracker's own counter and the bytes carried by its signal are checked apart, so that one
    // cannot drift from the other.
    QCOMPARE(tracker.unexpectedBytes(), quint64(unexpected));
    QCOMPARE(closings.unexpected.size(), qsizetype(unexpected));
    // Holds only if the script closes its last request, by an answer, a deadline or the port.
    QVERIFY(!tracker.isOpen());

    // Every byte read is either some transaction's reply or unexpected.
    QCOMPARE(closings.accountedBytes(), readBytes(script));
    // One closing per request, numbered from 1.
    QCOMPARE(quint64(closings.all.size()), tracker.requests());
    for (std::size_t i = 0; i < closings.all.size(); ++i)
        QCOMPARE(closings.all[i].sequence, quint64(i + 1));
}

// No rate column: lateReplies() leaves the tracker at its default, which the expected times show
// to be 9600 baud. Late replies are timed from the end of their own request, so one read at 150000
// to the request at 0 gives 150000 - 8334 = 141666 us.
void TestTransactionTracker::lateReplies_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<QStringList>("late");
    QTest::addColumn<int>("unexpected");

    // Address 1 is asked at 0 and closes as no_reply at its deadline; address
    // 2 is asked right after, its request on the line until Second + 8334.
    constexpr qint64 D = ReadDeadline9600;
    // 117809, so the second request leaves the line at 126143 and its reply at 160000 takes 33857
    // us.
    constexpr qint64 Second = D + 100;
    const QString reply1 = hexText(ReadReply);
    const QString reply2 = hexText(Read2Reply);

    QTest::newRow("late reply, then the open request's own")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second), read(ReadReply, 150000),
                  read(Read2Reply, 160000)}
        << QStringList{"no_reply -", "ok 33.857 " + reply2} << QStringList{"1 141.666 " + reply1}
        << 0;
    // The first four bytes arrive while address 2 is open and cannot be credited yet. The next
    // chunk completes the late frame and carries the whole reply to address 2, so it has to be
    // split between two transactions.
    QTest::newRow("late reply split, its end and the own reply in one chunk")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(ReadReply.left(4), 150000), read(ReadReply.mid(4) + Read2Reply, 160000)}
        << QStringList{"no_reply -", "ok 33.857 " + reply2} << QStringList{"1 151.666 " + reply1}
        << 0;
    QTest::newRow("late reply and the own reply in one chunk")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(ReadReply + Read2Reply, 160000)}
        << QStringList{"no_reply -", "ok 33.857 " + reply2} << QStringList{"1 151.666 " + reply1}
        << 0;
    // An exception counts as a late reply too, recognised at five bytes.
    QTest::newRow("late exception")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(withCrc("018302"), 140000), read(Read2Reply, 160000)}
        << QStringList{"no_reply -", "ok 33.857 " + reply2}
        << QStringList{"1 131.666 " + hexText(withCrc("018302"))} << 0;
    QTest::newRow("late reply, the open request unanswered")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second), read(ReadReply, 150000),
                  expireAt(Second + D)}
        << QStringList{"no_reply -", "no_reply -"} << QStringList{"1 141.666 " + reply1} << 0;
    // There is no expire step: the first chunk, one microsecond too late, itself closes the
    // request as no_reply. Its four bytes are then held until the other five complete the frame.
    QTest::newRow("late reply while nothing is open, in two chunks")
        << Script{write(Read, 0), read(ReadReply.left(4), D + 1), read(ReadReply.mid(4), D + 2000)}
        << QStringList{"no_reply -"} << QStringList{"1 111.375 " + reply1} << 0;
    // Several silent requests can wait at once, and each reply goes to the one with its address.
    // The times are 232184 us for address 1 and 124375 us for address 2.
    QTest::newRow("late replies to two silent requests")
        << Script{write(Read, 0),
                  expireAt(D),
                  write(Read2, Second),
                  expireAt(Second + D),
                  read(ReadReply, Second + D + 5000),
                  read(Read2Reply, Second + D + 15000)}
        << QStringList{"no_reply -", "no_reply -"}
        << QStringList{"1 " + QString::number((Second + D + 5000 - 8334) / 1000.0, 'f', 3) + " " +
                           reply1,
                       "2 " +
                           QString::number((Second + D + 15000 - Second - 8334) / 1000.0, 'f', 3) +
                           " " + reply2}
        << 0;

    // What is left stays as it was.
    QTest::newRow("after its window the reply is unexpected")
        << Script{write(Read, 0), expireAt(D), read(ReadReply, D + 3 * D + 1)}
        << QStringList{"no_reply -"} << QStringList{} << 9;
    // Without a valid CRC the address byte proves nothing, so the frame goes to the open request
    // as bad_crc.
    QTest::newRow("a bad CRC is not a late reply")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(hex("010304092917702674"), 150000)}
        << QStringList{"no_reply -", "bad_crc 23.857 010304092917702674"} << QStringList{} << 0;
    QTest::newRow("an address not asked is wrong_address")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(withCrc("07030409291770"), 150000)}
        << QStringList{"no_reply -", "wrong_address 23.857 " + hexText(withCrc("07030409291770"))}
        << QStringList{} << 0;
    // Address 1 was already answered, so it is not waiting for a late reply and the frame is
    // judged against the open request.
    QTest::newRow("a second answer to an answered request is wrong_address")
        << Script{write(Read, 0), read(ReadReply, 20000), write(Read2, 40000),
                  read(ReadReply, 60000)}
        << QStringList{"ok 11.666 " + reply1, "wrong_address 11.666 " + reply1} << QStringList{}
        << 0;
    // The frame names only the address, so it cannot show which of the two requests it answers;
    // the open one wins: 150000 - 126143 = 23857 us.
    QTest::newRow("the same address again: the open request takes it")
        << Script{write(Read, 0), expireAt(D), write(Read, Second), read(ReadReply, 150000)}
        << QStringList{"no_reply -", "ok 23.857 " + reply1} << QStringList{} << 0;
    // An unfinished frame is not credited to the earlier request. At the open request's deadline
    // its five bytes are that request's short reply.
    QTest::newRow("the start of a late reply by the deadline is short")
        << Script{write(Read, 0), expireAt(D), write(Read2, Second),
                  read(ReadReply.left(5), 150000), expireAt(Second + D)}
        << QStringList{"no_reply -", "short 23.857 " + hexText(ReadReply.left(5))} << QStringList{}
        << 0;
    // Bytes held with nothing open must not leak into the next reply: the write releases the 4 of
    // them as unexpected, and address 2 then gets a clean frame.
    QTest::newRow("held bytes are unexpected once the next request goes out")
        << Script{write(Read, 0), read(ReadReply.left(4), D + 1), write(Read2, D + 5000),
                  read(Read2Reply, D + 30000)}
        << QStringList{"no_reply -", "ok 16.666 " + reply2} << QStringList{} << 4;
    QTest::newRow("a lost port ends the wait for late replies")
        << Script{write(Read, 0), expireAt(D), closePort(D + 1000), read(ReadReply, D + 2000)}
        << QStringList{"no_reply -"} << QStringList{} << 9;
}

// Besides the summaries, checks that a late report refers back to an existing closing without
// changing it.
void TestTransactionTracker::lateReplies()
{
    QFETCH(Script, script);
    QFETCH(QStringList, closed);
    QFETCH(QStringList, late);
    QFETCH(int, unexpected);

    TransactionTracker tracker;
    Closings closings(tracker);
    play(tracker, script);

    QCOMPARE(closings.summaries(), closed);
    QCOMPARE(closings.lateSummaries(), late);
    QCOMPARE(tracker.lateReplies(), quint64(late.size()));
    QCOMPARE(closings.unexpected.size(), qsizetype(unexpected));
    QVERIFY(!tracker.isOpen());
    for (const Transaction &t : closings.late) {
        // The earlier request's transaction, still no_reply, marked late.
        QVERIFY(t.lateReply);
        QCOMPARE(t.status, readings::TransactionStatus::NoReply);
        // The late transaction repeats the sequence and request of one already closed, and that
        // earlier entry keeps lateReply false. The report is an addition, not a second closing.
        QVERIFY(std::any_of(closings.all.cbegin(), closings.all.cend(), [&t](const Transaction &c) {
            return c.sequence == t.sequence && c.status == readings::TransactionStatus::NoReply &&
                   c.request == t.request && !c.lateReply;
        }));
    }
    QCOMPARE(closings.accountedBytes(), readBytes(script));
}

// Expected values are request time + answer time + allowance, each wire time rounded up by itself.
// At 19200 baud, 8 bytes take 4167 us and 9 bytes 4688 us; at 9600 baud, a 7-byte answer takes
// 7292 us.
void TestTransactionTracker::deadline_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("allowanceMs");
    QTest::addColumn<qint64>("afterWriteUs");

    QTest::newRow("read at 9600") << Read << 9600 << 100 << ReadDeadline9600;
    QTest::newRow("read at 19200") << Read << 19200 << 100 << qint64(4167 + 4688 + 100000);
    QTest::newRow("read at 19200, 5 ms allowance")
        << Read << 19200 << 5 << qint64(4167 + 4688 + 5000);
    QTest::newRow("one register at 9600")
        << withCrc("010300000001") << 9600 << 100 << qint64(8334 + 7292 + 100000);
    QTest::newRow("limit write at 9600") << Limit << 9600 << 100 << qint64(8334 + 8334 + 100000);
    QTest::newRow("address read at 9600")
        << AddressRead << 9600 << 100 << qint64(8334 + 7292 + 100000);
    QTest::newRow("other assumes eight bytes") << Other << 9600 << 100 << OtherDeadline9600;
    QTest::newRow("no allowance") << Read << 9600 << 0 << qint64(8334 + 9375);
    // The allowance is held at zero, so the deadline never falls before the answer's own wire
    // time: 8334 + 9375 = 17709 us.
    QTest::newRow("negative allowance is none") << Read << 9600 << -20 << qint64(8334 + 9375);
}

void TestTransactionTracker::deadline()
{
    QFETCH(QByteArray, request);
    QFETCH(int, baudRate);
    QFETCH(int, allowanceMs);
    QFETCH(qint64, afterWriteUs);

    TransactionTracker tracker;
    tracker.setBaudRate(baudRate);
    tracker.setAllowanceMs(allowanceMs);
    Closings closings(tracker);
    // Not zero, so a deadline given relative to the write would not pass for an absolute one.
    const qint64 writtenUs = 5000000;
    QVERIFY(!tracker.deadlineUs());
    tracker.requestWritten(request, writtenUs);
    QCOMPARE(*tracker.deadlineUs(), writtenUs + afterWriteUs);

    // One microsecond early must change nothing; the call below, exactly on the deadline, closes.
    // Since bytes stamped with the deadline still count, they have to be reported before expire()
    // is called with that same time.
    tracker.expire(writtenUs + afterWriteUs - 1);
    QVERIFY(tracker.isOpen());
    QVERIFY(closings.all.empty());
    tracker.expire(writtenUs + afterWriteUs);
    QVERIFY(!tracker.isOpen());
    QVERIFY(!tracker.deadlineUs());
    QCOMPARE(closings.all.size(), std::size_t(1));
    QCOMPARE(closings.all[0].status, readings::TransactionStatus::NoReply);
    QCOMPARE(closings.all[0].deadlineUs, writtenUs + afterWriteUs);
    // Closing again is not possible.
    tracker.expire(writtenUs + 10 * afterWriteUs);
    tracker.portClosed(writtenUs + 10 * afterWriteUs);
    QCOMPARE(closings.all.size(), std::size_t(1));
}

// Checks the fields of two transactions at different rates, so that a rate stored in the tracker
// and not in the transaction would show.
void TestTransactionTracker::recordsTheRequest()
{
    TransactionTracker tracker;
    tracker.setBaudRate(19200);
    Closings closings(tracker);

    // requestTime is wall-clock time, unlike the microsecond stamps passed in, so it can only be
    // bracketed between two readings of the clock.
    const QDateTime before = QDateTime::currentDateTime();
    tracker.requestWritten(Read, 1000);
    const QDateTime after = QDateTime::currentDateTime();
    tracker.bytesReceived(ReadReply, 12000);
    // A rate change applies to the requests after it.
    tracker.setBaudRate(9600);
    tracker.requestWritten(Limit, 20000);
    tracker.bytesReceived(Limit, 40000);

    QCOMPARE(closings.all.size(), std::size_t(2));
    const Transaction &read = closings.all[0];
    QCOMPARE(read.sequence, quint64(1));
    QCOMPARE(read.request, Read);
    QCOMPARE(read.expected.kind, modbus::RequestKind::MeasurementRead);
    QCOMPARE(readings::kindWord(read.expected.kind), QStringLiteral("read"));
    QVERIFY(read.requestTime >= before && read.requestTime <= after);
    QCOMPARE(read.baudRate, 19200);
    QCOMPARE(read.writtenUs, qint64(1000));
    QCOMPARE(read.requestEndUs, qint64(1000 + 4167));
    QCOMPARE(read.deadlineUs, qint64(1000 + 4167 + 4688 + 100000));
    QCOMPARE(read.lastByteUs, qint64(12000));
    // 12000 - (1000 + 4167) = 6833 us.
    QCOMPARE(*read.responseMs, 6.833);

    const Transaction &limit = closings.all[1];
    QCOMPARE(limit.sequence, quint64(2));
    QCOMPARE(readings::kindWord(limit.expected.kind), QStringLiteral("limit_write"));
    QCOMPARE(limit.baudRate, 9600);
    QCOMPARE(limit.requestEndUs, qint64(20000 + 8334));
    QCOMPARE(*limit.responseMs, 11.666);
}

// closedUs is the time of the event that ended the transaction, which need not be the time of the
// call or of the last byte.
void TestTransactionTracker::closesWhenAndWhereItEnded()
{
    TransactionTracker tracker;
    Closings closings(tracker);

    // Judged on the chunk that completed it.
    tracker.requestWritten(Read, 0);
    tracker.bytesReceived(ReadReply.left(5), 15000);
    tracker.bytesReceived(ReadReply.mid(5), 16000);
    // At the deadline, even when told late.
    tracker.requestWritten(Read, 100000);
    tracker.bytesReceived(hex("01"), 110000);
    // Called 30000 us late, yet the closing must be stamped 217709, the deadline, and not 247709.
    tracker.expire(100000 + ReadDeadline9600 + 30000);
    // By the next request.
    tracker.requestWritten(Read, 300000);
    // Does two jobs: it closes the request from 300000 at 320000 and opens the one that the port
    // closing ends.
    tracker.requestWritten(Read, 320000);
    // By the port closing.
    tracker.portClosed(330000);

    QCOMPARE(closings.all.size(), std::size_t(4));
    QCOMPARE(closings.all[0].closedUs, qint64(16000));
    QCOMPARE(closings.all[0].lastByteUs, qint64(16000));
    QCOMPARE(closings.all[1].closedUs, qint64(100000 + ReadDeadline9600));
    QCOMPARE(closings.all[1].lastByteUs, qint64(110000));
    QCOMPARE(closings.all[2].closedUs, qint64(320000));
    QVERIFY(!closings.all[2].responseMs);
    QCOMPARE(closings.all[3].closedUs, qint64(330000));
    QCOMPARE(closings.all[3].status, readings::TransactionStatus::PortClosed);
}

// Uses the function 10 request because it stays open until its deadline, so the bytes pile up
// instead of completing a frame. All 1200 arrive before that deadline.
void TestTransactionTracker::capsTheReplyBuffer()
{
    TransactionTracker tracker;
    Closings closings(tracker);
    tracker.requestWritten(Other, 0);
    QByteArray flood(300, '\x55');
    for (int i = 0; i < 4; ++i)
        tracker.bytesReceived(flood, 20000 + i * 1000);
    tracker.expire(OtherDeadline9600);

    QCOMPARE(closings.all.size(), std::size_t(1));
    const Transaction &t = closings.all[0];
    QCOMPARE(t.reply.size(), qsizetype(TransactionTracker::MaxReplyBytes));
    // The buffer being full does not close the transaction or give it a status of its own; what
    // was kept is judged as usual.
    QCOMPARE(t.status, readings::TransactionStatus::BadCrc);
    // The last byte kept came in the second chunk.
    QCOMPARE(t.lastByteUs, qint64(21000));
    QCOMPARE(tracker.unexpectedBytes(), quint64(1200 - TransactionTracker::MaxReplyBytes));
    QCOMPARE(closings.unexpected, QByteArray(1200 - TransactionTracker::MaxReplyBytes, '\x55'));
}

// Checks the signal's arguments: bytes with no request, and bytes left over behind a frame, are
// each signalled with the time of the chunk they came in.
void TestTransactionTracker::unexpectedBytesAreSignalled()
{
    TransactionTracker tracker;
    QSignalSpy closed(&tracker, &TransactionTracker::transactionClosed);
    QSignalSpy unexpected(&tracker, &TransactionTracker::unexpectedBytesReceived);

    tracker.bytesReceived(hex("AABB"), 500);
    tracker.requestWritten(Read, 1000);
    tracker.bytesReceived(ReadReply + hex("CC"), 20000);

    QCOMPARE(closed.size(), 1);
    QCOMPARE(unexpected.size(), 2);
    QCOMPARE(unexpected.at(0).at(0).toByteArray(), hex("AABB"));
    QCOMPARE(unexpected.at(0).at(1).toLongLong(), qint64(500));
    QCOMPARE(unexpected.at(1).at(0).toByteArray(), hex("CC"));
    QCOMPARE(unexpected.at(1).at(1).toLongLong(), qint64(20000));
    QCOMPARE(tracker.unexpectedBytes(), quint64(3));
}

// The whole test runs once per feed, so both ways of following the tap must behave alike.
void TestTransactionTracker::followsATap_data()
{
    QTest::addColumn<TransactionTracker::Feed>("feed");
    QTest::newRow("signals") << TransactionTracker::Feed::Signals;
    QTest::newRow("direct") << TransactionTracker::Feed::Direct;
}

// Runs one tracker through an answer, two timeouts, a lost device and a close, five transactions
// in all, then detaches it. The steps build on each other through nowUs and the sequence numbers,
// so a step put in between shifts the later expectations.
void TestTransactionTracker::followsATap()
{
    QFETCH(TransactionTracker::Feed, feed);
    qint64 nowUs = 1000000;
    // Kept as a pointer because the test plays the device's side through it, feeding replies and
    // raising the loss.
    auto *fake = new FakeSerialDevice;
    // The tap reads nowUs by reference, so time stands still until the test changes it.
    TapDevice tap(fake, [&nowUs] { return nowUs; });
    // The layer above reads whatever arrives, as the comm port does.
    connect(&tap, &SerialDevice::readyRead, &tap, [&tap] { tap.readAll(); });

    TransactionTracker tracker;
    // Keeps the real waits short: at 19200 baud the deadline is 4167 + 4688 + 5000 = 13855 us
    // after the write.
    tracker.setAllowanceMs(5);
    tracker.attach(&tap, TransactionTracker::Deadlines::OwnTimer, feed);
    QSignalSpy closed(&tracker, &TransactionTracker::transactionClosed);
    // The handler sees each close before the signal's receivers do.
    std::vector<quint64> handled;
    std::size_t signalled = 0;
    connect(&tracker, &TransactionTracker::transactionClosed, &tracker, [&] { ++signalled; });
    tracker.setClosedHandler([&](const Transaction &t) {
        // Both count the closings before this one, so they are equal only if the handler runs
        // ahead of the signal's receivers.
        QCOMPARE(handled.size(), signalled);
        handled.push_back(t.sequence);
    });

    // The rate comes from the open.
    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 19200));
    QCOMPARE(tracker.baudRate(), 19200);

    // A reply through the device closes its transaction at once.
    QVERIFY(tap.write(Read));
    QVERIFY(tracker.isOpen());
    nowUs += 9000;
    fake->feed(ReadReply);
    // No event loop has run since feed(), so the closing must have come from within that call.
    QCOMPARE(closed.size(), 1);
    Transaction t = closed.takeFirst().at(0).value<Transaction>();
    QCOMPARE(t.status, readings::TransactionStatus::Ok);
    QCOMPARE(t.writtenUs, qint64(1000000));
    QCOMPARE(*t.responseMs, 4.833);

    // Nothing comes: the timer closes it once the tap's clock says the deadline passed.
    QVERIFY(tap.write(Read));
    const qint64 deadline = *tracker.deadlineUs();
    QCOMPARE(deadline, nowUs + 4167 + 4688 + 5000);
    // Moved before waiting, because wait() runs the event loop and the timer then has to find the
    // deadline reached.
    nowUs = deadline;
    QVERIFY(closed.wait(2000));
    t = closed.takeFirst().at(0).value<Transaction>();
    QCOMPARE(t.status, readings::TransactionStatus::NoReply);
    QCOMPARE(t.closedUs, deadline);

    // Until the clock gets there the timer keeps waiting.
    QVERIFY(tap.write(Read));
    const qint64 later = *tracker.deadlineUs();
    nowUs = later - 1;
    // 50 ms of real time is well past the 14 ms or so the timer needs, but the tap's clock is
    // stopped one microsecond short. The timer must find that out and wait again instead of
    // closing early.
    QVERIFY(!closed.wait(50));
    QVERIFY(tracker.isOpen());
    nowUs = later + 3;
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    closed.clear();

    // A rate change counts for the next request; a lost device closes the open one.
    QVERIFY(tap.setBaudRate(9600));
    QCOMPARE(tracker.baudRate(), 9600);
    QVERIFY(tap.write(Read));
    // 8334 + 9375 + 5000 = 22709 us after the write, all at the new rate.
    QCOMPARE(*tracker.deadlineUs(), nowUs + ReadEnd9600 + 9375 + 5000);
    fake->feed(ReadReply.left(3));
    // Three bytes are in, so the loss closes the transaction as short, as closing the port does in
    // the scripts.
    fake->raiseLost();
    QCOMPARE(closed.size(), 1);
    t = closed.takeFirst().at(0).value<Transaction>();
    QCOMPARE(t.status, readings::TransactionStatus::Short);
    QCOMPARE(t.baudRate, 9600);

    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));
    QVERIFY(tap.write(Read));
    tap.close();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.takeFirst().at(0).value<Transaction>().status,
             readings::TransactionStatus::PortClosed);

    // One closing per write so far, in order; the numbering runs on through the loss and the
    // reopening.
    QCOMPARE(handled, (std::vector<quint64>{1, 2, 3, 4, 5}));

    // Detached, the tap no longer feeds it.
    tracker.detach();
    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));
    QVERIFY(tap.write(Read));
    QVERIFY(!tracker.isOpen());
    // Still five: the write above went through the tap without reaching the tracker.
    QCOMPARE(tracker.requests(), quint64(5));

    // A tracker that goes away first leaves nothing of it in the tap.
    {
        TransactionTracker gone;
        // Destroyed while still attached, without detach(), so the destructor has to undo the
        // attachment.
        gone.attach(&tap, TransactionTracker::Deadlines::OwnTimer, feed);
    }
    QCOMPARE(tap.listener(), nullptr);
    // Traffic after the tracker is gone: if the tap still referred to it, these calls would reach
    // a destroyed object.
    QVERIFY(tap.write(Read));
    fake->feed(ReadReply);
}

// A QCoreApplication is enough: the timer needs an event loop, but nothing here needs a display.
QTEST_GUILESS_MAIN(TestTransactionTracker)
#include "tst_transactiontracker.moc"
