/*
 * Runs AddressChanger against a FakeInstrument and checks the requests on the wire, the result,
 * and the address the instrument ends with. A test builds the changer on a fake device, attaches
 * the instrument to the tap of the changer's line, sets up its signal spies and only then calls
 * start(). driveLine() moves the test's clock until the awaited signal has come, and result() is
 * read after that. No real port or real waiting is involved.
 */
#include "fakeinstrument.h"
#include "readings/transactiontracker.h"
#include "scan/addresschanger.h"
#include "scan/probeline.h"
#include "serial/tapdevice.h"
#include "testcrc.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString Port = QStringLiteral("/dev/ttyFAKE0");

QByteArray addressWrite(int from, int to)
{
    // Function 06 writes one register, here 0x0B00, with the new address in the low byte of the
    // value. From 7 to 12 that is 07 06 0B 00 00 0C and the checksum.
    return testcrc::framed(bytesOf({from, 0x06, 0x0B, 0x00, 0x00, to}));
}

QByteArray readAt(int address)
{
    // Asks for two registers from 0, the temperature and the humidity in the fake's reply.
    return testcrc::framed(bytesOf({address, 0x03, 0x00, 0x00, 0x00, 0x02}));
}

} // namespace

// Needed for these enums to be used as test data columns.
Q_DECLARE_METATYPE(FakeInstrument::Mode)
Q_DECLARE_METATYPE(FakeInstrument::Echo)
Q_DECLARE_METATYPE(AddressChangeResult::Outcome)
Q_DECLARE_METATYPE(AddressEcho)

class TestAddressChanger : public QObject
{
    Q_OBJECT

private slots:
    void change_data();
    void change();
    void cancelAfterTheWrite();
    void badNewAddressDoesNotStart();
};

void TestAddressChanger::change_data()
{
    QTest::addColumn<FakeInstrument::Mode>("mode");
    QTest::addColumn<int>("instrumentAddress");
    QTest::addColumn<FakeInstrument::Echo>("echo");
    QTest::addColumn<bool>("silentAfterWrite");
    QTest::addColumn<int>("given"); // 0: none
    QTest::addColumn<AddressChangeResult::Outcome>("outcome");
    QTest::addColumn<int>("present");
    QTest::addColumn<AddressEcho>("seen");
    QTest::addColumn<bool>("atNew");
    QTest::addColumn<int>("atOld"); // -1 not asked, 0 no, 1 yes
    QTest::addColumn<int>("endsAt");
    // The requests in order: A the address read, W the write, Rn a read at n.
    QTest::addColumn<QStringList>("requests");

    using Mode = FakeInstrument::Mode;
    using Echo = FakeInstrument::Echo;
    using Outcome = AddressChangeResult::Outcome;
    QTest::newRow("echo from the old address")
        << Mode::Good << 7 << Echo::FromOld << false << 0 << Outcome::Changed << 7
        << AddressEcho::FromOld << true << -1 << 12 << QStringList{"A", "R7", "W", "R12"};
    QTest::newRow("echo from the new address")
        << Mode::Good << 7 << Echo::FromNew << false << 0 << Outcome::Changed << 7
        << AddressEcho::FromNew << true << -1 << 12 << QStringList{"A", "R7", "W", "R12"};
    // A missing echo doesn't count as failure: the answer to the read at 12 decides.
    QTest::newRow("no echo, answers at the new address")
        << Mode::Good << 7 << Echo::None << false << 0 << Outcome::Changed << 7 << AddressEcho::None
        << true << -1 << 12 << QStringList{"A", "R7", "W", "R12"};
    // The instrument takes address 12 and then falls silent. Three reads at 12 go unanswered, then
    // one at 7, so the old address counts as asked and not answering.
    QTest::newRow("stops answering after the write")
        << Mode::Good << 7 << Echo::FromOld << true << 0 << Outcome::NotConfirmed << 7
        << AddressEcho::FromOld << false << 0 << 12
        << QStringList{"A", "R7", "W", "R12", "R12", "R12", "R7"};
    // The same requests as in the row above, but the last read at 7 is answered. That answer is
    // what tells a write without effect from an instrument lost.
    QTest::newRow("no echo, keeps the old address")
        << Mode::Good << 7 << Echo::Ignore << false << 0 << Outcome::NotConfirmed << 7
        << AddressEcho::None << false << 1 << 7
        << QStringList{"A", "R7", "W", "R12", "R12", "R12", "R7"};
    // After a refusal the reads at 12 are skipped and only the old address is asked.
    QTest::newRow("refuses the address")
        << Mode::Good << 7 << Echo::Refuse << false << 0 << Outcome::Refused << 7
        << AddressEcho::Refused << false << 1 << 7 << QStringList{"A", "R7", "W", "R7"};
    QTest::newRow("given address answers")
        << Mode::Good << 7 << Echo::FromOld << false << 7 << Outcome::Changed << 7
        << AddressEcho::FromOld << true << -1 << 12 << QStringList{"R7", "W", "R12"};
    // A given address is a first guess: when 3 stays silent, the address read finds 7, and the
    // write goes to 7.
    QTest::newRow("given address silent, the address read finds it")
        << Mode::Good << 7 << Echo::FromOld << false << 3 << Outcome::Changed << 7
        << AddressEcho::FromOld << true << -1 << 12 << QStringList{"R3", "A", "R7", "W", "R12"};
    QTest::newRow("nothing on the line")
        << Mode::Absent << 7 << Echo::FromOld << false << 0 << Outcome::NoInstrument << 0
        << AddressEcho::None << false << -1 << 7 << QStringList{"A"};
    // Knowing the address isn't enough. Without an answer to the read at 7 nothing is written, and
    // the present address is reported as 0.
    QTest::newRow("address read answered, read not")
        << Mode::AddressReadOnly << 7 << Echo::FromOld << false << 0 << Outcome::NoInstrument << 0
        << AddressEcho::None << false << -1 << 7 << QStringList{"A", "R7"};
    // The address is confirmed by a read at 12, and the change ends there without a write.
    QTest::newRow("already at the new address")
        << Mode::Good << 12 << Echo::FromOld << false << 0 << Outcome::SameAddress << 12
        << AddressEcho::None << false << -1 << 12 << QStringList{"A", "R12"};
}

// The requests on the wire, the write exactly as the stored program frames
// it, and what the result says is known.
void TestAddressChanger::change()
{
    QFETCH(FakeInstrument::Mode, mode);
    QFETCH(int, instrumentAddress);
    QFETCH(FakeInstrument::Echo, echo);
    QFETCH(bool, silentAfterWrite);
    QFETCH(int, given);
    QFETCH(AddressChangeResult::Outcome, outcome);
    QFETCH(int, present);
    QFETCH(AddressEcho, seen);
    QFETCH(bool, atNew);
    QFETCH(int, atOld);
    QFETCH(int, endsAt);
    QFETCH(QStringList, requests);

    // Declared before the changer because the function it hands out captures the clock by pointer;
    // it must be destroyed after the changer.
    TestClock clock;
    auto *device = new FakeSerialDevice;
    AddressChangeSettings settings;
    settings.device = Port;
    settings.baudRate = 9600;
    // With 0 the current address stays unset, and the requests then begin with the address read.
    if (given > 0)
        settings.currentAddress = given;
    settings.newAddress = 12;
    settings.settleMs = 0;
    AddressChanger changer(device, settings, clock.function());
    FakeInstrument instrument(9600, instrumentAddress, mode);
    instrument.echo = echo;
    instrument.silentAfterWrite = silentAfterWrite;
    // Attached before start(), so the first request is heard as well.
    instrument.attach(&changer.line().tap(), device);
    QSignalSpy finished(&changer, &AddressChanger::finished);
    QSignalSpy echoes(&changer, &AddressChanger::echoReceived);

    QVERIFY(changer.start());
    // driveLine() gives up after its step limit, so a change that never finishes fails here
    // instead of hanging.
    QVERIFY(driveLine(changer.line(), clock, [&finished] { return finished.count() > 0; }));
    QCOMPARE(finished.count(), 1);

    QStringList sent;
    for (const FakeInstrument::Heard &h : instrument.heard()) {
        QCOMPARE(h.baudRate, 9600);
        // The address read is compared as a whole frame, checksum included. Reads are compared
        // with readAt() in the same way, and a frame that fits nothing is listed in hex so that
        // the failure shows it.
        if (h.request == testcrc::bytes("FA 25 02 00 00 01 99 FE"))
            sent << QStringLiteral("A");
        else if (h.request.at(1) == 0x06)
            sent << QStringLiteral("W");
        else if (h.request == readAt(static_cast<quint8>(h.request.at(0))))
            sent << QStringLiteral("R%1").arg(static_cast<quint8>(h.request.at(0)));
        else
            sent << QString::fromLatin1(h.request.toHex(' '));
    }
    QCOMPARE(sent, requests);
    // W above is recognised by its function byte alone. Here the full frame is compared, addressed
    // to the instrument's present address, and a second write would fail as well.
    if (requests.contains(QStringLiteral("W")))
        QCOMPARE(instrument.writes(), QList<QByteArray>{addressWrite(present, 12)});

    const AddressChangeResult r = changer.result();
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(r.presentAddress, present);
    QCOMPARE(r.written, requests.contains(QStringLiteral("W")));
    QCOMPARE(r.echo, seen);
    // The signal comes once for each write, also when there was no echo or a refusal.
    QCOMPARE(echoes.count(), r.written ? 1 : 0);
    QCOMPARE(r.answersAtNew, atNew);
    // An empty value means the old address was never asked, which differs from asked and silent.
    QCOMPARE(r.answersAtOld.has_value(), atOld >= 0);
    if (atOld >= 0)
        QCOMPARE(*r.answersAtOld, atOld == 1);
    // The registers hold hundredths: 2345 reads as 23.45.
    if (outcome == AddressChangeResult::Outcome::Changed) {
        QCOMPARE(r.temperature, QStringLiteral("23.45"));
        QCOMPARE(r.humidity, QStringLiteral("56.78"));
    }
    // The instrument's own address can differ from what the result confirms: it is 12 in the row
    // where it goes silent after the write.
    QCOMPARE(instrument.address(), endsAt);
    // Holds for each row, so the port is closed after failures too.
    QCOMPARE(device->ops().constLast(), QStringLiteral("close"));
}

void TestAddressChanger::cancelAfterTheWrite()
{
    TestClock clock;
    auto *device = new FakeSerialDevice;
    AddressChangeSettings settings;
    settings.device = Port;
    settings.currentAddress = 7;
    settings.newAddress = 12;
    // A minute of settling keeps the change unfinished when the echo arrives, so the cancel falls
    // between the write and the read at 12.
    settings.settleMs = 60000;
    AddressChanger changer(device, settings, clock.function());
    // The settings leave the baud rate at its default, which has to be 9600 or the instrument
    // would not answer.
    FakeInstrument instrument(9600, 7, FakeInstrument::Mode::Good);
    instrument.attach(&changer.line().tap(), device);
    QSignalSpy finished(&changer, &AddressChanger::finished);
    QSignalSpy echoes(&changer, &AddressChanger::echoReceived);
    QVERIFY(changer.start());
    QVERIFY(driveLine(changer.line(), clock, [&echoes] { return echoes.count() > 0; }));
    changer.cancel();
    // No events are processed after cancel(), so the signal has to be emitted within the call.
    QCOMPARE(finished.count(), 1);
    const AddressChangeResult r = changer.result();
    QCOMPARE(r.outcome, AddressChangeResult::Outcome::Cancelled);
    // A cancel can't take the write back: the instrument already answers at 12, and the result has
    // to say so.
    QVERIFY(r.written);
    QCOMPARE(r.echo, AddressEcho::FromOld);
    QCOMPARE(device->ops().constLast(), QStringLiteral("close"));
}

void TestAddressChanger::badNewAddressDoesNotStart()
{
    // 0 is the Modbus broadcast address, 248 is the first above the range of 1 to 247, and 250 is
    // 0xFA, where the address read is sent.
    for (const int bad : {0, 248, 250}) {
        auto *device = new FakeSerialDevice;
        AddressChangeSettings settings;
        settings.device = Port;
        settings.newAddress = bad;
        AddressChanger changer(device, settings);
        QSignalSpy finished(&changer, &AddressChanger::finished);
        QVERIFY(!changer.start());
        QVERIFY2(changer.openError().contains(QString::number(bad)),
                 qPrintable(changer.openError()));
        // The address is refused before the port is opened, and as nothing started, no finished
        // signal follows.
        QVERIFY(device->ops().isEmpty());
        QCOMPARE(finished.count(), 0);
    }
}

QTEST_GUILESS_MAIN(TestAddressChanger)
#include "tst_addresschanger.moc"
