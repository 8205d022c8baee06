/*
 * Runs DeviceScanner against a simulated instrument on a fake serial device and checks what it
 * sends, when, and what it reports. A test builds a Bench, which wires the scanner, the test clock
 * and the instrument together, then starts the scan and lets driveLine advance it until a
 * condition holds. Requests are read back from the instrument's heard() list, timing from the
 * recorded transactions, and estimates from the progress reports. Expected frames, rates and
 * durations come from the small helpers at the top, so the scanner is compared with values worked
 * out separately. Anything that shapes a scan has to be set on the Bench before start().
 */
#include "fakeinstrument.h"
#include "readings/transactiontracker.h"
#include "scan/devicescanner.h"
#include "scan/probeline.h"
#include "serial/tapdevice.h"
#include "testcrc.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// portThatDoesNotOpen marks this same name as busy, so the settings and the fake device have to
// agree on it.
const QString Port = QStringLiteral("/dev/ttyFAKE0");
// The rates other than the start rate follow it in this order, so reordering the list changes the
// expected sweep in every silent-line row.
const QList<int> WindowOrder{4800, 9600, 14400, 19200};

// Worked out here from 8N1 and the frame sizes, not with the code's helpers:
// ten bits a byte, the 8-byte request and the reply, rounded up to whole µs.
qint64 expectedTryUs(int requestBytes, int replyBytes, int baudRate, int allowanceMs)
{
    // Adding baudRate - 1 before the integer division rounds up: 8 bytes at 9600 baud are
    // 80,000,000 / 9600 = 8333.3, giving 8334 µs. The cast comes first so that the product is
    // formed in 64 bits.
    const auto wire = [baudRate](int bytes) {
        return (qint64(bytes) * 10 * 1000000 + baudRate - 1) / baudRate;
    };
    // Each direction is rounded up by itself. At 9600 baud 8 and 7 bytes give 8334 + 7292 = 15626
    // µs, while 15 bytes rounded once would give 15625 and miss an exact comparison.
    return wire(requestBytes) + wire(replyBytes) + qint64(allowanceMs) * 1000;
}

QByteArray addressRead()
{
    // All eight bytes are written out here, whereas readAt passes six to testcrc::framed. The
    // deadline check counts eight request bytes for both.
    return testcrc::bytes("FA 25 02 00 00 01 99 FE");
}

QByteArray readAt(int address)
{
    // In Modbus RTU terms this is function 03, two registers starting at register 0. Tests compare
    // whole frames, so the address is the only part that differs between two reads.
    return testcrc::framed(bytesOf({address, 0x03, 0x00, 0x00, 0x00, 0x02}));
}

QList<int> ratesFrom(int first)
{
    // Moves the start rate to the front and keeps the rest in order: 9600 gives 9600, 4800, 14400,
    // 19200. A start rate missing from WindowOrder would make the list five long.
    QList<int> rates{first};
    for (const int rate : WindowOrder)
        if (rate != first)
            rates << rate;
    return rates;
}

QString hitKey(const ScanHit &hit)
{
    // Flattens a hit into one string, so a failed comparison shows every field at once. Values
    // that are absent leave empty fields, as in "9600,7,,,address_read". The three texts go in
    // through a single arg call, so a percent sign in one of them cannot be taken for a
    // placeholder.
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(hit.baudRate)
        .arg(hit.address)
        .arg(readings::valueText(hit.reading, readings::Quantity::Temperature),
             readings::valueText(hit.reading, readings::Quantity::Humidity),
             foundByWord(hit.foundBy));
}

QString faultKey(const ScanFault &fault)
{
    // There is no comma between %4 and %5 because the unconfirmed part brings its own. Other
    // faults therefore have four fields, "9600,7,measurement_read,bad_crc", and unconfirmed ones
    // five, "9600,7,address_read,unconfirmed,no_reply".
    return QStringLiteral("%1,%2,%3,%4%5")
        .arg(fault.baudRate)
        .arg(fault.address)
        .arg(foundByWord(fault.askedBy))
        .arg(fault.kind == ScanFault::Kind::Unconfirmed ? QStringLiteral("unconfirmed,")
                                                        : QString())
        .arg(readings::statusWord(fault.status, fault.exceptionCode));
}

// A scanner on a fake device with the test's clock, the instrument listening
// on its tap and every transaction and progress report kept.
struct Bench
{
    // Members are initialised in the order they are declared, not as listed here, so the clock and
    // the device must stay declared ahead of the scanner that takes them. The lambdas below hold
    // this, so a Bench has to stay where it was built.
    Bench(ScanSettings settings, FakeInstrument::Mode mode, int baudRate, int address)
        : device(new FakeSerialDevice), scanner(device, std::move(settings), clock.function()),
          instrument(baudRate, address, mode)
    {
        // Attached before start() can be called, so that even the first address read is heard and
        // counted.
        instrument.attach(&scanner.tap(), device);
        QObject::connect(&scanner.tracker(), &readings::TransactionTracker::transactionClosed,
                         [this](const readings::Transaction &t) { transactions.push_back(t); });
        QObject::connect(&scanner, &DeviceScanner::progress,
                         [this](const ScanProgress &p) { progress.push_back(p); });
    }

    bool run()
    {
        // The spy exists before start(), so a finish signalled early is still counted.
        QSignalSpy finished(&scanner, &DeviceScanner::finished);
        if (!scanner.start())
            return false;
        // True only if the scan ended and signalled it exactly once; a second finished signal
        // makes the run fail.
        return driveLine(scanner.line(), clock, [&finished] { return finished.count() > 0; }) &&
               finished.count() == 1;
    }

    QStringList hits() const
    {
        // Keys keep the scanner's own order, so comparing them also checks the order of the finds.
        QStringList keys;
        for (const ScanHit &hit : scanner.hits())
            keys << hitKey(hit);
        return keys;
    }
    QStringList faults() const
    {
        QStringList keys;
        for (const ScanFault &fault : scanner.faults())
            keys << faultKey(fault);
        return keys;
    }
    // The rates at which the reads of the first address went out, in order:
    // the rates swept.
    QList<int> sweptRates(int firstAddress) const
    {
        // A read of the first address stands for the sweep of its rate. The tests pass 1 while the
        // instrument sits at 7, so a confirming read of 7 cannot add a rate that was not swept.
        QList<int> rates;
        for (const FakeInstrument::Heard &h : instrument.heard())
            if (h.request == readAt(firstAddress))
                rates << h.baudRate;
        return rates;
    }

    // Declared first because the scanner is built with this clock's function.
    TestClock clock;
    FakeSerialDevice *device; // owned by the scanner
    DeviceScanner scanner;
    FakeInstrument instrument;
    std::vector<readings::Transaction> transactions;
    std::vector<ScanProgress> progress;
};

ScanSettings settingsFor(int startBaud, int lastAddress = 35, int allowanceMs = 50)
{
    // The table rows and their try counts, such as 4 + 4 * 35, rest on the default last address of
    // 35.
    ScanSettings s;
    s.device = Port;
    s.startBaudRate = startBaud;
    s.lastAddress = lastAddress;
    s.allowanceMs = allowanceMs;
    return s;
}

} // namespace

// Lets the enum travel through QTest::addColumn and QFETCH, which store values as QVariant. The
// macro has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(FakeInstrument::Mode)

class TestDeviceScanner : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, and a slot with the _data suffix supplies the rows
    // for the one it is named after.
    void silentLineOrderAndDeadlines_data();
    void silentLineOrderAndDeadlines();
    void whatIsFound_data();
    void whatIsFound();
    void cancelClosesThePort();
    void portThatDoesNotOpen();
    void lostPortEndsTheScan();
    void refusedRateIsLeftOut();
    void onlyTheStartRate_data();
    void onlyTheStartRate();
};

void TestDeviceScanner::silentLineOrderAndDeadlines_data()
{
    QTest::addColumn<int>("startBaud");
    QTest::addColumn<int>("lastAddress");
    QTest::addColumn<int>("allowanceMs");
    // An upper limit on the simulated time of the whole scan, in µs: 12 s for the short range and
    // 75 s for the long one.
    QTest::addColumn<qint64>("budgetUs");

    // There are 4 address reads and 4 * 35 reads, 144 tries. At 50 ms each the allowances take 7.2
    // s and the wire times about 2.65 s, which fits in the 12 s.
    QTest::newRow("1-35 from 9600") << 9600 << 35 << 50 << qint64(12000000);
    QTest::newRow("1-35 from 19200") << 19200 << 35 << 50 << qint64(12000000);
    QTest::newRow("1-35 from 4800, 10 ms") << 4800 << 35 << 10 << qint64(12000000);
    QTest::newRow("1-247 from 9600") << 9600 << 247 << 50 << qint64(75000000);
}

// With nothing on the line: the address read at each rate, the start rate
// first, then every address at each rate in the same order; each try closes
// at its own deadline (both wire times at its rate plus the allowance) and
// the next goes out only then. The whole is within its budget: 9.85 s for
// 1-35 and 67.9 s for 1-247 at the 50 ms allowance.
void TestDeviceScanner::silentLineOrderAndDeadlines()
{
    QFETCH(int, startBaud);
    QFETCH(int, lastAddress);
    QFETCH(int, allowanceMs);
    QFETCH(qint64, budgetUs);

    // The absent instrument answers nothing but still records requests, and that record is what
    // the order is checked against.
    Bench bench(settingsFor(startBaud, lastAddress, allowanceMs), FakeInstrument::Mode::Absent,
                9600, 7);
    const qint64 startUs = bench.clock.nowUs;
    QVERIFY(bench.run());
    QCOMPARE(int(bench.scanner.outcome()), int(DeviceScanner::Outcome::Done));

    const QList<int> rates = ratesFrom(startBaud);
    QList<FakeInstrument::Heard> expected;
    // The address reads for all rates come before any sweep, so with 35 addresses the list holds 4
    // + 4 * 35 = 144 entries.
    for (const int rate : rates)
        expected.append({rate, addressRead()});
    for (const int rate : rates)
        for (int address = 1; address <= lastAddress; ++address)
            expected.append({rate, readAt(address)});
    const QList<FakeInstrument::Heard> &heard = bench.instrument.heard();
    // A failed QCOMPARE leaves the function, so the loop below cannot index past the end of the
    // shorter list.
    QCOMPARE(heard.size(), expected.size());
    for (int i = 0; i < heard.size(); ++i) {
        QCOMPARE(heard.at(i).baudRate, expected.at(i).baudRate);
        // Compared as hex so that a mismatch prints readable bytes.
        QCOMPARE(heard.at(i).request.toHex(' '), expected.at(i).request.toHex(' '));
    }

    QCOMPARE(bench.transactions.size(), size_t(expected.size()));
    qint64 silentUs = 0;
    for (size_t i = 0; i < bench.transactions.size(); ++i) {
        const readings::Transaction &t = bench.transactions[i];
        QCOMPARE(t.status, readings::TransactionStatus::NoReply);
        // The reply to a read has 9 bytes: address, function, byte count, four data bytes for two
        // registers, and two of CRC. The address read is timed for 7.
        const int replyBytes = t.request == addressRead() ? 7 : 9;
        const qint64 tryUs = expectedTryUs(8, replyBytes, t.baudRate, allowanceMs);
        // At 9600 baud and 50 ms a read gets 8334 + 9375 + 50000 = 67709 µs, and an address read
        // 65626 µs.
        QCOMPARE(t.deadlineUs - t.writtenUs, tryUs);
        QCOMPARE(t.closedUs, t.deadlineUs);
        if (i > 0)
            QVERIFY(t.writtenUs >= bench.transactions[i - 1].deadlineUs);
        silentUs += tryUs;
    }
    // The scanner's own forecast must match the sum of the separately computed tries to the
    // microsecond.
    QCOMPARE(scan::silentScanUs(rates, 1, lastAddress, allowanceMs), silentUs);
    // Only the settling after each of the seven rate changes comes on top.
    const qint64 elapsedUs = bench.transactions.back().closedUs - startUs;
    // Three changes lie between the four address reads, one leads back to the start rate, and
    // three more lie within the sweep. That makes seven, and their settling together must stay
    // below 56 ms.
    QVERIFY2(elapsedUs >= silentUs && elapsedUs < silentUs + 7 * 8000,
             qPrintable(QString::number(elapsedUs)));
    QVERIFY2(elapsedUs < budgetUs, qPrintable(QString::number(elapsedUs)));
    qInfo("addresses 1-%d from %d baud, %d ms allowance: %.3f s with nothing on the line",
          lastAddress, startBaud, allowanceMs, double(elapsedUs) / 1e6);

    // The first report foresees the whole silent scan, the last says it is done.
    QVERIFY(!bench.progress.empty());
    const ScanProgress &first = bench.progress.front();
    QCOMPARE(first.baudRate, startBaud);
    // Address 0 stands for the address read, which is not aimed at a particular address.
    QCOMPARE(first.address, 0);
    QCOMPARE(first.triesDone, 0);
    QCOMPARE(first.triesTotal, int(expected.size()));
    // The forecast is rounded up to whole milliseconds, so even 1 µs left would count as 1 ms.
    QCOMPARE(first.remainingMs, (silentUs + 999) / 1000);
    const ScanProgress &last = bench.progress.back();
    QCOMPARE(last.triesDone, int(expected.size()));
    QCOMPARE(last.triesTotal, int(expected.size()));
    QCOMPARE(last.remainingMs, qint64(0));
    // Without an answer there is no confirming try to add, so the estimate may stand still or fall
    // but not rise.
    for (size_t i = 1; i < bench.progress.size(); ++i)
        QVERIFY(bench.progress[i].remainingMs <= bench.progress[i - 1].remainingMs);
    QVERIFY(bench.scanner.hits().empty());
    QVERIFY(bench.scanner.faults().empty());
    QCOMPARE(bench.device->ops().constLast(), QStringLiteral("close"));
}

void TestDeviceScanner::whatIsFound_data()
{
    QTest::addColumn<FakeInstrument::Mode>("mode");
    QTest::addColumn<int>("startBaud");
    QTest::addColumn<QStringList>("hits");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QList<int>>("swept");
    // The expected total of transactions: address reads, confirming reads and swept addresses,
    // written as a sum in each row.
    QTest::addColumn<int>("tries");
    // FF FF in both registers, as an instrument whose sensor is unplugged sends;
    // it is found, with no values.
    QTest::addColumn<bool>("sensorOut");

    using Mode = FakeInstrument::Mode;
    const QList<int> all{9600, 4800, 14400, 19200};
    QTest::newRow("nothing on the line")
        << Mode::Absent << 9600 << QStringList() << QStringList() << all << 4 + 4 * 35 << false;
    // All four address reads go out even though 9600 answers the first. One confirming read
    // follows, and 9600 is then left out of the sweep: 4 + 1 + 3 * 35 = 110 tries.
    QTest::newRow("9600/7 says its address")
        << Mode::Good << 9600 << QStringList{"9600,7,23.45,56.78,address_read"} << QStringList()
        << QList<int>{4800, 14400, 19200} << 4 + 1 + 3 * 35 << false;
    QTest::newRow("9600/7 from 19200")
        << Mode::Good << 19200 << QStringList{"9600,7,23.45,56.78,address_read"} << QStringList()
        << QList<int>{19200, 4800, 14400} << 4 + 1 + 3 * 35 << false;
    // A find made during the sweep does not shorten it: the rest of the 35 addresses at 9600 are
    // still read, and the confirming read makes 145 tries.
    QTest::newRow("9600/7 found by a read")
        << Mode::NoAddressRead << 4800 << QStringList{"9600,7,23.45,56.78,measurement_read"}
        << QStringList() << QList<int>{4800, 9600, 14400, 19200} << 4 + 4 * 35 + 1 << false;
    // An exception is listed as a fault without a confirming read, so the count stays at 144. The
    // failed address read yields no address and is listed under 0.
    QTest::newRow("exceptions only")
        << Mode::Exceptions << 9600 << QStringList()
        << QStringList{"9600,0,address_read,exception_02", "9600,7,measurement_read,exception_02"}
        << all << 4 + 4 * 35 << false;
    QTest::newRow("bad CRC") << Mode::BadCrc << 9600 << QStringList()
                             << QStringList{"9600,0,address_read,bad_crc",
                                            "9600,7,measurement_read,bad_crc"}
                             << all << 4 + 4 * 35 << false;
    // The address read named address 7, so the fault carries it. As nothing was confirmed, 9600 is
    // still swept: 4 + 1 + 4 * 35 = 145.
    QTest::newRow("address read, then no read")
        << Mode::AddressReadOnly << 9600 << QStringList()
        << QStringList{"9600,7,address_read,unconfirmed,no_reply"} << all << 4 + 1 + 4 * 35
        << false;
    // The single answer goes to the sweep's read of 7; the confirming read after it gets none and
    // accounts for the extra try.
    QTest::newRow("one read, then no second")
        << Mode::AnswersOnce << 9600 << QStringList()
        << QStringList{"9600,7,measurement_read,unconfirmed,no_reply"} << all << 4 + 4 * 35 + 1
        << false;
    QTest::newRow("sensor unplugged says its address")
        << Mode::Good << 9600 << QStringList{"9600,7,,,address_read"} << QStringList()
        << QList<int>{4800, 14400, 19200} << 4 + 1 + 3 * 35 << true;
    QTest::newRow("sensor unplugged found by a read")
        << Mode::NoAddressRead << 4800 << QStringList{"9600,7,,,measurement_read"} << QStringList()
        << QList<int>{4800, 9600, 14400, 19200} << 4 + 4 * 35 + 1 << true;
}

// What is listed as found and what as a fault, which rates are swept, and
// that every find rests on a sound read at its own rate and address right
// after the answer that drew it.
void TestDeviceScanner::whatIsFound()
{
    QFETCH(FakeInstrument::Mode, mode);
    QFETCH(int, startBaud);
    QFETCH(QStringList, hits);
    QFETCH(QStringList, faults);
    QFETCH(QList<int>, swept);
    QFETCH(int, tries);
    QFETCH(bool, sensorOut);

    Bench bench(settingsFor(startBaud), mode, 9600, 7);
    if (sensorOut) {
        bench.instrument.temperature = 0xFFFF;
        bench.instrument.humidity = 0xFFFF;
    }
    // A sound read: FF FF still shows an instrument there.
    const readings::TransactionStatus sound =
        sensorOut ? readings::TransactionStatus::Invalid : readings::TransactionStatus::Ok;
    // Both spies are set up before the run, since finds and faults are signalled while it is under
    // way.
    QSignalSpy found(&bench.scanner, &DeviceScanner::deviceFound);
    QSignalSpy faulty(&bench.scanner, &DeviceScanner::faultFound);
    QVERIFY(bench.run());

    QCOMPARE(bench.hits(), hits);
    QCOMPARE(bench.faults(), faults);
    QCOMPARE(found.count(), hits.size());
    QCOMPARE(faulty.count(), faults.size());
    QCOMPARE(bench.sweptRates(1), swept);
    QCOMPARE(int(bench.transactions.size()), tries);
    // The forecast total has to be corrected during the scan, down when a rate is dropped and up
    // when a confirming read is added, until it equals what was sent.
    QCOMPARE(bench.progress.back().triesTotal, tries);
    // Each first answer is followed by exactly one try reported as confirming it.
    const auto confirmations = std::count_if(bench.progress.begin(), bench.progress.end(),
                                             [](const ScanProgress &p) { return p.confirming; });
    // A find and an unconfirmed fault each took one confirming read, while other faults took none.
    // The "exceptions only" row therefore expects 0 and "one read, then no second" expects 1.
    QCOMPARE(int(confirmations), hits.size() + faults.filter(QStringLiteral("unconfirmed")).size());

    for (const ScanHit &hit : bench.scanner.hits()) {
        const QByteArray drawing =
            hit.foundBy == FoundBy::AddressRead ? addressRead() : readAt(hit.address);
        bool confirmed = false;
        // Looks at neighbouring pairs. Writing i + 1 < size() avoids the unsigned wrap that size()
        // - 1 would have on an empty list.
        for (size_t i = 0; i + 1 < bench.transactions.size(); ++i) {
            const readings::Transaction &first = bench.transactions[i];
            const readings::Transaction &second = bench.transactions[i + 1];
            // The address read closes as Ok even with the sensor out; only the measurement read
            // turns Invalid on FF FF.
            const readings::TransactionStatus drawn =
                hit.foundBy == FoundBy::AddressRead ? readings::TransactionStatus::Ok : sound;
            if (first.request == drawing && first.status == drawn &&
                first.baudRate == hit.baudRate) {
                QCOMPARE(second.request.toHex(' '), readAt(hit.address).toHex(' '));
                QCOMPARE(second.baudRate, hit.baudRate);
                QCOMPARE(second.status, sound);
                confirmed = true;
                // Stopping at the first match matters for a find by a read. The confirming read
                // looks the same as the one that drew it, and would otherwise be paired with the
                // read of the next address.
                break;
            }
        }
        QVERIFY(confirmed);
    }
}

void TestDeviceScanner::cancelClosesThePort()
{
    Bench bench(settingsFor(9600), FakeInstrument::Mode::Absent, 9600, 7);
    QSignalSpy finished(&bench.scanner, &DeviceScanner::finished);
    QVERIFY(bench.scanner.start());
    // Four of the five transactions are address reads, so the cancel arrives after the sweep has
    // begun.
    QVERIFY(driveLine(bench.scanner.line(), bench.clock,
                      [&bench] { return bench.transactions.size() >= 5; }));
    bench.scanner.cancel();
    // No events are processed in between, so finished has to be signalled from within cancel()
    // itself.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(bench.scanner.outcome()), int(DeviceScanner::Outcome::Cancelled));
    QCOMPARE(bench.device->ops().constLast(), QStringLiteral("close"));
    // Counted after the cancel, so a request already out at that moment is included. The condition
    // passed to driveLine below stays false, so the call ends by its limit and its result is of no
    // interest.
    const int heard = int(bench.instrument.heard().size());
    // Nothing more goes out, however long the clock runs.
    driveLine(
        bench.scanner.line(), bench.clock, [] { return false; }, 200);
    QCOMPARE(int(bench.instrument.heard().size()), heard);
    // Cancelling a scan that has already ended must not signal finished again.
    bench.scanner.cancel();
    QCOMPARE(finished.count(), 1);
}

void TestDeviceScanner::portThatDoesNotOpen()
{
    // The instrument would answer here, but the empty heard() list at the end shows that it was
    // not asked.
    Bench bench(settingsFor(9600), FakeInstrument::Mode::Good, 9600, 7);
    bench.device->setNameState(Port, FakeSerialDevice::NameState::Busy);
    QSignalSpy finished(&bench.scanner, &DeviceScanner::finished);
    QVERIFY(!bench.scanner.start());
    QCOMPARE(int(bench.scanner.outcome()), int(DeviceScanner::Outcome::PortFailed));
    // Gives a queued signal the chance to arrive, so the zero below also rules out a late
    // finished. A failed open is told by start() and outcome() alone.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(bench.instrument.heard().isEmpty());
}

void TestDeviceScanner::lostPortEndsTheScan()
{
    Bench bench(settingsFor(9600), FakeInstrument::Mode::Absent, 9600, 7);
    QSignalSpy finished(&bench.scanner, &DeviceScanner::finished);
    QVERIFY(bench.scanner.start());
    // Waits until a request is awaiting its reply, so the loss strikes in the middle of a try.
    QVERIFY(driveLine(bench.scanner.line(), bench.clock,
                      [&bench] { return bench.scanner.tracker().isOpen(); }));
    bench.device->raiseLost(QStringLiteral("unplugged"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(bench.scanner.outcome()), int(DeviceScanner::Outcome::PortLost));
    QVERIFY2(bench.scanner.error().contains(QStringLiteral("unplugged")),
             qPrintable(bench.scanner.error()));
    // The try that was open is still closed and reported, with its own status instead of NoReply.
    QCOMPARE(bench.transactions.back().status, readings::TransactionStatus::PortClosed);
}

void TestDeviceScanner::refusedRateIsLeftOut()
{
    Bench bench(settingsFor(9600), FakeInstrument::Mode::Absent, 9600, 7);
    bench.device->refuseBaudRate(14400);
    QVERIFY(bench.run());
    QCOMPARE(bench.scanner.refusedBaudRates(), QList<int>{14400});
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments;
    // the one-element list above does not need them.
    QCOMPARE(bench.sweptRates(1), (QList<int>{9600, 4800, 19200}));
    for (const FakeInstrument::Heard &h : bench.instrument.heard())
        QVERIFY(h.baudRate != 14400);
    // The refused rate costs neither an address read nor a sweep, leaving 3 + 3 * 35 = 108 tries,
    // and the forecast must drop to the same number.
    QCOMPARE(int(bench.transactions.size()), 3 + 3 * 35);
    QCOMPARE(bench.progress.back().triesTotal, 3 + 3 * 35);
}

void TestDeviceScanner::onlyTheStartRate_data()
{
    QTest::addColumn<int>("instrumentBaud");
    QTest::addColumn<QStringList>("hits");

    QTest::newRow("at the rate given") << 19200 << QStringList{"19200,7,23.45,56.78,address_read"};
    // The instrument is at 9600 while the scan stays at 19200, so it is not found and the sweep
    // runs to its end.
    QTest::newRow("at another rate") << 9600 << QStringList();
}

// A line whose rate is set elsewhere, as behind a gateway: the address read
// and the sweep at the start rate only, and the rate never changed.
void TestDeviceScanner::onlyTheStartRate()
{
    QFETCH(int, instrumentBaud);
    QFETCH(QStringList, hits);

    ScanSettings settings = settingsFor(19200);
    settings.onlyStartRate = true;
    Bench bench(settings, FakeInstrument::Mode::Good, instrumentBaud, 7);
    QVERIFY(bench.run());
    QCOMPARE(int(bench.scanner.outcome()), int(DeviceScanner::Outcome::Done));
    QCOMPARE(bench.scanner.baudRates(), QList<int>{19200});
    QCOMPARE(bench.hits(), hits);
    for (const FakeInstrument::Heard &h : bench.instrument.heard())
        QCOMPARE(h.baudRate, 19200);
    // The loop above sees only the rates at which something was sent; this one also rules out a
    // rate change with nothing sent after it.
    for (const QString &op : bench.device->ops())
        QVERIFY2(!op.startsWith(QLatin1String("baud")), qPrintable(op));
    // Found by the address read: its confirmation and nothing else; else
    // the address read and every address.
    const int tries = hits.isEmpty() ? 1 + 35 : 2;
    QCOMPARE(int(bench.transactions.size()), tries);
    // The first report comes before any answer, so it foresees 36 tries in both rows, even where
    // the scan ends after 2.
    QCOMPARE(bench.progress.front().triesTotal, 1 + 35);
}

// Needs no display, as this main creates only a QCoreApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDeviceScanner)
#include "tst_devicescanner.moc"
