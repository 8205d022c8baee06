// The simulated instrument's answers: what comes back on the line for each
// kind of request, checked against replies built with the tests' own CRC.
#include "simprocess.h"
#include "testcrc.h"
#include "testport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using testcrc::bytes;
using testcrc::framed;

namespace {

// Reads two registers from register 0 of address 1. The CRC 0x0BC4 goes on the line low byte
// first, as C4 0B. A full answer is nine bytes: address, function, byte count 04, four data bytes
// and two CRC bytes.
const QByteArray ReadBoth = bytes("01 03 00 00 00 02 C4 0B");

// A started simulator with the tool's end of its line open.
struct Bench
{
    // Declared before the port on purpose: members are destroyed in reverse order, so the tool's
    // end is closed before the simulator object goes.
    SimProcess sim;
    TestPort port;
    QString error;

    // Starts the simulator first and opens the port second, because the port is opened through the
    // simulator's link. Whichever step fails leaves its reason in error, which callers hand to
    // QVERIFY2.
    bool start(const QStringList &arguments = {})
    {
        if (!sim.start(arguments)) {
            error = sim.lastError();
            return false;
        }
        return port.open(sim.linkPath(), &error);
    }
};

} // namespace

// Qt Test runs each private slot, and a slot named with _data supplies the rows for the slot of
// the same name without it. Benches and simulators are local to the test functions, so a row
// starts with a fresh simulator and leaves no address, limit or count behind for the next.
class TestSimProtocol : public QObject
{
    Q_OBJECT
private slots:
    void testCrcMatchesPublishedValues_data();
    void testCrcMatchesPublishedValues();
    void answersKnownRequests_data();
    void answersKnownRequests();
    void fixedMeasurements_data();
    void fixedMeasurements();
    void driftStaysNearDefaults();
    void valuesAndRampCommands();
    void exceptionReplies_data();
    void exceptionReplies();
    void framing_data();
    void framing();
    void unansweredInputIsSkipped_data();
    void unansweredInputIsSkipped();
    void addressChange_data();
    void addressChange();
    void addressChangeRefused_data();
    void addressChangeRefused();
    void severalInstruments();
    void addressReadLeftUnanswered_data();
    void addressReadLeftUnanswered();
    void limitsAreStored();
    void linkPlacement_data();
    void linkPlacement();
    void refusesToReplaceARegularFile();
    void badOptions_data();
    void badOptions();
    void helpListsCommandsAndModes();
};

// Anchors the tests' own CRC to known values. The expected replies elsewhere are built with
// framed(), so a wrong CRC here would make those expectations wrong too.
void TestSimProtocol::testCrcMatchesPublishedValues_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("crc");
    // The CRC-16/MODBUS check value and the worked request frames.
    QTest::newRow("check 123456789") << QByteArray("123456789") << 0x4B37;
    // The column holds the CRC as a number. On the line its low byte comes first, so 0x0BC4 is the
    // C4 0B that ends ReadBoth.
    QTest::newRow("01 03 00 00 00 02") << bytes("01 03 00 00 00 02") << 0x0BC4;
    QTest::newRow("02 03 00 00 00 02") << bytes("02 03 00 00 00 02") << 0x38C4;
    QTest::newRow("01 03 00 00 00 01") << bytes("01 03 00 00 00 01") << 0x0A84;
    // With no input the calculation never leaves its starting value, 0xFFFF.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
}

void TestSimProtocol::testCrcMatchesPublishedValues()
{
    QFETCH(QByteArray, input);
    QFETCH(int, crc);
    // The cast to int matches the type of the column, since QCOMPARE wants both sides to be of one
    // type.
    QCOMPARE(int(testcrc::crc16(input)), crc);
}

// Each row is a command line, a request and the exact reply. Replies are either written out with
// their CRC bytes or completed by framed().
void TestSimProtocol::answersKnownRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // Measurements are given in hundredths: 2345 is 23.45 and goes out as 09 29, and 6000 is 60.00
    // and goes out as 17 70.
    const QStringList fixed{"--temp", "2345", "--hum", "6000"};
    QTest::newRow("read both registers")
        << fixed << ReadBoth << bytes("01 03 04 09 29 17 70 26 73");
    // 0xFF38 is 65336, which read as a signed 16-bit value is -200, or -2.00 degrees. 65535 must
    // also pass through unchanged as FF FF.
    QTest::newRow("read negative and invalid") << QStringList{"--temp", "0xFF38", "--hum", "65535"}
                                               << ReadBoth << bytes("01 03 04 FF 38 FF FF 4A 5A");
    // One register makes the byte count 02 instead of 04, so the reply is seven bytes long.
    QTest::newRow("read temperature only")
        << fixed << bytes("01 03 00 00 00 01 84 0A") << framed(bytes("01 03 02 09 29"));
    QTest::newRow("read humidity only")
        << fixed << framed(bytes("01 03 00 01 00 01")) << framed(bytes("01 03 02 17 70"));
    // The reply carries the configured address, not a fixed 01.
    QTest::newRow("address 2 read")
        << (fixed + QStringList{"--address", "2"}) << bytes("02 03 00 00 00 02 C4 38")
        << framed(bytes("02 03 04 09 29 17 70"));

    // Limit writes are echoed unchanged by the shared address.
    const char *limitWrites[] = {"FA 06 0A 00 2E E0 83 B1", "FA 06 0A 02 EC 78 72 BB",
                                 "FA 06 0A 04 27 10 C4 64", "FA 06 0A 06 00 00 7F 98",
                                 "FA 06 0A 00 FF FF 9E 29", "FA 06 0A 00 80 00 FE 59"};
    // The frame text serves as row name, request and reply at once. The values FF FF and 80 00
    // show that a limit write is not checked for range.
    for (const char *frame : limitWrites)
        QTest::newRow(frame) << QStringList() << bytes(frame) << bytes(frame);
    // The same kind of write is taken at the instrument's own address, with the echo coming from
    // that address.
    QTest::newRow("limit write at own address")
        << QStringList() << framed(bytes("01 06 0A 04 27 10"))
        << framed(bytes("01 06 0A 04 27 10"));

    // The request ends in a register count of one, while the reply has a byte count of 02 and then
    // the address as a 16-bit value, so the two differ in length.
    QTest::newRow("address read") << QStringList() << bytes("FA 25 02 00 00 01 99 FE")
                                  << framed(bytes("FA 25 02 00 01"));
    // Address 35 is reported as 0x23. The request is the same as in the row before, since it goes
    // to the shared address.
    QTest::newRow("address read at 35")
        << QStringList{"--address", "35"} << bytes("FA 25 02 00 00 01 99 FE")
        << framed(bytes("FA 25 02 00 23"));
}

void TestSimProtocol::answersKnownRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    Bench bench;
    QVERIFY2(bench.start(arguments), qPrintable(bench.error));
    // The size of the expected reply tells the port how many bytes to read, so surplus bytes do
    // not show up here; the exchange further down catches them.
    const QByteArray answer = bench.port.transact(request, reply.size());
    QCOMPARE(answer.toHex(' '), reply.toHex(' '));
    // A CRC-16/MODBUS taken over a frame together with its own CRC, low byte first, comes to zero.
    // This checks the answer without relying on how the expected reply was framed.
    QVERIFY(testcrc::crc16(answer) == 0);
    // Nothing follows the answer: two more requests get exactly two more answers.
    QVERIFY(bench.port.write(request));
    // The first of the two requests was written without reading its answer, so both answers arrive
    // here. A leftover byte from the first exchange would shift them and fail the comparison.
    QCOMPARE(bench.port.transact(request, 2 * reply.size()).toHex(' '), (reply + reply).toHex(' '));
}

// Covers the ways of writing --temp and --hum: decimal, negative and hexadecimal. The registers
// column holds the four data bytes of the reply, temperature first.
void TestSimProtocol::fixedMeasurements_data()
{
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("hum");
    QTest::addColumn<QByteArray>("registers");

    QTest::newRow("hex and raw") << "0xFF38"
                                 << "65535" << bytes("FF 38 FF FF");
    // Negative numbers are stored as value + 65536: -200 becomes 65336, which is FF 38, the same
    // as the hex form in the row above.
    QTest::newRow("hundredths negative") << "-200"
                                         << "0xffff" << bytes("FF 38 FF FF");
    QTest::newRow("defaults") << "2345"
                              << "6000" << bytes("09 29 17 70");
    QTest::newRow("zero and limit") << "0"
                                    << "20000" << bytes("00 00 4E 20");
    // -45535 + 65536 is 20001, or 4E 21. One step lower is refused, as badOptions_data() has it.
    QTest::newRow("most negative") << "-45535"
                                   << "-1" << bytes("4E 21 FF FF");
    // -2 + 65536 is 65534, or FF FE. The hex humidity keeps its leading zeros without changing the
    // value.
    QTest::newRow("minus two hundredths") << "-2"
                                          << "0x0001" << bytes("FF FE 00 01");
}

void TestSimProtocol::fixedMeasurements()
{
    QFETCH(QString, temp);
    QFETCH(QString, hum);
    QFETCH(QByteArray, registers);

    Bench bench;
    QVERIFY2(bench.start({"--temp", temp, "--hum", hum}), qPrintable(bench.error));
    // The fixed head is address 1, function 03 and four data bytes; framed() adds the CRC once the
    // registers are in place.
    const QByteArray expected = framed(bytes("01 03 04") + registers);
    // Fixed values do not drift between reads.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bench.port.transact(ReadBoth, expected.size()).toHex(' '), expected.toHex(' '));
}

// Changes the measurements of a running simulator by command and watches the effect through
// ordinary reads on the line.
void TestSimProtocol::valuesAndRampCommands()
{
    Bench bench;
    QVERIFY2(bench.start({"--temp", "2000", "--hum", "5000"}), qPrintable(bench.error));
    // Reads both registers as raw unsigned values. A short or damaged answer gives -1 for both,
    // which no 16-bit register can hold, so callers can tell a failed read from a real one.
    const auto registers = [&bench] {
        const QByteArray answer = bench.port.transact(ReadBoth, 9);
        if (answer.size() != 9 || testcrc::crc16(answer) != 0)
            return qMakePair(-1, -1);
        // The quint8 casts keep bytes of 0x80 and above from turning negative before they are
        // joined. FF and 06 give 0xFF06, or 65286.
        return qMakePair(int(quint8(answer.at(3)) << 8 | quint8(answer.at(4))),
                         int(quint8(answer.at(5)) << 8 | quint8(answer.at(6))));
    };
    // Negative values as the instrument stores them: value + 65536.
    bench.sim.command("values -2.5 45.55");
    // The confirming line shows that the command has been taken. Without this wait the read below
    // could be answered with the old values.
    QVERIFY(
        bench.sim.waitForLine(QRegularExpression("^th5061e-sim: values -2.5 45.55$")).hasMatch());
    // -2.50 is -250 hundredths, and -250 + 65536 is 65286, or 0xFF06. The humidity 45.55 is stored
    // as 4555.
    QCOMPARE(registers(), qMakePair(0xFF06, 4555));

    bench.sim.command("ramp 30 50 1");
    QVERIFY(bench.sim.waitForLine(QRegularExpression("^th5061e-sim: ramp 30 50 1$")).hasMatch());
    // From -2.50 up to 30.00 in a straight line, never back, then held.
    QList<int> seen;
    // Bounds the polling, so a ramp that never arrives at 30.00 fails the test instead of hanging
    // it.
    const QDeadlineTimer deadline(SimProcess::ReplyTimeoutMs);
    while (seen.isEmpty() || seen.constLast() != 3000) {
        QVERIFY(!deadline.hasExpired());
        const int raw = registers().first;
        QVERIFY(raw >= 0);
        // Turns the raw value back into a signed one: 65286 becomes -250. Without this the step
        // from below zero to above it would look like a fall and break the order check. The ramp
        // ends at 3000, so no positive value comes near 20000.
        seen << (raw > 20000 ? raw - 65536 : raw);
    }
    // Equal neighbours pass, since several reads may see the same value. The message gives the
    // number of readings taken.
    QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(QString::number(seen.size())));
    // At least one reading must lie strictly between 0 and 30.00, so a jump straight from the
    // start to the end value fails.
    QVERIFY(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 3000; }));
    QCOMPARE(registers(), qMakePair(3000, 5000));

    // Refused with what is wrong, and nothing changes.
    const QList<QPair<QString, QString>> bad{
        {"values 31", "th5061e-sim: values takes values T H"},
        {"values 31 wet", "th5061e-sim: values: 'wet' is not allowed; allowed: a number from "
                          "-200 to 200"},
        {"values 250 40", "th5061e-sim: values: '250' is not allowed"},
        {"ramp 30 40 -1", "th5061e-sim: ramp: '-1' is not allowed; allowed: seconds"}};
    // Covers a missing value, a word in place of a number, a value out of range and a negative
    // duration. Each refusal is awaited before the next command is sent.
    for (const auto &[command, message] : bad) {
        bench.sim.command(command);
        QVERIFY2(bench.sim.waitForError(message), qPrintable(command));
    }
    // Still the end values of the ramp, so none of the refused commands was applied even in part:
    // neither the 31 nor the 40 beside a bad value got through.
    QCOMPARE(registers(), qMakePair(3000, 5000));
}

// Without --temp and --hum the measurements may move between reads, so this checks a band around
// the defaults instead of exact bytes.
void TestSimProtocol::driftStaysNearDefaults()
{
    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    for (int i = 0; i < 25; ++i) {
        const QByteArray answer = bench.port.transact(ReadBoth, 9);
        // The size is checked first, since the bytes are picked by index below.
        QCOMPARE(answer.size(), 9);
        // toHex(' ') gives text, so the expected side is the text "01 03 04" and not three raw
        // bytes.
        QCOMPARE(answer.left(3).toHex(' '), QByteArray("01 03 04"));
        QCOMPARE(testcrc::crc16(answer), quint16(0));
        const int temperature = (quint8(answer.at(3)) << 8) | quint8(answer.at(4));
        const int humidity = (quint8(answer.at(5)) << 8) | quint8(answer.at(6));
        // Around 23.45 C and 60.00 %RH, within a fraction of a unit.
        QVERIFY2(temperature >= 2300 && temperature <= 2390,
                 qPrintable(QString::number(temperature)));
        QVERIFY2(humidity >= 5950 && humidity <= 6050, qPrintable(QString::number(humidity)));
    }
}

// Requests that are refused, given without their CRC. The reply repeats the address, sets the top
// bit of the function (04 becomes 84, 10 becomes 90) and adds one Modbus exception code: 01 for
// the function, 02 for the register, 03 for the value.
void TestSimProtocol::exceptionReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("replyBody");

    QTest::newRow("function 04") << bytes("01 04 00 00 00 02") << bytes("01 84 01");
    // This body stops before the byte count and data of a full write-multiple request; the
    // complete form has its own row further down.
    QTest::newRow("function 10") << bytes("01 10 0A 00 00 01") << bytes("01 90 01");
    QTest::newRow("address read at own address") << bytes("01 25 02 00 00 01") << bytes("01 A5 01");
    QTest::newRow("read register 2") << bytes("01 03 00 02 00 01") << bytes("01 83 02");
    // Register 1 exists, but two registers from there would run on to register 2, so the whole
    // read is refused with no partial answer.
    QTest::newRow("read 1 and 2") << bytes("01 03 00 01 00 02") << bytes("01 83 02");
    QTest::newRow("read three") << bytes("01 03 00 00 00 03") << bytes("01 83 02");
    QTest::newRow("read 0x0100") << bytes("01 03 01 00 00 01") << bytes("01 83 02");
    // A count of zero is refused for its value, code 03, although its start register exists.
    QTest::newRow("read none") << bytes("01 03 00 00 00 00") << bytes("01 83 03");
    QTest::newRow("write odd register") << bytes("01 06 0A 01 00 05") << bytes("01 86 02");
    // The limit registers are the even ones from 0A 00 to 0A 06, so 0A 08 is the first one past
    // them.
    QTest::newRow("write past limits") << bytes("FA 06 0A 08 00 05") << bytes("FA 86 02");
    QTest::newRow("write register 0") << bytes("01 06 00 00 00 05") << bytes("01 86 02");
    // The address register is writable at the instrument's own address only; at the shared address
    // it is refused as an unknown register. addressChange() covers the accepted form.
    QTest::newRow("address change via FA") << bytes("FA 06 0B 00 00 02") << bytes("FA 86 02");
    // Reads are not served at the shared address at all, so the code is 01 for the function and
    // not 02 for the register.
    QTest::newRow("read via FA") << bytes("FA 03 00 00 00 02") << bytes("FA 83 01");
    // Functions it does not serve, each framed by its own length; mbpoll's
    // probes among them.
    QTest::newRow("function 07") << bytes("01 07") << bytes("01 87 01");
    QTest::newRow("function 0B") << bytes("01 0B") << bytes("01 8B 01");
    QTest::newRow("function 11, report server ID") << bytes("01 11") << bytes("01 91 01");
    QTest::newRow("function 10 with a body")
        << bytes("01 10 0A 00 00 02 04 2E E0 EC 78") << bytes("01 90 01");
    QTest::newRow("function 0F with a body")
        << bytes("01 0F 00 13 00 0A 02 CD 01") << bytes("01 8F 01");
    QTest::newRow("function 17") << bytes("01 17 00 00 00 02 0A 00 00 01 02 00 05")
                                 << bytes("01 97 01");
    // Function 2B has a known length only with 0E as its second byte; the row with 0D below has to
    // end by silence.
    QTest::newRow("function 2B 0E, device identification")
        << bytes("01 2B 0E 01 00") << bytes("01 AB 01");
    QTest::newRow("function 07 via FA") << bytes("FA 07") << bytes("FA 87 01");
    // No known length: the silence after it ends it.
    QTest::newRow("function 41, by silence") << bytes("01 41 12 34 56") << bytes("01 C1 01");
    QTest::newRow("function 2B 0D, by silence")
        << bytes("01 2B 0D 00 01 02 03") << bytes("01 AB 01");
}

void TestSimProtocol::exceptionReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, replyBody);

    Bench bench;
    QVERIFY2(bench.start({"--temp", "2345", "--hum", "6000"}), qPrintable(bench.error));
    const QByteArray expected = framed(replyBody);
    QCOMPARE(bench.port.transact(framed(body), expected.size()).toHex(' '), expected.toHex(' '));
    // The exception left the instrument as it was.
    const QByteArray normal = bytes("01 03 04 09 29 17 70 26 73");
    // Also shows that the refused request left no bytes in the simulator's input that would spoil
    // the next one.
    QCOMPARE(bench.port.transact(ReadBoth, normal.size()).toHex(' '), normal.toHex(' '));
    // Both counted as received and answered.
    const SimProcess::Stats stats = bench.sim.stats();
    // The refused request and the read that followed it. A refusal counts as an answer.
    QCOMPARE(stats.received, 2);
    QCOMPARE(stats.answered, 2);
}

// Each row is a list of writes, the pause between them, the bytes that must come back, and how
// many requests must be counted, leaving out the closing read in framing().
void TestSimProtocol::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("gapMs"); // between the chunks
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("counted");

    const QByteArray read = bytes("01 03 04 09 29 17 70 26 73");
    const QByteArray writeMultiple = framed(bytes("01 10 0A 00 00 02 04 2E E0 EC 78"));
    const QByteArray user41 = framed(bytes("01 41 12 34"));
    const QByteArray refused41 = framed(bytes("01 C1 01"));
    // Far longer than the line's silence.
    const int gap = 30;

    // A known length holds a request together over any gap.
    QTest::newRow("read split in two")
        << QList<QByteArray>{ReadBoth.left(3), ReadBoth.mid(3)} << gap << read << 1;
    // Pieces of one, one, five and one byte. After the first piece not even the function is known,
    // and the last piece holds just the final CRC byte.
    QTest::newRow("read in four pieces") << QList<QByteArray>{ReadBoth.left(1), ReadBoth.mid(1, 1),
                                                              ReadBoth.mid(2, 5), ReadBoth.mid(7)}
                                         << gap << read << 1;
    // The byte count that fixes the length is the seventh byte, so it arrives with the second
    // piece. Until then the simulator cannot know that 13 bytes are coming.
    QTest::newRow("write multiple in three")
        << QList<QByteArray>{writeMultiple.left(4), writeMultiple.mid(4, 4), writeMultiple.mid(8)}
        << gap << framed(bytes("01 90 01")) << 1;
    // With no known length the silence ends it: cut by a gap, it is lost.
    QTest::newRow("unknown function in two writes")
        << QList<QByteArray>{user41.left(2), user41.mid(2)} << 0 << refused41 << 1;
    // Neither half is a valid frame by itself, so nothing is answered and nothing counted.
    QTest::newRow("unknown function cut by a gap")
        << QList<QByteArray>{user41.left(2), user41.mid(2)} << gap << QByteArray() << 0;
    QTest::newRow("two unknown functions apart")
        << QList<QByteArray>{user41, user41} << gap << refused41 + refused41 << 2;
    // A pseudo-terminal keeps no silence between frames.
    QTest::newRow("07 and a read back to back")
        << QList<QByteArray>{framed(bytes("01 07")) + ReadBoth} << 0
        << framed(bytes("01 87 01")) + read << 2;
    // One write holds both frames, so there is no pause to mark where the first, of unknown
    // length, stops. Both must still be found and answered in order.
    QTest::newRow("unknown function and a read back to back")
        << QList<QByteArray>{user41 + ReadBoth} << 0 << refused41 + read << 2;
    QTest::newRow("two unknown functions back to back")
        << QList<QByteArray>{user41 + framed(bytes("01 42"))} << 0
        << refused41 + framed(bytes("01 C2 01")) << 2;
    // The frame for address 2 must be skipped over its full length, data included, so that the
    // read right behind it is found.
    QTest::newRow("write multiple elsewhere, then a read")
        << QList<QByteArray>{framed(bytes("02 10 0A 00 00 02 04 2E E0 EC 78")) + ReadBoth} << 0
        << read << 1;
    QTest::newRow("junk, then 2B 0E")
        << QList<QByteArray>{bytes("FF 13 37"), framed(bytes("01 2B 0E 01 00"))} << gap
        << framed(bytes("01 AB 01")) << 1;
    // Address 0 gets no reply and is not counted, even with a function that draws an exception at
    // the instrument's own address.
    QTest::newRow("broadcast 07, then a read")
        << QList<QByteArray>{framed(bytes("00 07")), ReadBoth} << gap << read << 1;
}

// However the bytes come, each request is answered once, in order; what is
// not for the instrument draws nothing.
void TestSimProtocol::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, gapMs);
    QFETCH(QByteArray, replies);
    QFETCH(int, counted);

    Bench bench;
    QVERIFY2(bench.start({"--temp", "2345", "--hum", "6000"}), qPrintable(bench.error));
    for (int i = 0; i < chunks.size(); ++i) {
        // The gap is part of the input, not a wait for the simulator.
        if (i > 0 && gapMs > 0)
            QTest::qSleep(gapMs);
        // Each chunk is a write of its own. With a gap of 0 the writes follow each other directly.
        QVERIFY(bench.port.write(chunks.at(i)));
    }
    QCOMPARE(bench.port.read(replies.size(), SimProcess::ReplyTimeoutMs).toHex(' '),
             replies.toHex(' '));
    // Nothing more: the read that follows is answered alone.
    const QByteArray read = bytes("01 03 04 09 29 17 70 26 73");
    // An extra answer to the chunks would arrive ahead of this one and fail the comparison. For
    // the row that expects no reply, this is the check that matters.
    QCOMPARE(bench.port.transact(ReadBoth, read.size()).toHex(' '), read.toHex(' '));
    const SimProcess::Stats stats = bench.sim.stats();
    // The extra one is the closing read just above.
    QCOMPARE(stats.received, counted + 1);
    QCOMPARE(stats.answered, counted + 1);
}

// Input that must draw no answer. countedRequests says how many valid requests for the instrument
// are hidden in it, so it is 0 except where a good frame follows a bad one.
void TestSimProtocol::unansweredInputIsSkipped_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("countedRequests");

    QTest::newRow("bad crc") << bytes("01 03 00 00 00 02 C4 0C") << 0;
    // The CRC is right but sent high byte first.
    QTest::newRow("crc bytes swapped") << bytes("01 03 00 00 00 02 0B C4") << 0;
    QTest::newRow("other address") << bytes("02 03 00 00 00 02 C4 38") << 0;
    QTest::newRow("address 0") << framed(bytes("00 03 00 00 00 02")) << 0;
    QTest::newRow("limit write to other address") << framed(bytes("05 06 0A 00 2E E0")) << 0;
    // A true beginning of a read for address 1. It must not swallow the head of the complete read
    // that follows.
    QTest::newRow("short burst") << bytes("01 03 00") << 0;
    // Holds scraps of a real request, such as C4 0B and 01 03, that must not be taken for one.
    QTest::newRow("junk bytes") << bytes("FF 00 13 37 C4 0B 01 03 AA") << 0;
    QByteArray spoiltWrite = framed(bytes("01 10 0A 00 00 02 04 2E E0 EC 78"));
    // Flipping all bits of the last byte makes sure it differs from the right CRC byte, whatever
    // that is. The XOR yields an int, hence the cast.
    spoiltWrite[spoiltWrite.size() - 1] = char(spoiltWrite.back() ^ 0xFF);
    QTest::newRow("write multiple with a bad crc") << spoiltWrite << 0;
    QTest::newRow("broadcast write multiple")
        << framed(bytes("00 10 0A 00 00 02 04 2E E0 EC 78")) << 0;
    QTest::newRow("broadcast 2B 0E") << framed(bytes("00 2B 0E 01 00")) << 0;
    // The same frame twice, first with B2 in place of the final B1. The damaged one is dropped and
    // the good one right behind it is still answered.
    QTest::newRow("bad crc then a limit write")
        << (bytes("FA 06 0A 00 2E E0 83 B2") + bytes("FA 06 0A 00 2E E0 83 B1")) << 1;
}

void TestSimProtocol::unansweredInputIsSkipped()
{
    QFETCH(QByteArray, input);
    QFETCH(int, countedRequests);

    Bench bench;
    QVERIFY2(bench.start({"--temp", "2345", "--hum", "6000"}), qPrintable(bench.error));
    QVERIFY(bench.port.write(input));
    // The simulator handles the line in order: had it answered the input, that
    // answer would arrive before the answer to the read that follows.
    QByteArray expected = bytes("01 03 04 09 29 17 70 26 73");
    // A nonzero count stands for exactly this one limit write, echoed ahead of the read. A new row
    // with a different valid request would need its own expected answer here.
    if (countedRequests)
        expected.prepend(bytes("FA 06 0A 00 2E E0 83 B1"));
    QCOMPARE(bench.port.transact(ReadBoth, expected.size()).toHex(' '), expected.toHex(' '));
    const SimProcess::Stats stats = bench.sim.stats();
    QCOMPARE(stats.received, countedRequests + 1);
    QCOMPARE(stats.answered, countedRequests + 1);
}

// The new address is the value written to register 0B 00. Most requests are written out with their
// CRC, and the test expects them echoed byte for byte.
void TestSimProtocol::addressChange_data()
{
    QTest::addColumn<int>("oldAddress");
    QTest::addColumn<int>("newAddress");
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("1 to 2") << 1 << 2 << bytes("01 06 0B 00 00 02 0A 2F");
    QTest::newRow("3 to 1") << 3 << 1 << bytes("03 06 0B 00 00 01 4B CC");
    QTest::newRow("1 to 35") << 1 << 35 << bytes("01 06 0B 00 00 23 CA 37");
    QTest::newRow("200 to 5") << 200 << 5 << bytes("C8 06 0B 00 00 05 5A 74");
    // The value 0x0107 is 263, but just the low byte 07 becomes the address. The echo still
    // returns the high byte as it was sent.
    QTest::newRow("high byte ignored") << 1 << 7 << framed(bytes("01 06 0B 00 01 07"));
}

void TestSimProtocol::addressChange()
{
    QFETCH(int, oldAddress);
    QFETCH(int, newAddress);
    QFETCH(QByteArray, request);

    Bench bench;
    QVERIFY2(
        bench.start({"--address", QString::number(oldAddress), "--temp", "2345", "--hum", "6000"}),
        qPrintable(bench.error));
    // The echo comes from the old address.
    QCOMPARE(bench.port.transact(request, 8).toHex(' '), request.toHex(' '));

    // Builds the ReadBoth request for another address. char(200) may be negative as a number, but
    // the byte sent is still C8.
    auto read = [](int address) {
        return framed(QByteArray(1, char(address)) + bytes("03 00 00 00 02"));
    };
    const QByteArray atNew = framed(QByteArray(1, char(newAddress)) + bytes("03 04 09 29 17 70"));
    // The old address is no longer answered: the read at the new one comes back alone.
    QVERIFY(bench.port.write(read(oldAddress)));
    QCOMPARE(bench.port.transact(read(newAddress), atNew.size()).toHex(' '), atNew.toHex(' '));
    const QByteArray reported = framed(bytes("FA 25 02 00") + QByteArray(1, char(newAddress)));
    QCOMPARE(bench.port.transact(bytes("FA 25 02 00 00 01 99 FE"), reported.size()).toHex(' '),
             reported.toHex(' '));
    bench.sim.command("state");
    // The space after the number keeps address=2 from matching a longer number such as 20.
    QVERIFY(bench.sim.waitForLine(QRegularExpression(QStringLiteral("address=%1 ").arg(newAddress)))
                .hasMatch());
}

// Values that give no usable bus address: 0, 248 (F8) and 250 (FA), the shared address. With its
// high byte ignored, 0x0200 counts as 0 as well.
void TestSimProtocol::addressChangeRefused_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("to 0") << bytes("01 06 0B 00 00 00");
    QTest::newRow("to 248") << bytes("01 06 0B 00 00 F8");
    QTest::newRow("to FA") << bytes("01 06 0B 00 00 FA");
    QTest::newRow("low byte 0") << bytes("01 06 0B 00 02 00");
}

void TestSimProtocol::addressChangeRefused()
{
    QFETCH(QByteArray, body);

    Bench bench;
    QVERIFY2(bench.start({"--temp", "2345", "--hum", "6000"}), qPrintable(bench.error));
    // Code 03 refuses the value, unlike the 02 that a write to the same register draws at the
    // shared address.
    const QByteArray refusal = framed(bytes("01 86 03"));
    QCOMPARE(bench.port.transact(framed(body), refusal.size()).toHex(' '), refusal.toHex(' '));
    const QByteArray normal = bytes("01 03 04 09 29 17 70 26 73");
    // ReadBoth goes to address 1, so this also proves that the old address is still in force.
    QCOMPARE(bench.port.transact(ReadBoth, normal.size()).toHex(' '), normal.toHex(' '));
}

// One simulator playing four instruments on one line, given as a range and a single address: 1-3,7
// stands for 1, 2, 3 and 7.
void TestSimProtocol::severalInstruments()
{
    Bench bench;
    QVERIFY2(bench.start({"--address", "1-3,7", "--temp", "2345", "--hum", "6000"}),
             qPrintable(bench.error));
    auto read = [](int address) {
        return framed(QByteArray(1, char(address)) + bytes("03 00 00 00 02"));
    };
    auto values = [](int address) {
        return framed(QByteArray(1, char(address)) + bytes("03 04 09 29 17 70"));
    };
    // Writes the reads for absent addresses first without reading anything back, then expects each
    // present address to answer with its own frame. It returns a bool because the plain return
    // inside QVERIFY does not fit a lambda with a result; the caller does the QVERIFY.
    auto answersAlone = [&](const QList<int> &present, const QList<int> &absent) {
        // A read at a missing address is unanswered, so the next read's answer comes alone.
        for (const int address : absent)
            if (!bench.port.write(read(address)))
                return false;
        for (const int address : present)
            if (bench.port.transact(read(address), 9) != values(address))
                return false;
        return true;
    };
    QVERIFY(answersAlone({1, 2, 3, 7}, {4, 8}));

    // Only the addressed instrument moves, and only its limit changes.
    const QByteArray move = bytes("02 06 0B 00 00 09");
    QCOMPARE(bench.port.transact(framed(move), 8).toHex(' '), framed(move).toHex(' '));
    // Address 9 now answers in place of 2, and the other three are as before.
    QVERIFY(answersAlone({1, 9, 3, 7}, {2}));
    // 0x1F40 is 8000, written to the third limit of the instrument at address 3.
    const QByteArray limit = framed(bytes("03 06 0A 04 1F 40"));
    QCOMPARE(bench.port.transact(limit, 8).toHex(' '), limit.toHex(' '));

    // At 0xFA every instrument answers in turn.
    QByteArray reported;
    // Instruments keep their place when their address changes: 9 stays second, where 2 was, and
    // the list is not sorted by number.
    for (const int address : {1, 9, 3, 7})
        reported += framed(bytes("FA 25 02 00") + QByteArray(1, char(address)));
    QCOMPARE(bench.port.transact(bytes("FA 25 02 00 00 01 99 FE"), reported.size()).toHex(' '),
             reported.toHex(' '));
    bench.sim.command("state");
    // Addresses and limit groups are listed in the same order, groups parted by a slash. Just the
    // third group shows 8000 in place of 10000; 60536 is -5000 stored as value + 65536.
    QVERIFY(bench.sim
                .waitForLine(QRegularExpression(
                    "^th5061e-sim: address=1,9,3,7 limits=12000,60536,10000,0/12000,60536,10000,0/"
                    "12000,60536,8000,0/12000,60536,10000,0 fault=none line=open$"))
                .hasMatch());
    const SimProcess::Stats stats = bench.sim.stats();
    // Eleven requests reached someone (not those at 4, 8 and, after the move,
    // 2); the one at 0xFA drew four answers.
    QCOMPARE(stats.received, 11);
    // Ten requests drew one answer each and the shared one drew four, which makes 14.
    QCOMPARE(stats.answered, 14);
}

// With the address read switched off, the other requests must behave as the fault mode says:
// normal answers in one row, exception 02 for both in the other. The mode must not turn the
// silence into a refusal.
void TestSimProtocol::addressReadLeftUnanswered_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("readAnswer");
    QTest::addColumn<QByteArray>("limitAnswer");

    QTest::newRow("answering") << "none" << bytes("01 03 04 09 29 17 70 26 73")
                               << bytes("FA 06 0A 00 2E E0 83 B1");
    QTest::newRow("refusing") << "exception:2" << framed(bytes("01 83 02"))
                              << framed(bytes("FA 86 02"));
}

void TestSimProtocol::addressReadLeftUnanswered()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, readAnswer);
    QFETCH(QByteArray, limitAnswer);

    Bench bench;
    QVERIFY2(
        bench.start({"--no-broadcast-read", "--fault", fault, "--temp", "2345", "--hum", "6000"}),
        qPrintable(bench.error));
    // Heard but not answered: the answers that follow come alone.
    QVERIFY(bench.port.write(bytes("FA 25 02 00 00 01 99 FE")));
    QCOMPARE(bench.port.transact(ReadBoth, readAnswer.size()).toHex(' '), readAnswer.toHex(' '));
    QCOMPARE(bench.port.transact(bytes("FA 06 0A 00 2E E0 83 B1"), limitAnswer.size()).toHex(' '),
             limitAnswer.toHex(' '));
    const SimProcess::Stats stats = bench.sim.stats();
    // The unanswered address read still counts as received, so the two numbers differ by one.
    // Refusals count as answered, so both rows share these totals.
    QCOMPARE(stats.received, 3);
    QCOMPARE(stats.answered, 2);
}

// An echo alone does not show that a value was kept, so the limits are read back through the state
// command.
void TestSimProtocol::limitsAreStored()
{
    Bench bench;
    QVERIFY2(bench.start(), qPrintable(bench.error));
    // In order 4500, 65136 (-400 as value + 65536), 8000 and 500. Three go to the shared address
    // and one to the instrument's own, and all four must land in the same set of limits.
    const QByteArray writes[] = {
        framed(bytes("FA 06 0A 00 11 94")), framed(bytes("FA 06 0A 02 FE 70")),
        framed(bytes("01 06 0A 04 1F 40")), framed(bytes("FA 06 0A 06 01 F4"))};
    for (const QByteArray &write : writes)
        QCOMPARE(bench.port.transact(write, 8).toHex(' '), write.toHex(' '));
    bench.sim.command("state");
    const QRegularExpressionMatch state =
        bench.sim.waitForLine(QRegularExpression(QStringLiteral("limits=(\\S+)")));
    QVERIFY(state.hasMatch());
    QCOMPARE(state.captured(1), QStringLiteral("4500,65136,8000,500"));
}

// What lies at the link's path before the start: nothing, a link whose target is missing, or a
// link whose target exists. An old link must be replaced in both cases.
void TestSimProtocol::linkPlacement_data()
{
    QTest::addColumn<QString>("existing");

    QTest::newRow("no ports folder") << QString();
    QTest::newRow("stale link") << QStringLiteral("/nonexistent/pts/99");
    QTest::newRow("link to a live file") << QStringLiteral("/dev/null");
}

void TestSimProtocol::linkPlacement()
{
    QFETCH(QString, existing);

    SimProcess sim;
    // With no existing link even the ports folder is left out, so the simulator has to create it.
    if (!existing.isEmpty()) {
        QVERIFY(QDir(sim.folder()).mkpath("ports"));
        QVERIFY(QFile::link(existing, sim.linkPath()));
    }
    QVERIFY2(sim.start({"--temp", "2345", "--hum", "6000"}), qPrintable(sim.lastError()));
    const QFileInfo link(sim.linkPath());
    QVERIFY(link.isSymLink());
    // The link must lead to this run's own terminal, which also proves that an old target was
    // replaced.
    QCOMPARE(link.symLinkTarget(), sim.slaveName());
    TestPort port;
    QString error;
    QVERIFY2(port.open(sim.linkPath(), &error), qPrintable(error));
    QCOMPARE(port.transact(ReadBoth, 9).toHex(' '), bytes("01 03 04 09 29 17 70 26 73").toHex(' '));
    // No stray files beside the link.
    QCOMPARE(QDir(sim.folder() + "/ports")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"COM1"});
}

// Only a symbolic link may be replaced; a regular file at that path must stop the start and keep
// its contents.
void TestSimProtocol::refusesToReplaceARegularFile()
{
    SimProcess sim;
    QVERIFY(QDir(sim.folder()).mkpath("ports"));
    QFile file(sim.linkPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    // Closed before the start so that the text is on disk when the simulator looks at the path.
    file.close();

    QVERIFY(!sim.start());
    // waitForFinished() returns false for a process that has already ended, so the state is
    // checked first.
    QVERIFY(sim.process().state() == QProcess::NotRunning ||
            sim.process().waitForFinished(SimProcess::StartTimeoutMs));
    // Exit code 1 marks a failed start, apart from the 2 for bad options in badOptions().
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY2(sim.lastError().contains("not a symbolic link"), qPrintable(sim.lastError()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

// The message column is a part of the error text. Some rows ask just for the option's name, others
// for the words that tell the user what is wrong.
void TestSimProtocol::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("address 0") << QStringList{"--address", "0"} << "--address";
    QTest::newRow("address 248") << QStringList{"--address", "248"} << "--address";
    QTest::newRow("address text") << QStringList{"--address", "one"} << "--address";
    // Two commas in a row leave an empty item, which is refused and not skipped.
    QTest::newRow("address list gap") << QStringList{"--address", "1,,2"} << "'' is not an address";
    QTest::newRow("address range backwards")
        << QStringList{"--address", "5-3"} << "--address: the range '5-3' runs backwards";
    // The range starts at a valid address, but its end 248 is one past the highest, 247.
    QTest::newRow("address range too high")
        << QStringList{"--address", "240-248"} << "'240-248' is outside the bus addresses 1 to 247";
    // The range 1-3 already includes 2.
    QTest::newRow("address twice")
        << QStringList{"--address", "1-3,2"} << "address 2 is given twice";
    QTest::newRow("line baud odd rate")
        << QStringList{"--line-baud", "12345"} << "--line-baud must be one of 50, 75,";
    QTest::newRow("line baud text") << QStringList{"--line-baud", "fast"} << "not 'fast'";
    QTest::newRow("temp text") << QStringList{"--temp", "warm"} << "--temp";
    QTest::newRow("temp decimal point") << QStringList{"--temp", "23.45"} << "--temp";
    // One below the lowest accepted value, -45535.
    QTest::newRow("temp too negative") << QStringList{"--temp", "-45536"} << "--temp";
    // One more than a 16-bit register can hold.
    QTest::newRow("temp too large") << QStringList{"--temp", "65536"} << "--temp";
    QTest::newRow("hum hex too large") << QStringList{"--hum", "0x10000"} << "--hum";
    QTest::newRow("hum negative hex") << QStringList{"--hum", "0x-5"} << "--hum";
    QTest::newRow("baud 0") << QStringList{"--baud", "0"} << "--baud";
    QTest::newRow("baud text") << QStringList{"--baud", "fast"} << "--baud";
    QTest::newRow("fault unknown") << QStringList{"--fault", "sometimes"} << "unknown fault mode";
    QTest::newRow("late without delay") << QStringList{"--fault", "late"} << "unknown fault mode";
    QTest::newRow("late too long") << QStringList{"--fault", "late:99999999"} << "late delay";
    QTest::newRow("exception 0") << QStringList{"--fault", "exception:0"}
                                 << "--fault: exception code must be 1 to 255";
    // Together with the next row and the one above, this shows that the code may follow the mode
    // after a colon, an equals sign or a space; the message quotes just the part behind it.
    QTest::newRow("exception 256") << QStringList{"--fault", "exception=256"} << "not '256'";
    QTest::newRow("exception text") << QStringList{"--fault", "exception x"} << "not 'x'";
    QTest::newRow("stray argument") << QStringList{"COM1"} << "unexpected argument";
    QTest::newRow("unknown option") << QStringList{"--speed", "9600"} << "speed";
    QTest::newRow("missing value") << QStringList{"--temp"} << "temp";
}

// Runs the program directly, since it is expected to end by itself with an error before there is a
// line to open.
void TestSimProtocol::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString link = dir.filePath("ports/COM1");
    QProcess process;
    // The row's arguments come last, so that in the missing value row --temp really is the final
    // word and finds nothing to take as its value.
    process.start(SimProcess::programPath(), QStringList{"--link", link} + arguments);
    QVERIFY(process.waitForFinished(SimProcess::StartTimeoutMs));
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(process.readAllStandardOutput().isEmpty());
    // exists() follows a link and is false for one whose target has gone, so isSymLink() is needed
    // to catch a dangling link left behind.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

// Help is a success: it goes to standard output with exit code 0, while the errors in badOptions()
// go to standard error with code 2.
void TestSimProtocol::helpListsCommandsAndModes()
{
    QProcess process;
    process.start(SimProcess::programPath(), {"--help"});
    QVERIFY(process.waitForFinished(SimProcess::StartTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Option names, fault modes and commands mixed, in no special order. Each is looked for by
    // itself, so the layout of the help text may change freely.
    const char *expected[] = {
        "--link",      "--address",   "--temp", "--hum",       "--baud",
        "--fault",     "--log-times", "badcrc", "garbage",     "short",
        "silent",      "late MS",     "hangup", "fault MODE",  "values T H",
        "ramp T H S",  "stats",       "reopen", "quit",        "wrongaddr",
        "exception N", "ffff",        "noise",  "--line-baud", "--no-broadcast-read"};
    // The word doubles as the failure message, so a failed run names the missing entry.
    for (const char *word : expected)
        QVERIFY2(help.contains(QLatin1String(word)), word);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_simprotocol.moc"
