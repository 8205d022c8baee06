/*
 * Checks a serial device that wraps another one, forwards calls to it and reports what succeeded
 * by signals, some with microsecond stamps. Three tests use a local nowUs as the clock, read
 * through a lambda, so stamps can be compared exactly. The fake underneath is driven directly,
 * while TapLog gathers the tap's signals in a single list and so shows their order. The tap owns
 * the fake, so the raw fake pointer is good just as long as the tap lives.
 */
#include "serial/tapdevice.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A fake whose calls take time on the injected clock, to show when the tap
// takes its stamps.
class SlowFake : public FakeSerialDevice
{
public:
    explicit SlowFake(qint64 &nowUs) : m_nowUs(nowUs) {}

    bool write(const QByteArray &bytes) override
    {
        // Moving the clock before the base call makes a late stamp visible: a write begun at 10000
        // would read 10700 if stamped afterwards.
        m_nowUs += 700;
        return FakeSerialDevice::write(bytes);
    }

private:
    // A reference, since the tap's clock lambda must see the same variable move; the variable has
    // to outlive the fake.
    qint64 &m_nowUs;
};

// What the tap told, in order, as text.
class TapLog
{
public:
    // The lambdas capture this and are tied to no context object, so the log must stay in place
    // and the tap must not signal once it is gone.
    explicit TapLog(TapDevice &tap)
    {
        QObject::connect(
            &tap, &TapDevice::opened, [this](const QString &name, int rate, qint64 at) {
                lines << QStringLiteral("opened %1 %2 @%3").arg(name).arg(rate).arg(at);
            });
        QObject::connect(&tap, &TapDevice::baudRateChanged,
                         [this](int rate) { lines << QStringLiteral("baud %1").arg(rate); });
        QObject::connect(&tap, &TapDevice::written, [this](const QByteArray &bytes, qint64 at) {
            lines
                << QStringLiteral("written %1 @%2").arg(QString::fromLatin1(bytes.toHex())).arg(at);
        });
        QObject::connect(&tap, &TapDevice::received, [this](const QByteArray &bytes, qint64 at) {
            lines << QStringLiteral("received %1 @%2")
                         .arg(QString::fromLatin1(bytes.toHex()))
                         .arg(at);
        });
        QObject::connect(&tap, &TapDevice::closed,
                         [this](qint64 at) { lines << QStringLiteral("closed @%1").arg(at); });
        QObject::connect(&tap, &SerialDevice::lost,
                         [this](const QString &reason) { lines << "lost " + reason; });
        QObject::connect(&tap, &SerialDevice::lineError,
                         [this](const QString &reason) { lines << "line error " + reason; });
        QObject::connect(&tap, &SerialDevice::readyRead, [this] { lines << "readyRead"; });
    }
    QStringList lines;
};

} // namespace

class TestTapDevice : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatPassesThrough();
    void refusedCallsAreNotReported();
    void closeAndLossReportClosed();
    void ownsTheInnerDevice();
    void defaultClockIsMonotonic();
};

void TestTapDevice::reportsWhatPassesThrough()
{
    qint64 nowUs = 5000;
    auto *fake = new SlowFake(nowUs);
    TapDevice tap(fake, [&nowUs] { return nowUs; });
    TapLog log(tap);

    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));
    QVERIFY(tap.isOpen());
    QCOMPARE(tap.deviceName(), QStringLiteral("/dev/ttyFAKE"));
    QCOMPARE(tap.baudRate(), 9600);

    nowUs = 10000;
    const QByteArray request = QByteArray::fromHex("010300000002C40B");
    QVERIFY(tap.write(request));
    // Stamped before the device's own 700 us.
    QCOMPARE(tap.lastWriteUs(), qint64(10000));
    QCOMPARE(tap.writes(), qint64(1));

    nowUs = 25000;
    // Each feed raises its own readyRead, but the 5 and 4 bytes are fetched by one readAll() and
    // so make one received line of 9, stamped with the time of the read, 26000, not of the
    // arrival.
    fake->feed(QByteArray::fromHex("0103040929"));
    fake->feed(QByteArray::fromHex("17702673"));
    nowUs = 26000;
    QCOMPARE(tap.readAll(), QByteArray::fromHex("010304092917702673"));
    QCOMPARE(tap.lastReadUs(), qint64(26000));
    // Nothing to read is not a chunk.
    QVERIFY(tap.readAll().isEmpty());

    // Both calls go down to the device, which lists "baud 19200" twice; the tap signals just the
    // first.
    QVERIFY(tap.setBaudRate(19200));
    // The same rate again is no change.
    QVERIFY(tap.setBaudRate(19200));
    QCOMPARE(tap.baudRate(), 19200);
    tap.clearInput();
    tap.clearOutput();
    fake->raiseLineError(QStringLiteral("parity"));

    QCOMPARE(log.lines,
             (QStringList{"opened /dev/ttyFAKE 9600 @5000", "written 010300000002c40b @10000",
                          "readyRead", "readyRead", "received 010304092917702673 @26000",
                          "baud 19200", "line error parity"}));
    // The device below got every call, and the bytes.
    QCOMPARE(fake->ops(), (QStringList{"open /dev/ttyFAKE 9600", "write 01 03 00 00 00 02 C4 0B",
                                       "baud 19200", "baud 19200", "clearInput", "clearOutput"}));
    QCOMPARE(fake->written(), request);
    QCOMPARE(fake->baudRate(), 19200);
}

// A call counts once the inner device has accepted it. The stamp is taken before the write, so a
// refused write must be kept out of lastWriteUs(), writes() and the signal alike.
void TestTapDevice::refusedCallsAreNotReported()
{
    qint64 nowUs = 100;
    auto *fake = new FakeSerialDevice;
    TapDevice tap(fake, [&nowUs] { return nowUs; });
    TapLog log(tap);

    // Not open yet: the write fails.
    QVERIFY(!tap.write(QByteArray::fromHex("0103")));
    fake->setOpenFails(true);
    QVERIFY(!tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));
    QVERIFY(tap.deviceName().isEmpty());
    fake->setOpenFails(false);
    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));

    nowUs = 200;
    fake->setWriteFails(true);
    QVERIFY(!tap.write(QByteArray::fromHex("010300000002C40B")));
    fake->refuseBaudRate(4800);
    QVERIFY(!tap.setBaudRate(4800));
    QCOMPARE(tap.baudRate(), 9600);
    // Closing a closed device says nothing.
    tap.close();
    tap.close();

    // Seven calls on the tap leave two lines: the open that worked, at 100, and the first close,
    // at 200.
    QCOMPARE(log.lines, (QStringList{"opened /dev/ttyFAKE 9600 @100", "closed @200"}));
    QCOMPARE(tap.writes(), qint64(0));
    QCOMPARE(tap.lastWriteUs(), qint64(0));
    QVERIFY(fake->written().isEmpty());
}

void TestTapDevice::closeAndLossReportClosed()
{
    qint64 nowUs = 1000;
    auto *fake = new FakeSerialDevice;
    TapDevice tap(fake, [&nowUs] { return nowUs; });
    TapLog log(tap);

    QVERIFY(tap.open(QStringLiteral("/dev/ttyA"), 9600));
    nowUs = 2000;
    tap.close();
    QVERIFY(!tap.isOpen());
    nowUs = 3000;
    QVERIFY(tap.open(QStringLiteral("/dev/ttyB"), 19200));
    nowUs = 4000;
    fake->raiseLost(QStringLiteral("unplugged"));
    QVERIFY(!tap.isOpen());

    // Closed comes first, so a listener sees the port closed before it hears why.
    QCOMPARE(log.lines,
             (QStringList{"opened /dev/ttyA 9600 @1000", "closed @2000",
                          "opened /dev/ttyB 19200 @3000", "closed @4000", "lost unplugged"}));
}

void TestTapDevice::ownsTheInnerDevice()
{
    // QPointer turns null when its object is deleted, so the check after the inner scope shows
    // that the tap's end deleted the fake, its Qt child.
    QPointer<FakeSerialDevice> fake = new FakeSerialDevice;
    {
        TapDevice tap(fake);
        QCOMPARE(fake->parent(), &tap);
    }
    QVERIFY(fake.isNull());
}

// With no clock passed in, now() must use the same time base as monotonicUs(), so a reading taken
// between two others has to lie between them.
void TestTapDevice::defaultClockIsMonotonic()
{
    TapDevice tap(new FakeSerialDevice);
    const qint64 before = monotonicUs();
    const qint64 now = tap.now();
    const qint64 after = monotonicUs();
    QVERIFY(before <= now && now <= after);
    QVERIFY(tap.open(QStringLiteral("/dev/ttyFAKE"), 9600));
    QSignalSpy written(&tap, &TapDevice::written);
    QVERIFY(tap.write(QByteArray("x")));
    QCOMPARE(written.size(), 1);
    // at(0) is the first signal and at(1) its stamp; the write came after the last reading, so the
    // stamp cannot be smaller.
    QVERIFY(written.at(0).at(1).toLongLong() >= after);
}

QTEST_GUILESS_MAIN(TestTapDevice)
#include "tst_tapdevice.moc"
