/*
 * Drives a DeviceCommPort through its public calls while a FakeSerialDevice stands in for the
 * hardware. Bytes go in by feed() and come out through input(), with the event codes gathered in a
 * Rig on the way. What the port asks of the device is read back from the fake's operation log, so
 * a test can also prove that a call left the device alone. Tests that check one call's effect
 * clear that log first, because opening the port writes entries of its own. Each run builds a
 * fresh Rig, so no state passes between tests or rows.
 */
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/serial/commportcalls.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

// A folder with no ports/ links: port n opens /dev/ttyS(n-1).
const QString NoLinks = QStringLiteral("/nonexistent/th5061e");

// A port over a fake device, with every event code recorded as it is raised.
// With drain set, each receive event takes the buffer, as the reply handler does.
class Rig
{
public:
    // The same fake is handed to the port and kept in device, so a test can work both ends of the
    // line. The default folder holds no links, which makes the expected device names independent
    // of the machine.
    explicit Rig(const QString &settingsDir = NoLinks)
        : device(new FakeSerialDevice), port(device, PortNames(settingsDir))
    {
        // The lambda captures this, so a Rig has to stay where it was built; a copy or a move
        // would leave the connection writing to the old object. commEvent() is read inside the
        // handler because the next event replaces it.
        QObject::connect(&port, &CommPort::OnComm, &port, [this] {
            codes << port.commEvent();
            if (drain && port.commEvent() == CommPort::EvReceive)
                drained += port.input();
        });
    }

    // A refused port number stops here without trying to open. The default 3 is why the expected
    // operations below name /dev/ttyS2.
    bool open(int number = 3) { return port.setCommPort(number) && port.setPortOpen(true); }

    // Has to stay declared ahead of port: members are initialised in declaration order, and port's
    // initialiser reads this pointer.
    FakeSerialDevice *device;
    DeviceCommPort port;
    QList<int> codes;
    // Looked at on each event, not at construction, so a test may set it after the Rig is built.
    bool drain = false;
    QByteArray drained;
};

// Gives count chunks of one byte with rising values, so singleBytes(3) is "a", "b", "c". Distinct
// bytes let the final comparison show a lost or swapped one.
QList<QByteArray> singleBytes(int count, char first = 'a')
{
    QList<QByteArray> chunks;
    for (int i = 0; i < count; ++i)
        chunks << QByteArray(1, static_cast<char>(first + i));
    return chunks;
}

// The letters run on from one chunk to the next: sizes {4, 4, 4} give "abcd", "efgh", "ijkl". The
// largest row, {1, 8, 20}, takes 29 values and ends at '}', still within 7-bit ASCII.
QList<QByteArray> chunksOfSizes(const QList<int> &sizes)
{
    QList<QByteArray> chunks;
    char next = 'a';
    for (const int size : sizes) {
        QByteArray chunk;
        for (int i = 0; i < size; ++i)
            chunk.append(next++);
        chunks << chunk;
    }
    return chunks;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the _data suffix supplies the rows for
// the one it is named after. A new pair must keep that naming or its rows are not found.
class TestDeviceCommPort : public QObject
{
    Q_OBJECT

private slots:
    void receiveThreshold_data();
    void receiveThreshold();
    void inputLength_data();
    void inputLength();
    void inBufferResetDropsBytes();
    void settingsValidation_data();
    void settingsValidation();
    void settingsWhileOpen_data();
    void settingsWhileOpen();
    void portNumberValidation_data();
    void portNumberValidation();
    void portNumberFixedWhileOpen();
    void noPortNumberNoOpen();
    void callsWhileClosed_data();
    void callsWhileClosed();
    void closedSettingsHoldAfterOpen();
    void refusedValueKeepsPrevious();
    void outputWhileClosed();
    void outputWritesOnceInOrder();
    void outputRefusedByDevice();
    void openPassesLinkedName();
    void openFailure_data();
    void openFailure();
    void openTwiceRefused();
    void reopenStartsEmpty();
    void closeWhenClosed();
    void deviceLostClosesWithOneEvent();
    void lostWhileClosedIsIgnored();
    void lineErrorKeepsPortOpen();
};

// The rows pin down one rule: an event is raised when the buffered count goes from below the
// threshold to the threshold or above, not for each chunk that arrives while it is already there.
// The events column is a running total, so a repeated number means that the chunk raised nothing.
void TestDeviceCommPort::receiveThreshold_data()
{
    QTest::addColumn<QByteArray>("preload");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("drain");
    // Events raised so far, after each chunk.
    QTest::addColumn<QList<int>>("events");

    // The ninth byte takes the count from 8 to 9 and raises the one event. Bytes 10 to 12 add
    // none, since the buffer is not read and the count never drops below 9 again.
    QTest::newRow("one byte at a time, threshold 9")
        << QByteArray() << 9 << singleBytes(12) << false
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    QTest::newRow("whole reply in one chunk")
        << QByteArray() << 9 << chunksOfSizes({9}) << false << QList<int>{1};
    QTest::newRow("more than the threshold in one chunk")
        << QByteArray() << 9 << chunksOfSizes({12}) << false << QList<int>{1};
    // The count goes 4, 8, 12 and is never exactly 9, so a check for equality would miss this
    // event.
    QTest::newRow("crossed inside a chunk")
        << QByteArray() << 9 << chunksOfSizes({4, 4, 4}) << false << QList<int>{0, 0, 1};
    QTest::newRow("second chunk lands on the threshold")
        << QByteArray() << 9 << chunksOfSizes({5, 4, 3}) << false << QList<int>{0, 1, 1};
    QTest::newRow("short of the threshold")
        << QByteArray() << 9 << chunksOfSizes({4, 4}) << false << QList<int>{0, 0};
    QTest::newRow("configuration reply, threshold 6")
        << QByteArray() << 6 << chunksOfSizes({3, 3}) << false << QList<int>{0, 1};
    // Only the first byte crosses from 0 to 1; with nothing read, the count stays at or above 1.
    // The next row reads on each event, falls back to 0 and so crosses three times.
    QTest::newRow("threshold 1, buffer never read")
        << QByteArray() << 1 << singleBytes(3) << false << QList<int>{1, 1, 1};
    QTest::newRow("threshold 1, read on every event")
        << QByteArray() << 1 << singleBytes(3) << true << QList<int>{1, 2, 3};
    // Byte 9 raises the first event and the handler empties the buffer, so counting restarts and
    // byte 18 raises the second.
    QTest::newRow("threshold 9, read on every event")
        << QByteArray() << 9 << singleBytes(18) << true
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    QTest::newRow("threshold 0 never raises")
        << QByteArray() << 0 << chunksOfSizes({1, 8, 20}) << false << QList<int>{0, 0, 0};
    // Five bytes are already held when the threshold becomes 3, so going to 6 and 7 crosses
    // nothing. Setting a threshold is not itself a crossing.
    QTest::newRow("threshold set below what is already buffered")
        << QByteArray("abcde") << 3 << chunksOfSizes({1, 1}) << false << QList<int>{0, 0};
    // Two bytes held plus one new makes 3, which crosses; the fourth byte does not.
    QTest::newRow("buffered bytes count toward the threshold")
        << QByteArray("xy") << 3 << chunksOfSizes({1, 1}) << false << QList<int>{1, 1};
}

// Feeds the chunks one by one and checks the running event count after each, so an event raised
// too early or too late fails at its own chunk, even if the total would come out right.
void TestDeviceCommPort::receiveThreshold()
{
    QFETCH(QByteArray, preload);
    QFETCH(int, threshold);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, drain);
    QFETCH(QList<int>, events);
    // Checked first because events.at(i) below is indexed by chunk; a row with lists of unequal
    // length would otherwise read out of range.
    QCOMPARE(events.size(), chunks.size());

    Rig rig;
    QVERIFY(rig.open());
    rig.drain = drain;
    // The preload goes in with events switched off, so none of it is counted. The row's threshold
    // is armed only afterwards, with those bytes already in the buffer.
    QVERIFY(rig.port.setRThreshold(0));
    rig.device->feed(preload);
    QVERIFY(rig.port.setRThreshold(threshold));

    QByteArray all = preload;
    for (int i = 0; i < chunks.size(); ++i) {
        rig.device->feed(chunks.at(i));
        all += chunks.at(i);
        // No event loop runs between feed() and this check, so the event has to be raised within
        // the feed() call itself.
        QVERIFY2(rig.codes.size() == events.at(i),
                 qPrintable(QStringLiteral("after chunk %1: %2 events, expected %3")
                                .arg(i)
                                .arg(rig.codes.size())
                                .arg(events.at(i))));
    }
    for (const int code : std::as_const(rig.codes))
        QCOMPARE(code, CommPort::EvReceive);
    // Nothing is lost or reordered whether read on the events or at the end.
    QCOMPARE(rig.drained + rig.port.input(), all);
}

// Each row gives what two reads in a row should return. The second shows whether the first took
// only its share and left the rest in order.
void TestDeviceCommPort::inputLength_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("inputLen");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    const QByteArray reply = QByteArray::fromHex("010304092917702673");
    QTest::newRow("length 0 takes everything") << reply << 0 << reply << QByteArray();
    // The first read takes 01 03 04 and the second 09 29 17; the last three bytes stay in the
    // buffer, as the test reads only twice.
    QTest::newRow("length 3 of 9")
        << reply << 3 << QByteArray::fromHex("010304") << QByteArray::fromHex("092917");
    QTest::newRow("length equal to the count") << reply << 9 << reply << QByteArray();
    // Asking for 20 with 9 held returns the 9 at once; the length is an upper limit, not a number
    // to wait for.
    QTest::newRow("length above the count") << reply << 20 << reply << QByteArray();
    QTest::newRow("length 1") << QByteArray::fromHex("00FF") << 1 << QByteArray::fromHex("00")
                              << QByteArray::fromHex("FF");
    // Holds a zero byte and a CR LF pair, which handling the data as a C string or as text lines
    // could cut short or change.
    QTest::newRow("zero and high bytes kept")
        << QByteArray::fromHex("00FF0D0A1A80") << 0 << QByteArray::fromHex("00FF0D0A1A80")
        << QByteArray();
    QTest::newRow("empty buffer") << QByteArray() << 0 << QByteArray() << QByteArray();
}

void TestDeviceCommPort::inputLength()
{
    QFETCH(QByteArray, received);
    QFETCH(int, inputLen);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.port.setInputLen(inputLen));
    rig.device->feed(received);
    QCOMPARE(rig.port.input(), first);
    QCOMPARE(rig.port.input(), second);
}

// Emptying the input has to reach three places: the device's own buffer, the bytes the port
// already holds, and the count the threshold is measured against.
void TestDeviceCommPort::inBufferResetDropsBytes()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.port.setRThreshold(9));
    rig.device->feed("late!");
    // Drops the entries made by opening, which include a clearInput of their own, so the one
    // checked below can only come from setInBufferCount.
    rig.device->clearOps();

    QVERIFY(rig.port.setInBufferCount(0));
    QCOMPARE(rig.device->ops(), QStringList{QStringLiteral("clearInput")});
    QCOMPARE(rig.port.input(), QByteArray());

    // Counting starts again from zero: 4 new bytes would have crossed 9 with
    // the 5 old ones still there.
    rig.device->feed("1234");
    QCOMPARE(rig.codes.size(), 0);
    // Four and five new bytes make 9, so the event comes here, and the read returns only bytes fed
    // after the reset.
    rig.device->feed("56789");
    QCOMPARE(rig.codes, QList<int>{CommPort::EvReceive});
    QCOMPARE(rig.port.input(), QByteArray("123456789"));
}

// The only accepted form is a decimal rate from 1 to the largest int followed by exactly ",N,8,1".
// In refused rows the rate is a filler 0 that the test does not use.
void TestDeviceCommPort::settingsValidation_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("rate");

    QTest::newRow("9600") << QStringLiteral("9600,N,8,1") << true << 9600;
    QTest::newRow("19200") << QStringLiteral("19200,N,8,1") << true << 19200;
    QTest::newRow("115200") << QStringLiteral("115200,N,8,1") << true << 115200;
    QTest::newRow("2400, not a list entry") << QStringLiteral("2400,N,8,1") << true << 2400;
    QTest::newRow("rate 1") << QStringLiteral("1,N,8,1") << true << 1;
    // The upper bound from the inside; "past int" below is one more and must be refused rather
    // than wrap round.
    QTest::newRow("largest int") << QStringLiteral("2147483647,N,8,1") << true << 2147483647;
    QTest::newRow("rate 0") << QStringLiteral("0,N,8,1") << false << 0;
    QTest::newRow("negative rate") << QStringLiteral("-9600,N,8,1") << false << 0;
    QTest::newRow("plus sign") << QStringLiteral("+9600,N,8,1") << false << 0;
    QTest::newRow("past int") << QStringLiteral("2147483648,N,8,1") << false << 0;
    QTest::newRow("no rate") << QStringLiteral(",N,8,1") << false << 0;
    QTest::newRow("letters in the rate") << QStringLiteral("96a0,N,8,1") << false << 0;
    QTest::newRow("fraction") << QStringLiteral("9600.5,N,8,1") << false << 0;
    // These are the Arabic-Indic digits for 9600. Unicode classes them as digits, so a general
    // is-digit test would let them through.
    QTest::newRow("non-ASCII digits")
        << QStringLiteral("\u0669\u0666\u0660\u0660,N,8,1") << false << 0;
    QTest::newRow("even parity") << QStringLiteral("9600,E,8,1") << false << 0;
    QTest::newRow("lower-case parity") << QStringLiteral("9600,n,8,1") << false << 0;
    QTest::newRow("7 data bits") << QStringLiteral("9600,N,7,1") << false << 0;
    QTest::newRow("2 stop bits") << QStringLiteral("9600,N,8,2") << false << 0;
    QTest::newRow("field missing") << QStringLiteral("9600,N,8") << false << 0;
    // The comma adds a fifth, empty field, so checking only the first four would wrongly accept
    // it.
    QTest::newRow("trailing comma") << QStringLiteral("9600,N,8,1,") << false << 0;
    QTest::newRow("leading blank") << QStringLiteral(" 9600,N,8,1") << false << 0;
    QTest::newRow("blank after the rate") << QStringLiteral("9600 ,N,8,1") << false << 0;
    QTest::newRow("semicolons") << QStringLiteral("9600;N;8;1") << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
}

// Reads the settings in force from the open call, since that is where the rate reaches the device.
void TestDeviceCommPort::settingsValidation()
{
    QFETCH(QString, settings);
    QFETCH(bool, accepted);
    QFETCH(int, rate);

    Rig rig;
    // A value other than the 9600 a new port opens with, so a refused string that reset the port
    // to its default would be told apart from one that left it unchanged.
    QVERIFY(rig.port.setSettings(QStringLiteral("4800,N,8,1")));
    QCOMPARE(rig.port.setSettings(settings), accepted);
    // A closed port keeps the settings to itself.
    QCOMPARE(rig.device->ops(), QStringList());

    QVERIFY(rig.open());
    const int inForce = accepted ? rate : 4800;
    // value(0) gives an empty string when the log is empty, so a port that opened nothing fails
    // the comparison instead of stopping on a bad index.
    QCOMPARE(rig.device->ops().value(0), QStringLiteral("open /dev/ttyS2 %1").arg(inForce));
}

// deviceOps lists what the one setSettings call sends to the device; rateAfterReopen shows which
// rate the port kept.
void TestDeviceCommPort::settingsWhileOpen_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("deviceRefuses");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("deviceOps");
    QTest::addColumn<int>("rateAfterReopen");

    QTest::newRow("device takes it") << QStringLiteral("19200,N,8,1") << false << true
                                     << QStringList{QStringLiteral("baud 19200")} << 19200;
    // The request is still logged, as the device is asked and says no. The port then has to report
    // failure and keep 9600, or it would reopen at a rate that was never in force.
    QTest::newRow("device refuses it") << QStringLiteral("19200,N,8,1") << true << false
                                       << QStringList{QStringLiteral("baud 19200")} << 9600;
    QTest::newRow("bad text never reaches the device")
        << QStringLiteral("19200,E,8,1") << false << false << QStringList() << 9600;
}

void TestDeviceCommPort::settingsWhileOpen()
{
    QFETCH(QString, settings);
    QFETCH(bool, deviceRefuses);
    QFETCH(bool, accepted);
    QFETCH(QStringList, deviceOps);
    QFETCH(int, rateAfterReopen);

    Rig rig;
    QVERIFY(rig.port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(rig.open());
    if (deviceRefuses)
        rig.device->refuseBaudRate(19200);
    rig.device->clearOps();

    QCOMPARE(rig.port.setSettings(settings), accepted);
    QCOMPARE(rig.device->ops(), deviceOps);
    QVERIFY(rig.port.portOpen());

    // Closing and reopening makes the port state its stored rate in a new open entry, which is the
    // only view the test has of it.
    QVERIFY(rig.port.setPortOpen(false));
    rig.device->clearOps();
    QVERIFY(rig.port.setPortOpen(true));
    QCOMPARE(rig.device->ops().value(0), QStringLiteral("open /dev/ttyS2 %1").arg(rateAfterReopen));
}

// Numbers 1 to 255 are accepted, and port n opens /dev/ttyS(n-1), so 255 gives ttyS254. Refused
// rows expect ttyS2 because the earlier port 3 must remain chosen.
void TestDeviceCommPort::portNumberValidation_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("device");

    QTest::newRow("1") << 1 << true << QStringLiteral("/dev/ttyS0");
    QTest::newRow("3") << 3 << true << QStringLiteral("/dev/ttyS2");
    QTest::newRow("16, last list entry") << 16 << true << QStringLiteral("/dev/ttyS15");
    QTest::newRow("17, past the list") << 17 << true << QStringLiteral("/dev/ttyS16");
    QTest::newRow("255") << 255 << true << QStringLiteral("/dev/ttyS254");
    QTest::newRow("0") << 0 << false << QStringLiteral("/dev/ttyS2");
    QTest::newRow("-1") << -1 << false << QStringLiteral("/dev/ttyS2");
    QTest::newRow("256") << 256 << false << QStringLiteral("/dev/ttyS2");
    QTest::newRow("32767") << 32767 << false << QStringLiteral("/dev/ttyS2");
    QTest::newRow("lowest int") << INT_MIN << false << QStringLiteral("/dev/ttyS2");
}

void TestDeviceCommPort::portNumberValidation()
{
    QFETCH(int, port);
    QFETCH(bool, accepted);
    QFETCH(QString, device);

    Rig rig;
    // Gives the refused rows a known number to fall back on; without it the port would have none
    // and could not open.
    QVERIFY(rig.port.setCommPort(3));
    QCOMPARE(rig.port.setCommPort(port), accepted);
    QCOMPARE(rig.port.commPort(), accepted ? port : 3);
    QVERIFY(rig.port.setPortOpen(true));
    QCOMPARE(rig.device->ops().value(0), QStringLiteral("open %1 9600").arg(device));
}

// The number can change only while the port is closed. A refusal leaves both the number and the
// open port as they were.
void TestDeviceCommPort::portNumberFixedWhileOpen()
{
    Rig rig;
    QVERIFY(rig.open(3));
    QVERIFY(!rig.port.setCommPort(4));
    QCOMPARE(rig.port.commPort(), 3);
    QVERIFY(rig.port.portOpen());

    QVERIFY(rig.port.setPortOpen(false));
    QVERIFY(rig.port.setCommPort(4));
    QCOMPARE(rig.port.commPort(), 4);
}

// A new port has number 0, meaning none chosen. Opening it must fail before the device is asked
// for anything.
void TestDeviceCommPort::noPortNumberNoOpen()
{
    Rig rig;
    QCOMPARE(rig.port.commPort(), 0);
    QCOMPARE(rig.port.commEvent(), 0);
    QVERIFY(!rig.port.setPortOpen(true));
    QVERIFY(!rig.port.portOpen());
    QCOMPARE(rig.device->ops(), QStringList());
}

// Closed ports check values just as strictly as open ones. The two buffer counts accept only 0,
// which empties the buffer; the thresholds and the read length refuse negative values.
void TestDeviceCommPort::callsWhileClosed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("InputMode binary") << QStringLiteral("InputMode") << 1 << true;
    QTest::newRow("InputMode text") << QStringLiteral("InputMode") << 0 << true;
    QTest::newRow("InputMode 2") << QStringLiteral("InputMode") << 2 << false;
    QTest::newRow("InputMode -1") << QStringLiteral("InputMode") << -1 << false;
    QTest::newRow("InputLen 0") << QStringLiteral("InputLen") << 0 << true;
    QTest::newRow("InputLen 9") << QStringLiteral("InputLen") << 9 << true;
    QTest::newRow("InputLen -1") << QStringLiteral("InputLen") << -1 << false;
    QTest::newRow("InBufferCount 0") << QStringLiteral("InBufferCount") << 0 << true;
    QTest::newRow("InBufferCount 1") << QStringLiteral("InBufferCount") << 1 << false;
    QTest::newRow("InBufferCount -1") << QStringLiteral("InBufferCount") << -1 << false;
    QTest::newRow("OutBufferCount 0") << QStringLiteral("OutBufferCount") << 0 << true;
    QTest::newRow("OutBufferCount 8") << QStringLiteral("OutBufferCount") << 8 << false;
    QTest::newRow("SThreshold 0") << QStringLiteral("SThreshold") << 0 << true;
    QTest::newRow("SThreshold -1") << QStringLiteral("SThreshold") << -1 << false;
    QTest::newRow("RThreshold 0, arming") << QStringLiteral("RThreshold") << 0 << true;
    QTest::newRow("RThreshold 1, after open") << QStringLiteral("RThreshold") << 1 << true;
    QTest::newRow("RThreshold 6") << QStringLiteral("RThreshold") << 6 << true;
    QTest::newRow("RThreshold 9") << QStringLiteral("RThreshold") << 9 << true;
    QTest::newRow("RThreshold 32767") << QStringLiteral("RThreshold") << 32767 << true;
    QTest::newRow("RThreshold -1") << QStringLiteral("RThreshold") << -1 << false;
}

void TestDeviceCommPort::callsWhileClosed()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(bool, accepted);

    Rig rig;
    QVERIFY(rig.port.setCommPort(3));
    // The name column must match one that callIntSetter knows, as an unknown name ends the whole
    // run through qFatal.
    QCOMPARE(callIntSetter(rig.port, name, value), accepted);
    QVERIFY(!rig.port.portOpen());
    // Holds for InBufferCount 0 too, although the same call on an open port sends clearInput to
    // the device.
    QCOMPARE(rig.device->ops(), QStringList());
    QCOMPARE(rig.codes.size(), 0);
}

// Values set before opening must survive it. Two bytes stay below the threshold of 3, the third
// raises the event, and the read length of 2 then returns "ab" out of "abc".
void TestDeviceCommPort::closedSettingsHoldAfterOpen()
{
    Rig rig;
    QVERIFY(rig.port.setRThreshold(3));
    QVERIFY(rig.port.setInputLen(2));
    QVERIFY(rig.open());
    rig.device->feed("ab");
    QCOMPARE(rig.codes.size(), 0);
    rig.device->feed("c");
    QCOMPARE(rig.codes, QList<int>{CommPort::EvReceive});
    QCOMPARE(rig.port.input(), QByteArray("ab"));
}

// Each refused negative follows an accepted value. If either had been stored or reset to 0, the
// three bytes would raise no event or the read would return all of "abc".
void TestDeviceCommPort::refusedValueKeepsPrevious()
{
    Rig rig;
    QVERIFY(rig.port.setRThreshold(3));
    QVERIFY(!rig.port.setRThreshold(-1));
    QVERIFY(rig.port.setInputLen(2));
    QVERIFY(!rig.port.setInputLen(-5));
    QVERIFY(rig.open());
    rig.device->feed("abc");
    QCOMPARE(rig.codes, QList<int>{CommPort::EvReceive});
    QCOMPARE(rig.port.input(), QByteArray("ab"));
}

// Output to a closed port is refused rather than kept for later, so nothing is waiting to go out
// at the next open.
void TestDeviceCommPort::outputWhileClosed()
{
    Rig rig;
    QVERIFY(rig.port.setCommPort(3));
    QVERIFY(!rig.port.setOutput(QByteArray::fromHex("010300000002C40B")));
    QCOMPARE(rig.device->ops(), QStringList());
    QCOMPARE(rig.device->written(), QByteArray());

    // Closed again after an open: still nothing goes out.
    QVERIFY(rig.port.setPortOpen(true));
    QVERIFY(rig.port.setPortOpen(false));
    rig.device->clearOps();
    QVERIFY(!rig.port.setOutput(QByteArray::fromHex("010300000002C40B")));
    QCOMPARE(rig.device->ops(), QStringList());
}

void TestDeviceCommPort::outputWritesOnceInOrder()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->clearOps();
    const QByteArray read = QByteArray::fromHex("010300000002C40B");
    const QByteArray limit = QByteArray::fromHex("FA060A002EE0B183");
    QVERIFY(rig.port.setOutput(read));
    QVERIFY(rig.port.setOutput(limit));
    // One log entry for each call shows that the writes are neither merged, split nor repeated.
    // The outer parentheses are needed because QCOMPARE is a macro and would take the comma inside
    // the braces as an argument separator.
    QCOMPARE(rig.device->ops(), (QStringList{QStringLiteral("write 01 03 00 00 00 02 C4 0B"),
                                             QStringLiteral("write FA 06 0A 00 2E E0 B1 83")}));
    QCOMPARE(rig.device->written(), read + limit);
}

// A failed write is reported by the return value alone and must not close the port.
void TestDeviceCommPort::outputRefusedByDevice()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->setWriteFails(true);
    QVERIFY(!rig.port.setOutput(QByteArray::fromHex("010300000002C40B")));
    QVERIFY(rig.port.portOpen());
}

// A link named ports/COMn in the settings folder takes the place of the /dev/ttyS name for that
// number.
void TestDeviceCommPort::openPassesLinkedName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ports")));
    const QString link = dir.filePath(QStringLiteral("ports/COM5"));
    // The link's own path, not /dev/null, is expected in the log: the port passes the name on
    // without resolving it.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));

    Rig rig(dir.path());
    QVERIFY(rig.port.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(rig.open(5));
    // Opening is followed by clearInput, so bytes that were waiting in the device beforehand are
    // dropped.
    QCOMPARE(rig.device->ops(), (QStringList{QStringLiteral("open %1 19200").arg(link),
                                             QStringLiteral("clearInput")}));
    QVERIFY(rig.port.setPortOpen(false));
    QVERIFY(rig.port.setCommPort(6));
    rig.device->clearOps();
    QVERIFY(rig.port.setPortOpen(true));
    // The folder has no COM6 link, so number 6 falls back to /dev/ttyS5 even though the folder has
    // a link for another number.
    QCOMPARE(rig.device->ops().value(0), QStringLiteral("open /dev/ttyS5 19200"));
}

void TestDeviceCommPort::openFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("deviceOp");
    QTest::newRow("missing") << QStringLiteral("missing")
                             << QStringLiteral("open /dev/ttyS2 9600 -> missing");
    QTest::newRow("busy") << QStringLiteral("busy")
                          << QStringLiteral("open /dev/ttyS2 9600 -> busy");
    QTest::newRow("open refused") << QStringLiteral("refused")
                                  << QStringLiteral("open /dev/ttyS2 9600 -> refused");
}

// Whatever the reason for the failure, the log must hold the open attempt alone, with no
// clearInput or close after it, and no event may be raised.
void TestDeviceCommPort::openFailure()
{
    QFETCH(QString, kind);
    QFETCH(QString, deviceOp);

    Rig rig;
    const QString name = QStringLiteral("/dev/ttyS2");
    if (kind == QLatin1String("missing"))
        rig.device->setNameState(name, FakeSerialDevice::NameState::Missing);
    else if (kind == QLatin1String("busy"))
        rig.device->setNameState(name, FakeSerialDevice::NameState::Busy);
    else
        rig.device->setOpenFails(true);

    QVERIFY(rig.port.setCommPort(3));
    QVERIFY(!rig.port.setPortOpen(true));
    QVERIFY(!rig.port.portOpen());
    QCOMPARE(rig.device->ops(), QStringList{deviceOp});
    QVERIFY(!rig.port.setOutput("x"));
    // A failed open leaves a closed port that still takes its settings.
    QVERIFY(rig.port.setSettings(QStringLiteral("9600,N,8,1")));
    QCOMPARE(rig.codes.size(), 0);

    // Nothing sticks: once the device can be had, the same port opens.
    rig.device->setNameState(name, FakeSerialDevice::NameState::Openable);
    // Both switches are put back whichever one the row used, so the same lines serve all three
    // rows.
    rig.device->setOpenFails(false);
    QVERIFY(rig.port.setPortOpen(true));
    QVERIFY(rig.port.portOpen());
}

// A second open is refused without touching the device, so the running connection is not
// disturbed.
void TestDeviceCommPort::openTwiceRefused()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->clearOps();
    QVERIFY(!rig.port.setPortOpen(true));
    QVERIFY(rig.port.portOpen());
    QCOMPARE(rig.device->ops(), QStringList());
}

// Unread bytes go at the close, not at the next open: input() is already empty in between. "stale"
// must not turn up in front of "fresh".
void TestDeviceCommPort::reopenStartsEmpty()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.device->feed("stale");
    QVERIFY(rig.port.setPortOpen(false));
    QCOMPARE(rig.device->ops().last(), QStringLiteral("close"));
    QVERIFY(!rig.port.portOpen());
    QCOMPARE(rig.port.input(), QByteArray());

    QVERIFY(rig.port.setPortOpen(true));
    QCOMPARE(rig.port.input(), QByteArray());
    rig.device->feed("fresh");
    QCOMPARE(rig.port.input(), QByteArray("fresh"));
}

// Closing a closed port counts as success, so callers can close without checking first, and the
// device sees no call.
void TestDeviceCommPort::closeWhenClosed()
{
    Rig rig;
    QVERIFY(rig.port.setPortOpen(false));
    QVERIFY(!rig.port.portOpen());
    QCOMPARE(rig.device->ops(), QStringList());
}

// Losing the device closes the port and raises EvDeviceLost once. The unread "ab" is dropped with
// it, so a handler that wants those bytes has to take them on the receive event.
void TestDeviceCommPort::deviceLostClosesWithOneEvent()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.port.setRThreshold(1));
    rig.device->feed("ab");
    QCOMPARE(rig.codes, QList<int>{CommPort::EvReceive});
    rig.device->clearOps();

    rig.device->raiseLost();
    QVERIFY(!rig.port.portOpen());
    QCOMPARE(rig.codes, (QList<int>{CommPort::EvReceive, CommPort::EvDeviceLost}));
    QCOMPARE(rig.port.commEvent(), CommPort::EvDeviceLost);
    // The device closed itself: the port does not touch it again.
    QCOMPARE(rig.device->ops(), QStringList());
    QCOMPARE(rig.port.input(), QByteArray());

    // A stray notification or a second loss changes nothing.
    emit rig.device->readyRead();
    // Signals can still come from the device after the port has closed, and each must be ignored:
    // the count stays at the two events recorded before.
    rig.device->raiseLost();
    rig.device->raiseLineError();
    QCOMPARE(rig.codes.size(), 2);
    QVERIFY(!rig.port.setOutput("x"));
    QCOMPARE(rig.device->ops(), QStringList());
}

// After a deliberate close a loss is no news: no event is raised and commEvent() stays at its
// starting 0.
void TestDeviceCommPort::lostWhileClosedIsIgnored()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.port.setPortOpen(false));
    rig.device->raiseLost();
    QCOMPARE(rig.codes.size(), 0);
    QCOMPARE(rig.port.commEvent(), 0);
}

// Unlike a loss, a line error raises an event and nothing more. Four bytes before it and five
// after still add up to 9, so the receive event follows and the read returns all nine in order.
void TestDeviceCommPort::lineErrorKeepsPortOpen()
{
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.port.setRThreshold(9));
    rig.device->feed("0123");
    rig.device->raiseLineError();
    QCOMPARE(rig.codes, QList<int>{CommPort::EvLineError});
    QCOMPARE(rig.port.commEvent(), CommPort::EvLineError);
    QVERIFY(rig.port.portOpen());

    // The bytes so far and the armed threshold survive the error.
    rig.device->feed("45678");
    QCOMPARE(rig.codes, (QList<int>{CommPort::EvLineError, CommPort::EvReceive}));
    QCOMPARE(rig.port.input(), QByteArray("012345678"));
}

// The guiless form runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDeviceCommPort)
#include "tst_devicecommport.moc"
