// The simulator's fault modes, pacing, line pulls, shutdown and counters:
// what the tool would see on the line and what scripts see on stdout.
#include "simprocess.h"
#include "testcrc.h"
#include "testport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <ctime>

using testcrc::bytes;
using testcrc::framed;

namespace {

// Reads two registers from address 1, starting at register 0. The reply carries FixedValues, high
// byte first: 09 29 is 2345 and 17 70 is 6000. The last two bytes of either frame are its CRC, so
// changing the values means changing these bytes and the CRC with them.
const QByteArray ReadBoth = bytes("01 03 00 00 00 02 C4 0B");
const QByteArray ReadBothReply = bytes("01 03 04 09 29 17 70 26 73");
const QStringList FixedValues{"--temp", "2345", "--hum", "6000"};

// One simulator with the tool's end of its line attached. The port is declared after the
// simulator, so it is destroyed, and its descriptor closed, first. After a failed start(), error
// holds the reason, ready for QVERIFY2.
struct Bench
{
    SimProcess sim;
    TestPort port;
    QString error;

    // Puts the fixed measurements before the test's own arguments, so that the expected reply
    // bytes are known in advance. The simulator has to be started first, because the port is
    // opened through its link.
    bool start(const QStringList &arguments = {})
    {
        if (!sim.start(FixedValues + arguments)) {
            error = sim.lastError();
            return false;
        }
        return port.open(sim.linkPath(), &error);
    }

    // Waits for the acknowledgement, which names the mode in its canonical form.
    bool setFault(const QString &mode, const QString &canonical = QString())
    {
        // Commands travel over stdin and requests over the line, with no order between the two.
        // Waiting for the acknowledgement keeps a caller from writing its request before the
        // simulator has taken the command. The pattern is anchored at its end, so that late 15
        // would not match a line saying late 150. The canonical form matters where the typed one
        // differs: exception:2 is acknowledged as exception 2.
        sim.command(QStringLiteral("fault ") + mode);
        return sim
            .waitForLine(QRegularExpression(
                QStringLiteral("^th5061e-sim: fault %1$")
                    .arg(QRegularExpression::escape(canonical.isEmpty() ? mode : canonical))))
            .hasMatch();
    }
};

// Microseconds on CLOCK_MONOTONIC, which setting the wall clock does not move. The seconds are
// widened before multiplying, and nanoseconds are cut down to whole microseconds: 5 s and 1234567
// ns give 5001234.
qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Shortest time an answer may take: 10 bits for each byte plus 35 bits, which is 3.5 characters of
// quiet on the line. For 9 bytes at 1200 baud that is (90 + 35) * 1000000 / 1200 = 104166 us,
// rounded down. The qint64 matters, as the product would pass the range of a 32-bit int from 212
// bytes on.
qint64 wireTimeUs(int bytes, int baud)
{
    return (qint64(bytes) * 10 + 35) * 1000000 / baud;
}

// Reads until what came ends with tail, limit bytes came or timeoutMs passed.
QByteArray readThrough(TestPort &port, const QByteArray &tail, int limit, int timeoutMs)
{
    // Takes one byte at a time, so that nothing beyond the tail is removed from the line. An
    // unknown number of loose bytes may precede the tail, and asking for a fixed count would wait
    // out the timeout whenever fewer came.
    QByteArray received;
    const QDeadlineTimer deadline(timeoutMs);
    while (!received.endsWith(tail) && received.size() < limit && !deadline.hasExpired())
        received += port.read(1, static_cast<int>(deadline.remainingTime()));
    return received;
}

// Spelled out here rather than taken from the simulator's header.
constexpr int MinNoise = 3;
constexpr int MaxNoise = 6;

} // namespace

// Qt Test runs these slots as tests, and repeats a test for each row set up by its namesake ending
// in _data. Each run starts a simulator of its own, so no fault mode, count or link carries over
// to the next. A failed QVERIFY or QCOMPARE returns from the slot at once and leaves the cleaning
// up to the destructors of its locals.
class TestSimFaults : public QObject
{
    Q_OBJECT
private slots:
    void spoiledAnswers_data();
    void spoiledAnswers();
    void wellFormedFaults_data();
    void wellFormedFaults();
    void noiseFollowsPacedAnswer();
    void lateAnswers_data();
    void lateAnswers();
    void lateAddress();
    void lateAddressRejectsBadValues_data();
    void lateAddressRejectsBadValues();
    void turnaround();
    void turnaroundRejectsBadValues_data();
    void turnaroundRejectsBadValues();
    void baudPacing_data();
    void baudPacing();
    void hangupAndReopen_data();
    void hangupAndReopen();
    void reopenWhileOpenReplacesTheLine();
    void shutdownRemovesLink_data();
    void shutdownRemovesLink();
    void endOfInputDoesNotEndIt();
    void countsReceivedAndAnswered();
    void logsRequestTimes();
    void answersOnlyAtItsLineBaud();
    void rejectsBadCommands_data();
    void rejectsBadCommands();
};

// Answers that a CRC check or a timeout has to reject. The looped cases run twice because a mode
// can be set in two ways, by --fault at startup and over stdin.
void TestSimFaults::spoiledAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("fromStart");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // what arrives; empty for a burst or nothing
    QTest::addColumn<int>("burst");

    // Only the last CRC byte is inverted, 0x73 to 0x8C, so address, function, data and length
    // still look right and the CRC alone gives the frame away.
    QByteArray flipped = ReadBothReply;
    flipped[8] = char(0x73 ^ 0xFF);
    const QByteArray limit = bytes("FA 06 0A 00 2E E0 83 B1");
    QByteArray limitFlipped = limit;
    limitFlipped[7] = char(0xB1 ^ 0xFF);

    for (const bool fromStart : {true, false}) {
        const char *how = fromStart ? "at start" : "switched";
        QTest::addRow("badcrc read %s", how) << "badcrc" << fromStart << ReadBoth << flipped << 0;
        QTest::addRow("badcrc limit %s", how)
            << "badcrc" << fromStart << limit << limitFlipped << 0;
        QTest::addRow("short read %s", how)
            << "short" << fromStart << ReadBoth << ReadBothReply.left(5) << 0;
        QTest::addRow("short address read %s", how)
            << "short" << fromStart << bytes("FA 25 02 00 00 01 99 FE") << bytes("FA 25 02 00 01")
            << 0;
        QTest::addRow("garbage %s", how)
            << "garbage" << fromStart << ReadBoth << QByteArray() << 300;
        QTest::addRow("silent %s", how) << "silent" << fromStart << ReadBoth << QByteArray() << 0;
    }
    // 01 84 01 refuses function 04: the function with its top bit set, then code 1. With its CRC
    // the frame is 5 bytes long, so e[4] is the last CRC byte.
    QTest::newRow("badcrc on an exception") << "badcrc" << false
                                            << framed(bytes("01 04 00 00 00 02")) <<
        [] {
            QByteArray e = framed(bytes("01 84 01"));
            e[4] = char(e[4] ^ 0xFF);
            return e;
        }() << 0;
}

void TestSimFaults::spoiledAnswers()
{
    QFETCH(QString, mode);
    QFETCH(bool, fromStart);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, burst);

    Bench bench;
    QVERIFY2(bench.start(fromStart ? QStringList{"--fault", mode} : QStringList()),
             qPrintable(bench.error));
    if (!fromStart)
        QVERIFY(bench.setFault(mode));

    QVERIFY(bench.port.write(request));
    if (burst > 0) {
        const QByteArray received = bench.port.read(burst, SimProcess::ReplyTimeoutMs);
        QCOMPARE(received.size(), burst);
        QVERIFY(!received.startsWith(bytes("01 03 04")));
    } else if (!answer.isEmpty()) {
        const QByteArray received = bench.port.read(answer.size(), SimProcess::ReplyTimeoutMs);
        QCOMPARE(received.toHex(' '), answer.toHex(' '));
        // A CRC run over a frame that ends in its own CRC gives 0, so any other result means that
        // a receiver would refuse this one.
        QVERIFY(testcrc::crc16(received) != 0);
    }
    // The spoiled answer went out whole or not at all before the simulator counted it.
    const SimProcess::Stats stats = bench.sim.waitForReceived(1);
    QCOMPARE(stats.received, 1);
    // A spoiled answer still counts as answered. In the silent rows neither branch above runs, so
    // this count is what shows that no answer was sent.
    QCOMPARE(stats.answered, mode == "silent" ? 0 : 1);

    // Back to normal: the next answer arrives alone, with nothing left over before it.
    QVERIFY(bench.setFault("none"));
    // A byte left over from the spoiled answer would shift this reply and break the comparison,
    // for example the missing tail of a short answer arriving late.
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
}

// Answers with a good CRC, which a tool can catch only by their address, function or values, or by
// the loose bytes after them. The noise is not part of the listed answer, because its length
// varies.
void TestSimFaults::wellFormedFaults_data()
{
    QTest::addColumn<QString>("mode");      // as typed: on stdin, or after --fault
    QTest::addColumn<QString>("canonical"); // as the acknowledgement and 'state' show it
    QTest::addColumn<bool>("fromStart");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // exactly what arrives first
    QTest::addColumn<bool>("noise");        // then a few loose bytes

    const QByteArray addressRead = bytes("FA 25 02 00 00 01 99 FE");
    const QByteArray limit = bytes("FA 06 0A 00 2E E0 83 B1");
    const QByteArray ownLimit = framed(bytes("01 06 0A 04 1F 40"));
    const QByteArray unknownFunction = framed(bytes("01 04 00 00 00 02"));
    const QStringList none;

    // Another instrument's answer: good CRC, next address.
    QTest::newRow("wrongaddr read") << "wrongaddr"
                                    << "wrongaddr" << false << none << ReadBoth
                                    << framed(bytes("02 03 04 09 29 17 70")) << false;
    QTest::newRow("wrongaddr read at start") << "wrongaddr"
                                             << "wrongaddr" << true << none << ReadBoth
                                             << framed(bytes("02 03 04 09 29 17 70")) << false;
    QTest::newRow("wrongaddr echo")
        << "wrongaddr"
        << "wrongaddr" << false << none << ownLimit << framed(bytes("02 06 0A 04 1F 40")) << false;
    // The wrong address is the instrument's own plus one, not the request's plus one: a request to
    // FA at an instrument on address 9 is answered from 0A, not from FB.
    QTest::newRow("wrongaddr shared limit echo")
        << "wrongaddr"
        << "wrongaddr" << false << QStringList{"--address", "9"} << limit
        << framed(bytes("0A 06 0A 00 2E E0")) << false;
    QTest::newRow("wrongaddr address read")
        << "wrongaddr"
        << "wrongaddr" << false << none << addressRead << framed(bytes("02 25 02 00 01")) << false;
    QTest::newRow("wrongaddr exception")
        << "wrongaddr"
        << "wrongaddr" << false << none << unknownFunction << framed(bytes("02 84 01")) << false;
    // 247 (F7) is followed by 1, not 248, so the false address stays within 1 to 247.
    QTest::newRow("wrongaddr 247 wraps to 1")
        << "wrongaddr"
        << "wrongaddr" << false << QStringList{"--address", "247"}
        << framed(bytes("F7 03 00 00 00 02")) << framed(bytes("01 03 04 09 29 17 70")) << false;

    // Every answer refused with the chosen code, and nothing carried out.
    QTest::newRow("exception 2 read")
        << "exception 2"
        << "exception 2" << false << none << ReadBoth << framed(bytes("01 83 02")) << false;
    QTest::newRow("exception:2 at start")
        << "exception:2"
        << "exception 2" << true << none << ReadBoth << framed(bytes("01 83 02")) << false;
    // Typed in hex but reported in decimal: 0x0B becomes 11. In the answer the function has its
    // top bit set, 25 to A5, and the code follows as 0B.
    QTest::newRow("exception=0x0B address read")
        << "exception=0x0B"
        << "exception 11" << false << none << addressRead << framed(bytes("FA A5 0B")) << false;
    QTest::newRow("exception 255 shared limit")
        << "exception 255"
        << "exception 255" << false << none << limit << framed(bytes("FA 86 FF")) << false;
    // Sends 1F 40, which is 8000 and none of the limits in the state line checked afterwards, so a
    // write carried out in spite of the refusal would show.
    QTest::newRow("exception 4 own limit")
        << "exception 4"
        << "exception 4" << false << none << ownLimit << framed(bytes("01 86 04")) << false;
    // Would move the instrument to address 5 if it were carried out; the state line must still say
    // address=1.
    QTest::newRow("exception 1 address change")
        << "exception 1"
        << "exception 1" << false << none << framed(bytes("01 06 0B 00 00 05"))
        << framed(bytes("01 86 01")) << false;
    QTest::newRow("exception 3 unknown function")
        << "exception 3"
        << "exception 3" << false << none << unknownFunction << framed(bytes("01 84 03")) << false;
    QTest::newRow("exception 4 report server ID")
        << "exception 4"
        << "exception 4" << false << none << framed(bytes("01 11")) << framed(bytes("01 91 04"))
        << false;
    QTest::newRow("wrongaddr write multiple")
        << "wrongaddr"
        << "wrongaddr" << false << none << framed(bytes("01 10 0A 00 00 02 04 2E E0 EC 78"))
        << framed(bytes("02 90 01")) << false;
    QTest::newRow("noise after a refused 2B 0E")
        << "noise"
        << "noise" << false << none << framed(bytes("01 2B 0E 01 00")) << framed(bytes("01 AB 01"))
        << true;

    // Measurement reads only.
    QTest::newRow("ffff read both")
        << "ffff"
        << "ffff" << false << none << ReadBoth << framed(bytes("01 03 04 FF FF FF FF")) << false;
    QTest::newRow("ffff read humidity at start")
        << "ffff"
        << "ffff" << true << none << framed(bytes("01 03 00 01 00 01"))
        << framed(bytes("01 03 02 FF FF")) << false;
    QTest::newRow("ffff leaves a read exception")
        << "ffff"
        << "ffff" << false << none << framed(bytes("01 03 00 05 00 01"))
        << framed(bytes("01 83 02")) << false;
    QTest::newRow("ffff leaves a limit echo") << "ffff"
                                              << "ffff" << false << none << limit << limit << false;
    QTest::newRow("ffff leaves the address read")
        << "ffff"
        << "ffff" << false << none << addressRead << framed(bytes("FA 25 02 00 01")) << false;

    // The answer untouched, then bytes on the line after it.
    QTest::newRow("noise read") << "noise"
                                << "noise" << false << none << ReadBoth << ReadBothReply << true;
    QTest::newRow("noise read at start")
        << "noise"
        << "noise" << true << none << ReadBoth << ReadBothReply << true;
    QTest::newRow("noise address read")
        << "noise"
        << "noise" << false << none << addressRead << framed(bytes("FA 25 02 00 01")) << true;
    QTest::newRow("noise exception")
        << "noise"
        << "noise" << false << none << unknownFunction << framed(bytes("01 84 01")) << true;
}

void TestSimFaults::wellFormedFaults()
{
    QFETCH(QString, mode);
    QFETCH(QString, canonical);
    QFETCH(bool, fromStart);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(bool, noise);

    Bench bench;
    QVERIFY2(bench.start(fromStart ? arguments + QStringList{"--fault", mode} : arguments),
             qPrintable(bench.error));
    if (!fromStart)
        QVERIFY(bench.setFault(mode, canonical));
    // The state line shows the canonical mode whichever way it was set. Rows that set it at
    // startup wait for no acknowledgement, so for them this is the check that the argument was
    // understood.
    bench.sim.command("state");
    QVERIFY(
        bench.sim
            .waitForLine(QRegularExpression(
                QStringLiteral(" fault=%1 line=open$").arg(QRegularExpression::escape(canonical))))
            .hasMatch());

    QVERIFY(bench.port.write(request));
    const QByteArray received = bench.port.read(answer.size(), SimProcess::ReplyTimeoutMs);
    QCOMPARE(received.toHex(' '), answer.toHex(' '));
    QCOMPARE(testcrc::crc16(received), quint16(0)); // well formed, unlike the spoiled answers
    // At least MinNoise bytes must come, and asking for more could wait out the timeout when no
    // more were sent. Whatever remains is counted at the end of the test.
    if (noise)
        QCOMPARE(bench.port.read(MinNoise, SimProcess::ReplyTimeoutMs).size(), MinNoise);

    const SimProcess::Stats stats = bench.sim.waitForReceived(1);
    QCOMPARE(stats.received, 1);
    QCOMPARE(stats.answered, 1); // noise is not an answer
    if (mode.startsWith("exception")) {
        bench.sim.command("state");
        QVERIFY(bench.sim
                    .waitForLine(QRegularExpression("^th5061e-sim: address=1 "
                                                    "limits=12000,60536,10000,0 "))
                    .hasMatch());
    }

    // Back to normal. Whatever noise is left arrives before the next answer,
    // and the answer itself comes back whole.
    QVERIFY(bench.setFault("none"));
    // A row's arguments are either empty or --address and its number, so at(1) is the number: 247
    // becomes F7. A row with other arguments would need this line changed.
    const QByteArray address(1, char(arguments.isEmpty() ? 1 : arguments.at(1).toInt()));
    const QByteArray normal = framed(address + bytes("03 04 09 29 17 70"));
    QVERIFY(bench.port.write(framed(address + bytes("03 00 00 00 02"))));
    // Three noise bytes were read above, so at most 3 more should precede the 9 of the reply. The
    // limit of 6 + 9 = 15 leaves room for excess noise to show up in the count below.
    const QByteArray rest =
        readThrough(bench.port, normal, MaxNoise + normal.size(), SimProcess::ReplyTimeoutMs);
    QVERIFY2(rest.endsWith(normal), rest.toHex(' ').constData());
    // Counts all the loose bytes, early and late: with 5 of noise, 3 were read earlier, rest holds
    // 2 + 9 = 11, and 11 - 9 + 3 gives 5.
    const int extra = rest.size() - normal.size() + (noise ? MinNoise : 0);
    if (noise)
        QVERIFY2(extra >= MinNoise && extra <= MaxNoise, qPrintable(QString::number(extra)));
    else
        QCOMPARE(extra, 0);
}

void TestSimFaults::noiseFollowsPacedAnswer()
{
    // At 115200 baud, where the gap outlasts the noise bytes themselves: the
    // request arrives after its wire time and the answer takes its own; the
    // noise starts a gap after that and is sent once all of it would have
    // crossed the line.
    constexpr int Baud = 115200;
    constexpr qint64 GapUs = 2000;
    Bench bench;
    QVERIFY2(bench.start({"--baud", QString::number(Baud), "--fault", "noise"}),
             qPrintable(bench.error));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(bench.port.write(ReadBoth));
    const QByteArray answer = bench.port.read(ReadBothReply.size(), SimProcess::ReplyTimeoutMs);
    QCOMPARE(answer.toHex(' '), ReadBothReply.toHex(' '));
    const QByteArray first = bench.port.read(1, SimProcess::ReplyTimeoutMs);
    const qint64 firstUs = clock.nsecsElapsed() / 1000;
    QCOMPARE(first.size(), 1);
    // The request takes 694 us, the answer with its quiet time 1085 us, the gap 2000 us and three
    // noise bytes 260 us: 4039 us in all. The fewest noise bytes are assumed, because their number
    // is not known here and more would only arrive later.
    const qint64 minimumUs = qint64(ReadBoth.size()) * 10 * 1000000 / Baud +
                             wireTimeUs(ReadBothReply.size(), Baud) + GapUs +
                             qint64(MinNoise) * 10 * 1000000 / Baud;
    QVERIFY2(firstUs >= minimumUs,
             qPrintable(QStringLiteral("%1 us < %2 us").arg(firstUs).arg(minimumUs)));
    QCOMPARE(bench.port.read(MinNoise - 1, SimProcess::ReplyTimeoutMs).size(), MinNoise - 1);
}

void TestSimFaults::lateAnswers_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("fromStart");

    QTest::newRow("late 300 switched") << 300 << false;
    QTest::newRow("late 150 at start") << 150 << true;
    QTest::newRow("late 0") << 0 << false;
}

void TestSimFaults::lateAnswers()
{
    QFETCH(int, delayMs);
    QFETCH(bool, fromStart);

    Bench bench;
    const QString mode = QStringLiteral("late %1").arg(delayMs);
    QVERIFY2(bench.start(fromStart ? QStringList{"--fault", QStringLiteral("late:%1").arg(delayMs)}
                                   : QStringList()),
             qPrintable(bench.error));
    if (!fromStart)
        QVERIFY(bench.setFault(mode));

    QElapsedTimer clock;
    clock.start();
    // The timeout grows with the delay, so that a late answer is not mistaken for a missing one.
    // Only a lower bound is checked afterwards, since a busy machine can add time of its own.
    const QByteArray answer = bench.port.transact(ReadBoth, ReadBothReply.size(), delayMs + 5000);
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(answer.toHex(' '), ReadBothReply.toHex(' '));
    QVERIFY2(elapsedMs >= delayMs, qPrintable(QString::number(elapsedMs)));
}

void TestSimFaults::lateAddress()
{
    // Only address 1 is late; address 2 on the same line answers as usual.
    Bench bench;
    QVERIFY2(bench.start(QStringList{"--address", "1,2", "--late-address", "1:150"} + FixedValues),
             qPrintable(bench.error));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size(), 5000).toHex(' '),
             ReadBothReply.toHex(' '));
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(elapsedMs >= 150, qPrintable(QString::number(elapsedMs)));
    const QByteArray fromTwo = framed(bytes("02 03 04 09 29 17 70"));
    QCOMPARE(bench.port.transact(framed(bytes("02 03 00 00 00 02")), int(fromTwo.size()), 5000)
                 .toHex(' '),
             fromTwo.toHex(' '));
}

void TestSimFaults::lateAddressRejectsBadValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("no delay") << "1"
                              << "--late-address: '1' is not ADDRESS:MS, e.g. 1:150";
    QTest::newRow("address 0") << "0:10"
                               << "--late-address: '0:10': the address must be 1 to 247";
    QTest::newRow("too long") << "2:3600001"
                              << "--late-address: '2:3600001': the delay must be 0 to 3600000 ms";
    QTest::newRow("twice") << "3:10,3:20"
                           << "--late-address: address 3 is given twice";
}

// Runs the program directly, not through Bench, because it is expected to exit with an error
// instead of offering a line.
void TestSimFaults::lateAddressRejectsBadValues()
{
    QFETCH(QString, value);
    QFETCH(QString, message);
    QProcess sim;
    sim.start(SimProcess::programPath(), {QStringLiteral("--late-address"), value});
    QVERIFY(sim.waitForFinished(10000));
    QVERIFY(sim.exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

void TestSimFaults::turnaround()
{
    // At 19200 baud: the request's 8 bytes land 4.17 ms after the write, the
    // answer starts 20.5 ms later and its 9 bytes land 4.69 ms after that.
    Bench bench;
    QVERIFY2(bench.start(QStringList{"--baud", "19200", "--turnaround", "20.5"}),
             qPrintable(bench.error));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size(), 5000).toHex(' '),
             ReadBothReply.toHex(' '));
    const qint64 elapsedUs = clock.nsecsElapsed() / 1000;
    // The turnaround is the whole pause before the answer, so the 35 bits of wireTimeUs() have no
    // place in this sum, which comes to 29355 us.
    QVERIFY2(elapsedUs >= 4167 + 20500 + 4688, qPrintable(QString::number(elapsedUs)));
}

void TestSimFaults::turnaroundRejectsBadValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("negative") << "-1";
    // The smallest step above 1000 that three decimals can write, so it is the range that rejects
    // it. 0.0005 is the opposite case: inside the range, but with a fourth decimal.
    QTest::newRow("too long") << "1000.001";
    QTest::newRow("four decimals") << "0.0005";
    QTest::newRow("not a number") << "2ms";
    QTest::newRow("empty") << "";
}

void TestSimFaults::turnaroundRejectsBadValues()
{
    QFETCH(QString, value);
    QProcess sim;
    sim.start(SimProcess::programPath(), {QStringLiteral("--turnaround"), value});
    QVERIFY(sim.waitForFinished(10000));
    QVERIFY(sim.exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("--turnaround: '%1': the turnaround must be 0 to "
                                            "1000 ms, with up to three decimals (2, 0.5)")
                                 .arg(value)),
             qPrintable(errors));
}

void TestSimFaults::baudPacing_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // The least time for each answer is 104166 us for 9 bytes at 1200 baud, 383333 us for 8 at
    // 300, 141666 us for 5 at 600 and 10937 us for 7 at 9600. An answer sent without pacing would
    // arrive well before these.
    QTest::newRow("read at 1200") << 1200 << ReadBoth << ReadBothReply;
    QTest::newRow("limit echo at 300")
        << 300 << bytes("FA 06 0A 00 2E E0 83 B1") << bytes("FA 06 0A 00 2E E0 83 B1");
    QTest::newRow("exception at 600")
        << 600 << framed(bytes("01 04 00 00 00 02")) << framed(bytes("01 84 01"));
    QTest::newRow("address read at 9600")
        << 9600 << bytes("FA 25 02 00 00 01 99 FE") << framed(bytes("FA 25 02 00 01"));
}

void TestSimFaults::baudPacing()
{
    QFETCH(int, baud);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    Bench bench;
    QVERIFY2(bench.start({"--baud", QString::number(baud)}), qPrintable(bench.error));
    // Counts only the answer. The request's own time on the line comes on top, so this is a bound
    // to clear, not the time the exchange should take.
    const qint64 minimumUs = wireTimeUs(answer.size(), baud);

    QElapsedTimer clock;
    clock.start();
    const QByteArray received = bench.port.transact(request, answer.size());
    const qint64 elapsedUs = clock.nsecsElapsed() / 1000;
    QCOMPARE(received.toHex(' '), answer.toHex(' '));
    QVERIFY2(elapsedUs >= minimumUs,
             qPrintable(QStringLiteral("%1 us < %2 us").arg(elapsedUs).arg(minimumUs)));

    // Two requests at once: the line carries one answer after the other.
    clock.restart();
    // Both requests are written together, so the second answer has to queue behind the first. If
    // each were timed from its request alone, both could be in after a single wire time; at 300
    // baud the pair must take at least 766666 us.
    QVERIFY(bench.port.write(request + request));
    const QByteArray both = bench.port.read(2 * answer.size(), SimProcess::ReplyTimeoutMs);
    const qint64 bothUs = clock.nsecsElapsed() / 1000;
    QCOMPARE(both.toHex(' '), (answer + answer).toHex(' '));
    QVERIFY2(bothUs >= 2 * minimumUs,
             qPrintable(QStringLiteral("%1 us < %2 us").arg(bothUs).arg(2 * minimumUs)));
}

void TestSimFaults::hangupAndReopen_data()
{
    QTest::addColumn<QString>("trigger");

    // Three ways to the same hangup. The mode, set at startup or over stdin, strikes when a
    // request arrives; the command strikes without one.
    QTest::newRow("fault at start") << "start";
    QTest::newRow("fault switched") << "fault";
    QTest::newRow("hangup command") << "command";
}

void TestSimFaults::hangupAndReopen()
{
    QFETCH(QString, trigger);

    Bench bench;
    QVERIFY2(bench.start(trigger == "start" ? QStringList{"--fault", "hangup"} : QStringList()),
             qPrintable(bench.error));
    if (trigger == "fault")
        QVERIFY(bench.setFault("hangup"));

    if (trigger == "command")
        bench.sim.command("hangup");
    else
        QVERIFY(bench.port.write(ReadBoth));
    QVERIFY(bench.sim.waitForLine(QRegularExpression("^th5061e-sim: hangup$")).hasMatch());
    QVERIFY(bench.port.waitForHangup(SimProcess::ReplyTimeoutMs));
    // The device is gone, and so is its link.
    QVERIFY(!QFileInfo(bench.sim.linkPath()).isSymLink());
    // Whichever way the hangup came about, the mode reads none afterwards: the fault strikes once,
    // which is why the request after the reopen is answered.
    bench.sim.command("state");
    QVERIFY(bench.sim.waitForLine(QRegularExpression("fault=none line=closed$")).hasMatch());

    bench.port.close();
    bench.sim.command("reopen");
    QVERIFY(bench.sim.waitForReady());
    // The link must lead to the device the simulator now names. Each of these checks builds a new
    // QFileInfo, because an existing one may answer from its cache.
    QCOMPARE(QFileInfo(bench.sim.linkPath()).symLinkTarget(), bench.sim.slaveName());
    QVERIFY2(bench.port.open(bench.sim.linkPath(), &bench.error), qPrintable(bench.error));
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
    const SimProcess::Stats stats = bench.sim.stats();
    // The request that set off the hangup was received but not answered. With the command there
    // was no such request, which leaves only the one after the reopen.
    QCOMPARE(stats.received, trigger == "command" ? 1 : 2);
    QCOMPARE(stats.answered, 1);
}

void TestSimFaults::reopenWhileOpenReplacesTheLine()
{
    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
    bench.sim.command("reopen");
    QVERIFY(bench.sim.waitForReady());
    QVERIFY(bench.port.waitForHangup(SimProcess::ReplyTimeoutMs));
    // A second port object leaves the old descriptor open while the new line is used, as when a
    // tool has not yet let go of the replaced one.
    TestPort fresh;
    QVERIFY2(fresh.open(bench.sim.linkPath(), &bench.error), qPrintable(bench.error));
    QCOMPARE(fresh.transact(ReadBoth, ReadBothReply.size()).toHex(' '), ReadBothReply.toHex(' '));
}

void TestSimFaults::shutdownRemovesLink_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("SIGHUP") << "SIGHUP";
    QTest::newRow("quit") << "quit";
    QTest::newRow("quit after hangup") << "hangup quit";
}

void TestSimFaults::shutdownRemovesLink()
{
    QFETCH(QString, how);

    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
    QVERIFY(QFileInfo(bench.sim.linkPath()).isSymLink());

    QProcess &process = bench.sim.process();
    if (how == "SIGTERM")
        ::kill(pid_t(process.processId()), SIGTERM);
    else if (how == "SIGINT")
        ::kill(pid_t(process.processId()), SIGINT);
    else if (how == "SIGHUP")
        ::kill(pid_t(process.processId()), SIGHUP);
    else
        for (const QString &command : how.split(' '))
            bench.sim.command(command);

    QVERIFY(process.waitForFinished(SimProcess::ReplyTimeoutMs));
    // A process killed outright by a signal reports CrashExit, so NormalExit with code 0 shows
    // that the simulator handled the signal and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // isSymLink() is false for a plain file, while exists() follows links and is false for one
    // that leads nowhere. Only the two together show that nothing is left at that path.
    QVERIFY(!QFileInfo(bench.sim.linkPath()).isSymLink());
    QVERIFY(!QFileInfo::exists(bench.sim.linkPath()));
    const QStringList output = bench.sim.remainingOutput();
    QVERIFY(!output.isEmpty());
    QCOMPARE(output.last(), QStringLiteral("th5061e-sim: received=1 answered=1"));
}

void TestSimFaults::endOfInputDoesNotEndIt()
{
    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    // Closes the simulator's stdin, which it sees as end of input. From here on no command can be
    // sent, so the test ends the process with terminate() and takes the counts from its parting
    // output instead of asking for them.
    bench.sim.process().closeWriteChannel();
    // Still answering after its input is gone, for several requests in a row.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
                 ReadBothReply.toHex(' '));
    QCOMPARE(bench.sim.process().state(), QProcess::Running);
    bench.sim.process().terminate();
    QVERIFY(bench.sim.process().waitForFinished(SimProcess::ReplyTimeoutMs));
    QCOMPARE(bench.sim.remainingOutput().value(0),
             QStringLiteral("th5061e-sim: received=3 answered=3"));
}

void TestSimFaults::countsReceivedAndAnswered()
{
    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    SimProcess::Stats stats = bench.sim.stats();
    QCOMPARE(stats.received, 0);
    QCOMPARE(stats.answered, 0);

    // Answered: two reads and an exception. Not counted: a bad CRC and another address.
    QVERIFY(bench.port.write(bytes("01 03 00 00 00 02 C4 0C")));
    QVERIFY(bench.port.write(bytes("02 03 00 00 00 02 C4 38")));
    QCOMPARE(bench.port.transact(ReadBoth, 9).toHex(' '), ReadBothReply.toHex(' '));
    QCOMPARE(bench.port.transact(framed(bytes("01 04 00 00 00 01")), 5).toHex(' '),
             framed(bytes("01 84 01")).toHex(' '));
    QCOMPARE(bench.port.transact(ReadBoth, 9).toHex(' '), ReadBothReply.toHex(' '));
    // Received but not answered.
    QVERIFY(bench.setFault("silent"));
    QVERIFY(bench.port.write(ReadBoth));
    // Nothing comes back in silent mode, so waiting for the count takes the place of waiting for a
    // reply. The four received are two reads, one exception and this request; the last is the one
    // not answered.
    stats = bench.sim.waitForReceived(4);
    QCOMPARE(stats.received, 4);
    QCOMPARE(stats.answered, 3);
}

void TestSimFaults::logsRequestTimes()
{
    struct Exchange
    {
        QByteArray request;
        int answerLength;
    };
    const Exchange exchanges[] = {{ReadBoth, 9},
                                  {bytes("FA 25 02 00 00 01 99 FE"), 7},
                                  {bytes("FA 06 0A 02 EC 78 72 BB"), 8},
                                  {ReadBoth, 9}};
    Bench bench;
    QTemporaryDir dir;
    const QString log = dir.filePath("times.log");
    QVERIFY2(bench.start({"--log-times", log}), qPrintable(bench.error));

    // Each stamp must lie between the moment the request was written and the
    // moment its answer was read, on the same monotonic clock, in microseconds.
    qint64 before[4];
    qint64 after[4];
    for (int i = 0; i < 4; ++i) {
        if (i == 3) // ignored input leaves no line
            QVERIFY(bench.port.write(bytes("02 03 00 00 00 02 C4 38")));
        before[i] = monotonicUs();
        QCOMPARE(bench.port.transact(exchanges[i].request, exchanges[i].answerLength).size(),
                 exchanges[i].answerLength);
        after[i] = monotonicUs();
    }
    // The log is read only after the simulator has finished, so that its last lines are in the
    // file.
    QVERIFY(bench.sim.finish());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 5); // four lines and the empty rest after the last newline
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        // One field for the stamp and one for each byte in hex; all four requests are 8 bytes
        // long.
        QCOMPARE(fields.size(), 9);
        bool ok = false;
        const qint64 stamp = fields.at(0).toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY2(
            stamp >= before[i] && stamp <= after[i],
            qPrintable(QStringLiteral("%1 not in %2..%3").arg(stamp).arg(before[i]).arg(after[i])));
        const QByteArray frame = QByteArray::fromHex(fields.mid(1).join());
        QCOMPARE(frame.toHex(' '), exchanges[i].request.toHex(' '));
    }
}

void TestSimFaults::answersOnlyAtItsLineBaud()
{
    Bench bench;
    QVERIFY2(bench.start({"--line-baud", "19200"}), qPrintable(bench.error));
    // Waiting for the message does more than check its text. The simulator must have dealt with a
    // lost request before the test changes the rate, or it might see that request at the new rate
    // and answer it.
    const auto said = [&bench](const QString &line) {
        return bench.sim
            .waitForLine(QRegularExpression(
                QStringLiteral("^th5061e-sim: %1$").arg(QRegularExpression::escape(line))))
            .hasMatch();
    };

    // A fresh pseudo-terminal runs at 38400: the request is lost.
    QVERIFY(bench.port.write(ReadBoth));
    QVERIFY(said("line at 38400 baud, not 19200; not answering"));
    // Both ends of a pseudo-terminal share one set of terminal settings, so the simulator can see
    // the rate that the tool's end asks for.
    QVERIFY(bench.port.setBaud(19200));
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
    QVERIFY(said("line at 19200 baud; answering"));

    // And lost again once the tool's side changes rate.
    QVERIFY(bench.port.setBaud(9600));
    QVERIFY(bench.port.write(ReadBoth));
    QVERIFY(said("line at 9600 baud, not 19200; not answering"));
    QVERIFY(bench.port.setBaud(19200));
    QCOMPARE(bench.port.transact(ReadBoth, ReadBothReply.size()).toHex(' '),
             ReadBothReply.toHex(' '));
    const SimProcess::Stats stats = bench.sim.stats();
    // Four requests were written, but the two sent at a wrong rate count as neither received nor
    // answered.
    QCOMPARE(stats.received, 2);
    QCOMPARE(stats.answered, 2);
}

void TestSimFaults::rejectsBadCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command") << "dance"
                                     << "unknown command";
    QTest::newRow("unknown fault") << "fault sometimes"
                                   << "unknown fault mode";
    QTest::newRow("fault without mode") << "fault"
                                        << "unknown fault mode";
    QTest::newRow("late without delay") << "fault late"
                                        << "unknown fault mode";
    QTest::newRow("late negative") << "fault late -5"
                                   << "unknown fault mode";
    QTest::newRow("exception 0") << "fault exception 0"
                                 << "1 to 255 (decimal or 0x01 to 0xFF), not '0'";
    QTest::newRow("exception 256") << "fault exception 256"
                                   << "1 to 255 (decimal or 0x01 to 0xFF), not '256'";
    QTest::newRow("exception x") << "fault exception x"
                                 << "1 to 255 (decimal or 0x01 to 0xFF), not 'x'";
    QTest::newRow("exception 0x100") << "fault exception:0x100"
                                     << "1 to 255 (decimal or 0x01 to 0xFF), not '0x100'";
    QTest::newRow("exception negative") << "fault exception=-1"
                                        << "1 to 255 (decimal or 0x01 to 0xFF), not '-1'";
    QTest::newRow("exception without code") << "fault exception"
                                            << "exception needs a code, 1 to 255";
    QTest::newRow("stats with argument") << "stats now"
                                         << "unknown command";
    // Two commands in one string: the first takes the line down and the second is the one refused.
    QTest::newRow("hangup twice") << "hangup\nhangup"
                                  << "already down";
}

void TestSimFaults::rejectsBadCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, message);

    Bench bench;
    // Starts in short rather than none, so that a rejected command which reset or changed the mode
    // would show in the state line.
    QVERIFY2(bench.start({"--fault", "short"}), qPrintable(bench.error));
    bench.sim.command(line);
    QVERIFY(bench.sim.waitForError(message));
    // Still running, with the fault mode it had unless the line pulled the plug.
    bench.sim.command("state");
    const QRegularExpressionMatch state =
        bench.sim.waitForLine(QRegularExpression("fault=(\\S+) line=(\\S+)$"));
    QVERIFY(state.hasMatch());
    // This also holds for the hangup row: the command leaves the mode alone, unlike the hangup
    // fault, after which the mode reads none.
    QCOMPARE(state.captured(1), QStringLiteral("short"));
    QCOMPARE(state.captured(2),
             line.startsWith("hangup") ? QStringLiteral("closed") : QStringLiteral("open"));
}

// The tests need an application object but no display, so the guiless main is enough. The moc
// output is included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
