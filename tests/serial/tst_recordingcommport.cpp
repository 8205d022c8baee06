/*
 * Checks a CommPort double that writes each call down as text, refuses chosen calls on demand and
 * passes the others to an inner port on a fake device. The tests look at three layers: ops() and
 * setters() for what was asked, inner() for what got through, and device() for what reached the
 * bottom. Whole lists are compared, so order and stray calls count; a query made on the port adds
 * an entry of its own.
 */
#include "tests/fakes/recordingcommport.h"
#include "tests/serial/commportcalls.h"

#include <QSignalSpy>
#include <QtTest>

class TestRecordingCommPort : public QObject
{
    Q_OBJECT

private slots:
    void recordsCallsInOrder();
    void failOn_data();
    void failOn();
    void failedCloseLeavesPortOpen();
    void clearFailuresRestores();
    void forwardsEvents();
};

void TestRecordingCommPort::recordsCallsInOrder()
{
    RecordingCommPort port;
    QVERIFY(port.setCommPort(3));
    QVERIFY(port.setInputMode(CommPort::InputModeBinary));
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(!port.portOpen());
    // The first device entry comes from this call: port number 3 opens /dev/ttyS2, one less, at
    // the rate taken from the settings text.
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.commPort(), 3);
    QVERIFY(port.setInBufferCount(0));
    QVERIFY(port.setRThreshold(9));
    QVERIFY(port.setOutput(QByteArray::fromHex("010300000002C40B")));
    QCOMPARE(port.input(), QByteArray());
    QCOMPARE(port.commEvent(), 0);

    // A setter is logged as "Name=value", a query as "Name?" and input() as plain "Input".
    // setters() keeps just the first kind, so the eleven calls above give eleven ops but seven
    // setters.
    const QStringList setters{QStringLiteral("CommPort=3"),
                              QStringLiteral("InputMode=1"),
                              QStringLiteral("Settings=9600,N,8,1"),
                              QStringLiteral("PortOpen=true"),
                              QStringLiteral("InBufferCount=0"),
                              QStringLiteral("RThreshold=9"),
                              QStringLiteral("Output=01 03 00 00 00 02 C4 0B")};
    QCOMPARE(port.setters(), setters);
    QCOMPARE(port.ops(),
             (QStringList{QStringLiteral("CommPort=3"), QStringLiteral("InputMode=1"),
                          QStringLiteral("Settings=9600,N,8,1"), QStringLiteral("PortOpen?"),
                          QStringLiteral("PortOpen=true"), QStringLiteral("CommPort?"),
                          QStringLiteral("InBufferCount=0"), QStringLiteral("RThreshold=9"),
                          QStringLiteral("Output=01 03 00 00 00 02 C4 0B"), QStringLiteral("Input"),
                          QStringLiteral("CommEvent?")}));
    // The calls reached the real port and through it the device.
    QCOMPARE(port.device().ops(),
             (QStringList{QStringLiteral("open /dev/ttyS2 9600"), QStringLiteral("clearInput"),
                          QStringLiteral("clearInput"),
                          QStringLiteral("write 01 03 00 00 00 02 C4 0B")}));
    QCOMPARE(port.device().written(), QByteArray::fromHex("010300000002C40B"));

    port.clearOps();
    QCOMPARE(port.ops(), QStringList());
}

// A failure text without "=" refuses that setter whatever the value; one with "=value" refuses
// that exact call alone.
void TestRecordingCommPort::failOn_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("passes");

    QTest::newRow("by name, matching")
        << QStringLiteral("RThreshold") << QStringLiteral("RThreshold") << 9 << false;
    QTest::newRow("by name, other value")
        << QStringLiteral("RThreshold") << QStringLiteral("RThreshold") << 0 << false;
    QTest::newRow("by name, other setter")
        << QStringLiteral("RThreshold") << QStringLiteral("InputLen") << 0 << true;
    QTest::newRow("by full text, matching")
        << QStringLiteral("CommPort=3") << QStringLiteral("CommPort") << 3 << false;
    QTest::newRow("by full text, other value")
        << QStringLiteral("CommPort=3") << QStringLiteral("CommPort") << 4 << true;
    // "Input" is itself a logged name, so matching by prefix would also stop InputLen.
    QTest::newRow("name is not a prefix")
        << QStringLiteral("Input") << QStringLiteral("InputLen") << 0 << true;
}

void TestRecordingCommPort::failOn()
{
    QFETCH(QString, failure);
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(bool, passes);

    RecordingCommPort port;
    // These starting values differ from the values in the rows, so a refused call that slipped
    // through would change what is seen below. They must be set before failOn().
    QVERIFY(port.setCommPort(7));
    QVERIFY(port.setInputLen(5));
    QVERIFY(port.setRThreshold(5));
    port.failOn(failure);
    port.clearOps();

    QCOMPARE(callIntSetter(port, name, value), passes);
    // Written down either way.
    QCOMPARE(port.ops(), QStringList{name + QLatin1Char('=') + QString::number(value)});

    // A failed call must not have reached the inner port.
    if (name == QLatin1String("CommPort"))
        QCOMPARE(port.inner().commPort(), passes ? value : 7);
    QSignalSpy events(&port, &CommPort::OnComm);
    QVERIFY(port.setPortOpen(true));
    port.device().feed("abcdef");
    // Six bytes come in. The RThreshold rows are both refused, so 5 stays and one event comes; a
    // leaked 9 or 0 would give none.
    const int threshold = (name == QLatin1String("RThreshold") && passes) ? value : 5;
    QCOMPARE(events.count(), threshold > 0 && threshold <= 6 ? 1 : 0);
    // An accepted InputLen of 0 hands out all six bytes at once; otherwise the kept 5 leaves one
    // byte behind.
    const int inputLen = (name == QLatin1String("InputLen") && passes) ? value : 5;
    QCOMPARE(port.input().size(), inputLen == 0 ? 6 : inputLen);
}

// The refusal is set before opening, yet "PortOpen=false" does not stop "PortOpen=true". The empty
// device log shows that the close never got down there, so writing still works.
void TestRecordingCommPort::failedCloseLeavesPortOpen()
{
    RecordingCommPort port;
    QVERIFY(port.setCommPort(3));
    port.failOn(QStringLiteral("PortOpen=false"));
    QVERIFY(port.setPortOpen(true));
    port.device().clearOps();

    QVERIFY(!port.setPortOpen(false));
    QVERIFY(port.portOpen());
    QCOMPARE(port.device().ops(), QStringList());
    QVERIFY(port.setOutput("x"));
}

void TestRecordingCommPort::clearFailuresRestores()
{
    RecordingCommPort port;
    port.failOn(QStringLiteral("Settings"));
    QVERIFY(!port.setSettings(QStringLiteral("9600,N,8,1")));
    port.clearFailures();
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(port.setCommPort(1));
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.device().ops().value(0), QStringLiteral("open /dev/ttyS0 19200"));
}

void TestRecordingCommPort::forwardsEvents()
{
    RecordingCommPort port;
    QSignalSpy events(&port, &CommPort::OnComm);
    QVERIFY(port.setCommPort(2));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.setRThreshold(7));
    // Six bytes are one short of the threshold of 7 and stay buffered; the seventh raises the
    // event, and input() then returns them all.
    port.device().feed(QByteArray::fromHex("FA0602000002"));
    QCOMPARE(events.count(), 0);
    port.device().feed(QByteArray::fromHex("FA"));
    QCOMPARE(events.count(), 1);
    QCOMPARE(port.commEvent(), CommPort::EvReceive);
    QCOMPARE(port.input(), QByteArray::fromHex("FA0602000002FA"));

    // A lost device is reported through the same OnComm signal and closes the port with no call
    // from the owner.
    port.device().raiseLost();
    QCOMPARE(events.count(), 2);
    QCOMPARE(port.commEvent(), CommPort::EvDeviceLost);
    QVERIFY(!port.portOpen());
}

QTEST_GUILESS_MAIN(TestRecordingCommPort)
#include "tst_recordingcommport.moc"
