/*
 * Drives a LogSession through its polling life and checks the requests it writes, the rows it
 * records, its statistics and its signals. Most tests use a fixture that puts the session between
 * a fake serial device and a record in a temporary folder: a test calls tick() or start(), feeds
 * reply bytes or withholds them, then reads the record file back. Timing tests swap the session's
 * clock for a number they set by hand, while the event loop still has to run for the session's
 * timers to fire. One test replaces the fake with a simulator process and measures real gaps on
 * the line. Each test builds its own session, so no state passes between them.
 */
#include "logger/logsession.h"
#include "logger/rotatingrecord.h"
#include "serial/qserialdevice.h"
#include "serial/tapdevice.h"
#include "simprocess.h"
#include "testcrc.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A Modbus RTU read: address 1, function 3, start register 0, two registers, then two CRC bytes.
// Its length of 8 bytes also serves as the stride by which polledAddresses() and writes() cut up
// what was written, so both rely on each request having this size.
const QByteArray Request = QByteArray::fromHex("010300000002C40B");
// 23.45 and 60.00 from address 1.
const QByteArray Reply = QByteArray::fromHex("010304092917702673");

// The same values from any address, framed by the tests' own CRC.
QByteArray replyFrom(quint8 address)
{
    // After the address come function 3, a byte count of 4, then 0x0929 = 2345 for 23.45 and
    // 0x1770 = 6000 for 60.00. The values are the same for each address, so rows from different
    // addresses differ in their address field and not in their readings.
    return testcrc::framed(QByteArray(1, char(address)) + QByteArray::fromHex("0304092917"
                                                                              "70"));
}

// The address of every request written, in order.
QList<int> polledAddresses(const QByteArray &written)
{
    QList<int> addresses;
    // Steps one whole request at a time and takes its first byte; a trailing piece shorter than a
    // request is ignored. The quint8 conversion keeps an address above 127 from turning negative
    // where char is signed.
    for (int at = 0; at + Request.size() <= written.size(); at += int(Request.size()))
        addresses << quint8(written.at(at));
    return addresses;
}

// A session over a fake device with its record in a scratch file and, when
// asked, a clock the test moves by hand.
class SessionFixture
{
public:
    // By default the session runs on its own clock, so deadlines pass in real time. With
    // manualClock set, time moves for the session only when a test changes clockUs.
    explicit SessionFixture(SessionSettings settings = defaults(), bool manualClock = false)
        : record(dir.filePath(QStringLiteral("rec.csv")), Rotation::None, false)
    {
        device = new FakeSerialDevice;
        device->setNameState(QStringLiteral("/gone"), FakeSerialDevice::NameState::Missing);
        // Left empty unless the test asked for a manual clock. The lambda captures this and reads
        // clockUs at each call, so a later assignment takes effect at once, and the fixture must
        // stay at the same place in memory while the session lives.
        MonotonicClock clock;
        if (manualClock)
            clock = [this] { return clockUs; };
        session = std::make_unique<LogSession>(
            device, settings, std::vector<readings::ReadingSink *>{&record}, clock);
        readings::RecordHeader header;
        header.program = QStringLiteral("test");
        header.start = QDateTime::currentDateTime();
        // The record is opened only if the port opened. The result is kept for the test to check
        // because QVERIFY fails by returning from the current function: inside this constructor it
        // would leave only the constructor and the test body would run on.
        opened = session->openPort() && record.open(header);
    }

    // At 9600 baud an unanswered request closes after about 318 ms: 8.3 ms for the request, 9.4 ms
    // for the reply and the 300 ms allowance. That is longer than the 50 ms interval, so a request
    // left open here outlasts several grid points.
    static SessionSettings defaults()
    {
        SessionSettings s;
        s.device = QStringLiteral("/dev/fake");
        s.intervalMs = 50;
        s.allowanceMs = 300;
        s.reconnectMs = 10;
        return s;
    }

    // The record's data rows, each split into its fields.
    QList<QList<QByteArray>> rows() const
    {
        // Reads the file afresh through its own handle at each call, so a test sees what has
        // reached the file by then and can compare before and after an event. A file that cannot
        // be opened gives an empty list.
        QFile file(record.path());
        QList<QList<QByteArray>> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Trimming drops a carriage return left by the split at newlines. Blank lines, "# "
            // lines and the column header starting with "time," are not data and would upset the
            // row counts.
            const QByteArray row = line.trimmed();
            if (row.isEmpty() || row.startsWith("# ") || row.startsWith("time,"))
                continue;
            result << row.split(',');
        }
        return result;
    }
    // The fields the tests use are 1 for elapsed seconds, 2 for the address, 3 and 4 for the two
    // values and 5 for the status. A row too short for the index gives an empty entry instead of
    // an error, so the result still has one entry per row.
    QByteArrayList column(int index) const
    {
        QByteArrayList result;
        for (const QList<QByteArray> &row : rows())
            result << row.value(index);
        return result;
    }
    QByteArrayList statuses() const { return column(5); }
    int writes() const { return int(device->written().size() / Request.size()); }

    // The order of these members matters. The record's path comes from dir, so dir must be built
    // first, and the session holds a pointer to the record, so the session must go first on
    // destruction. Members are destroyed in reverse order, which gives exactly that.
    QTemporaryDir dir;
    RotatingRecord record;
    FakeSerialDevice *device = nullptr;
    std::unique_ptr<LogSession> session;
    // The hand-moved time in microseconds. It starts away from zero, so tests save it as t0 and
    // work with offsets from it.
    qint64 clockUs = 1000000000;
    bool opened = false;
};

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which it calls first to
// fill the table of rows for the test of the same name. The class has no fields, so tests can run
// alone or in any order.
class TestLogSession : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void tickWhileOpenIsSkipped();
    void lateTickKeepsTheGrid();
    void portLostGivesOnePortClosedRow_data();
    void portLostGivesOnePortClosedRow();
    void portLostWithoutReconnectEndsWithOne();
    void stopWaitsForTheOpenRequest_data();
    void stopWaitsForTheOpenRequest();
    void countEndsTheRun();
    void addressesArePolledInTurn_data();
    void addressesArePolledInTurn();
    void silentAddressCostsOnlyItsDeadline();
    void addressesKeepTheSilenceOnAPty_data();
    void addressesKeepTheSilenceOnAPty();
    void silentAddressIsAskedLessOften();
    void tightGridIsStretched();
    void overrunCycleIsFollowedAtOnce_data();
    void overrunCycleIsFollowedAtOnce();
    void lostPortRowGoesToTheAddressDue();
    void failedWriteIsNoPoll();
};

void TestLogSession::requestBytes()
{
    QCOMPARE(LogSession::measurementRequest(1), Request);
    // Address and CRC change together; registers 0 and 1 stay.
    const QByteArray other = LogSession::measurementRequest(0x11);
    // The first six bytes are the address, the function, the start register and the register
    // count; the last two are the CRC, which must differ because it covers the address as well.
    QCOMPARE(other.left(6), QByteArray::fromHex("110300000002"));
    QVERIFY(other.right(2) != Request.right(2));
}

void TestLogSession::tickWhileOpenIsSkipped()
{
    // Ticks are called directly and start() is not used, so no request goes out here except
    // through a tick of the test's own.
    SessionFixture f;
    QVERIFY(f.opened);
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    f.session->tick(); // the first request is still open
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    QCOMPARE(f.session->skippedTicks(), quint64(2));

    f.device->feed(Reply);
    QCOMPARE(f.rows().size(), 1);
    // Fields 3 to 5 are the two values and the status. The row is there as soon as feed() returns,
    // with no event loop in between.
    QCOMPARE(f.rows().at(0).mid(3, 3), (QList<QByteArray>{"23.45", "60.00", "ok"}));
    f.session->tick();
    QCOMPARE(f.writes(), 2);
    // Unanswered, the request closes at its deadline and then the next goes out.
    QTRY_COMPARE_WITH_TIMEOUT(f.statuses(), (QByteArrayList{"ok", "no_reply"}), 5000);
    f.session->tick();
    QCOMPARE(f.writes(), 3);
    QCOMPARE(f.device->written(), Request + Request + Request);
    QCOMPARE(f.session->requestsSent(), quint64(3));
}

void TestLogSession::lateTickKeepsTheGrid()
{
    SessionFixture f(SessionFixture::defaults(), true);
    QVERIFY(f.opened);
    // With a 50 ms interval the grid points lie at t0 + 50, 100, 150 and 200 ms. The clock jumps
    // to 175 ms, past points 1, 2 and 3, and must then wait for 200 ms, not for 225.
    const qint64 t0 = f.clockUs;
    f.session->start();
    QCOMPARE(f.writes(), 1);
    f.device->feed(Reply);

    // The loop wakes 3.5 intervals late: points 1 and 2 are skipped, point 3
    // sends late, and the next point is 4, not 3.5 + 1.
    f.clockUs = t0 + 175000;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 2, 5000);
    QCOMPARE(f.session->skippedTicks(), quint64(2));
    f.device->feed(Reply);
    // Nothing goes out before the clock reaches point 4.
    QTest::qWait(80);
    QCOMPARE(f.writes(), 2);
    f.clockUs = t0 + 200000;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 3, 5000);
    f.device->feed(Reply);

    QList<QByteArray> elapsed;
    for (const QList<QByteArray> &row : f.rows())
        elapsed << row.value(1);
    // Elapsed time is the moment the request went out, not the grid point it belonged to: the late
    // one reads 0.175 and not 0.150.
    QCOMPARE(elapsed, (QList<QByteArray>{"0.000", "0.175", "0.200"}));
    QCOMPARE(f.session->skippedTicks(), quint64(2));
}

void TestLogSession::portLostGivesOnePortClosedRow_data()
{
    QTest::addColumn<bool>("requestOpen");
    QTest::newRow("request open") << true;
    QTest::newRow("between requests") << false;
}

void TestLogSession::portLostGivesOnePortClosedRow()
{
    QFETCH(bool, requestOpen);
    SessionFixture f;
    QVERIFY(f.opened);
    f.session->tick();
    // With the answer fed, the loss finds no request open and the session must add a row of its
    // own. With no answer, the open request itself ends as port_closed. Both ways must give one
    // such row, after one "ok" row in the first case and alone in the second.
    if (!requestOpen)
        f.device->feed(Reply);
    // Forgets the first opening, so that the first operation found further down is the reopening
    // after the loss.
    f.device->clearOps();
    f.device->raiseLost();
    QCOMPARE(f.statuses().count("port_closed"), 1);
    QCOMPARE(f.statuses().size(), requestOpen ? 1 : 2);
    QCOMPARE(f.rows().constLast().value(2), QByteArray("1"));
    QCOMPARE(f.session->portLosses(), quint64(1));
    // The statistics count the rows as written, whichever way the row came.
    QCOMPARE(f.session->statistics().count(readings::TransactionStatus::PortClosed), quint64(1));
    QCOMPARE(f.session->addressStatistics(0).count(readings::TransactionStatus::PortClosed),
             quint64(1));
    QCOMPARE(f.session->statistics().total(), quint64(f.rows().size()));

    // Away, ticks send nothing; the same device is reopened and rows go on.
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f.device->isOpen(), 5000);
    QCOMPARE(f.device->ops().constFirst(), QStringLiteral("open /dev/fake 9600"));
    f.session->tick();
    // The fake keeps the bytes written before the loss, so the count goes on from 1 instead of
    // starting again.
    QCOMPARE(f.writes(), 2);
    f.device->feed(Reply);
    QCOMPARE(f.statuses().constLast(), QByteArray("ok"));
    QCOMPARE(f.statuses().count("port_closed"), 1);
    QCOMPARE(f.session->statistics().total(), quint64(f.rows().size()));
    QCOMPARE(f.session->statistics().count(readings::TransactionStatus::PortClosed), quint64(1));
}

void TestLogSession::portLostWithoutReconnectEndsWithOne()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.reconnect = false;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    QSignalSpy notices(f.session.get(), &LogSession::notice);
    f.session->tick();
    f.device->raiseLost(QStringLiteral("unplugged"));
    // wait() sees only signals that arrive after it is called. The end of the run must therefore
    // come from the event loop, not from inside raiseLost().
    QVERIFY(finished.wait(5000));
    // The signal's argument is 1 after a lost port; the tests that end by stop() or by their count
    // expect 0.
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(f.statuses(), QByteArrayList{"port_closed"});
    QVERIFY(notices.size() >= 1);
    QVERIFY(notices.constLast().at(0).toString().contains(QLatin1String("unplugged")));
    // Three times the 10 ms reconnect delay, which gives a wrongly started reconnect time to open
    // the device again.
    QTest::qWait(30);
    QVERIFY(!f.device->isOpen());
}

void TestLogSession::stopWaitsForTheOpenRequest_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("answer comes") << true << QByteArray("ok");
    QTest::newRow("deadline passes") << false << QByteArray("no_reply");
}

void TestLogSession::stopWaitsForTheOpenRequest()
{
    QFETCH(bool, answered);
    QFETCH(QByteArray, status);
    SessionFixture f;
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    f.session->tick();
    f.session->stop();
    // Lets queued events run, so that an end posted too early by stop() would show up here while
    // the request is still open.
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
    QVERIFY(f.rows().isEmpty());
    if (answered)
        f.device->feed(Reply);
    // The end may have come already, inside feed(), or may come later from the event loop. Since
    // wait() ignores signals already received, the size has to be checked first.
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(f.statuses(), QByteArrayList{status});
    // A stopped session ignores further ticks, so the number of writes stays at 1.
    f.session->tick();
    QCOMPARE(f.writes(), 1);
}

void TestLogSession::countEndsTheRun()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.count = 3;
    // Long enough that each request waits for the test's answer.
    settings.allowanceMs = 10000;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    f.session->start();
    // The first request goes out from start() and the later ones from the session's timer, which
    // runs while the macro waits. Each must be answered before the next can be sent.
    for (int n = 1; n <= 3; ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(f.writes(), n, 5000);
        f.device->feed(Reply);
    }
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(f.statuses(), (QByteArrayList{"ok", "ok", "ok"}));
    QCOMPARE(f.writes(), 3);
}

void TestLogSession::addressesArePolledInTurn_data()
{
    // Holds addresses, not positions in the list: 7 is the third one polled.
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QByteArrayList>("statuses");
    QTest::newRow("all answer") << QList<int>{}
                                << QByteArrayList{"ok", "ok", "ok", "ok", "ok", "ok"};
    QTest::newRow("2 silent") << QList<int>{2}
                              << QByteArrayList{"ok", "no_reply", "ok", "ok", "no_reply", "ok"};
    QTest::newRow("7 silent") << QList<int>{7}
                              << QByteArrayList{"ok", "ok", "no_reply", "ok", "ok", "no_reply"};
}

void TestLogSession::addressesArePolledInTurn()
{
    QFETCH(QList<int>, silent);
    QFETCH(QByteArrayList, statuses);
    SessionSettings settings = SessionFixture::defaults();
    settings.addresses = {1, 2, 7};
    // Counts cycles and not requests: two cycles over three addresses make six requests and six
    // rows.
    settings.count = 2;
    settings.allowanceMs = 30;
    // Far apart, so that each cycle starts only when the test ticks.
    settings.intervalMs = 60000;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy recorded(f.session.get(), &LogSession::readingRecorded);
    QSignalSpy finished(f.session.get(), &LogSession::finished);

    for (int cycle = 0; cycle < 2; ++cycle) {
        f.session->tick();
        int polled = cycle * 3;
        for (const int address : {1, 2, 7}) {
            ++polled;
            QVERIFY(QTest::qWaitFor([&] { return f.writes() == polled; }, 5000));
            // Checked before the answer is fed, so the order is tested step by step: the next
            // address must wait until this one has answered or run out of time.
            QCOMPARE(polledAddresses(f.device->written()).constLast(), address);
            // A tick while the cycle runs is skipped, not a second request.
            f.session->tick();
            if (!silent.contains(address))
                f.device->feed(replyFrom(quint8(address)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), cycle * 3 + 3, 5000);
        // The cycle is done; nothing goes out before the next grid point.
        QCOMPARE(f.writes(), cycle * 3 + 3);
    }
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(polledAddresses(f.device->written()), (QList<int>{1, 2, 7, 1, 2, 7}));
    QCOMPARE(f.column(2), (QByteArrayList{"1", "2", "7", "1", "2", "7"}));
    QCOMPARE(f.statuses(), statuses);
    QCOMPARE(recorded.size(), 6);
    // One extra tick for each of the three addresses in each of two cycles makes six. The two
    // ticks that started the cycles do not count as skipped.
    QCOMPARE(f.session->skippedTicks(), quint64(6));
    // Each address has its own statistics beside the whole line's.
    QCOMPARE(f.session->statistics().total(), quint64(6));
    QCOMPARE(f.session->addresses(), (std::vector<quint8>{1, 2, 7}));
    // addressStatistics() takes the position in the address list, not the address itself, so the
    // address is looked up at the same index.
    for (std::size_t i = 0; i < 3; ++i) {
        const readings::LinkStatistics &s = f.session->addressStatistics(i);
        QCOMPARE(s.total(), quint64(2));
        const int address = f.session->addresses()[i];
        QCOMPARE(s.count(readings::TransactionStatus::Ok),
                 silent.contains(address) ? quint64(0) : quint64(2));
    }
}

void TestLogSession::silentAddressCostsOnlyItsDeadline()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.addresses = {1, 2, 7};
    settings.intervalMs = 1000;
    settings.allowanceMs = 20;
    SessionFixture f(settings, true);
    QVERIFY(f.opened);
    const qint64 t0 = f.clockUs;
    f.session->start();
    QCOMPARE(f.writes(), 1);
    // The clock stands still at t0, yet the request to address 2 must still follow within the
    // cycle; that is why its row later shows 0.000 as well.
    f.device->feed(replyFrom(1));
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 2, 5000);
    // Address 2 stays silent. Its deadline: 8 bytes out and 9 back at 9600
    // baud, plus the allowance; the clock stops exactly there.
    const qint64 deadlineUs = (80 * 1000000LL + 9599) / 9600 + 90 * 1000000LL / 9600 + 20000;
    f.clockUs = t0 + deadlineUs;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 3, 5000);
    f.device->feed(replyFrom(7));
    QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), 3, 5000);
    QCOMPARE(f.statuses(), (QByteArrayList{"ok", "no_reply", "ok"}));
    // 7 went out at 2's deadline, long before the next grid point at 1 s.
    QCOMPARE(f.column(1), (QByteArrayList{"0.000", "0.000",
                                          QByteArray::number(double(deadlineUs) / 1e6, 'f', 3)}));
    QCOMPARE(polledAddresses(f.device->written()), (QList<int>{1, 2, 7}));
}

void TestLogSession::addressesKeepTheSilenceOnAPty_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::newRow("9600") << 9600;
    QTest::newRow("19200") << 19200;
}

void TestLogSession::addressesKeepTheSilenceOnAPty()
{
    QFETCH(int, baudRate);
    // Runs the real serial device against a simulator that answers for all three addresses,
    // because the silence between frames can only be measured on an actual line.
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--address"), QStringLiteral("1,2,7"),
                        QStringLiteral("--baud"), QString::number(baudRate)}),
             qPrintable(sim.lastError()));
    QTemporaryDir dir;
    RotatingRecord record(dir.filePath(QStringLiteral("rec.csv")), Rotation::None, false);
    readings::RecordHeader header;
    header.program = QStringLiteral("test");
    header.start = QDateTime::currentDateTime();
    QVERIFY(record.open(header));

    // A tap of our own under the session's: it stamps each request before the
    // write (no later than it reaches the line) and each chunk after the read
    // (no earlier than it left the simulator), so a gap taken from the last
    // chunk to the next request is never longer than the silence on the line.
    struct Event
    {
        bool isWrite = false;
        qint64 atUs = 0;
    };
    // Filled by the two lambdas through a reference. It is declared before the session, so it is
    // destroyed after it.
    std::vector<Event> events;
    auto *line = new TapDevice(new QSerialDevice);
    connect(line, &TapDevice::written, this, [&events](const QByteArray &, qint64 atUs) {
        events.push_back({true, atUs});
    });
    connect(line, &TapDevice::received, this, [&events](const QByteArray &, qint64 atUs) {
        events.push_back({false, atUs});
    });

    SessionSettings settings;
    settings.device = sim.linkPath();
    settings.baudRate = baudRate;
    settings.addresses = {1, 2, 7};
    settings.count = 3;
    settings.intervalMs = 200;
    settings.allowanceMs = 500;
    settings.reconnect = false;
    LogSession session(line, settings, {&record});
    QVERIFY2(session.openPort(), qPrintable(session.openError()));
    QSignalSpy finished(&session, &LogSession::finished);
    session.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(session.statistics().count(readings::TransactionStatus::Ok), quint64(9));

    // 3.5 characters of 10 bits at 8N1; a little under it for the timer.
    const qint64 silenceUs = 35 * 1000000LL / baudRate;
    constexpr qint64 ToleranceUs = 100;
    int measured = 0;
    std::optional<qint64> lastReadUs;
    for (const Event &event : events) {
        // A reply may arrive in several chunks. Each overwrites the time of the one before, so the
        // gap is measured from the last chunk.
        if (!event.isWrite) {
            lastReadUs = event.atUs;
            continue;
        }
        if (lastReadUs) {
            const qint64 gapUs = event.atUs - *lastReadUs;
            QVERIFY2(gapUs >= silenceUs - ToleranceUs,
                     qPrintable(QStringLiteral("request %1 us after the last reply byte; the line "
                                               "needs %2 us of silence")
                                    .arg(gapUs)
                                    .arg(silenceUs)));
            ++measured;
        }
        // Forgetting the read after each request means a gap is counted only if new bytes came in
        // between. Three cycles of three requests therefore give 8 gaps only if each of the first
        // eight was answered.
        lastReadUs.reset();
    }
    // Every request but the first follows a reply.
    QCOMPARE(measured, 8);
}

void TestLogSession::silentAddressIsAskedLessOften()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.addresses = {1, 2, 3};
    settings.intervalMs = 100;
    settings.allowanceMs = 20;
    SessionFixture f(settings, true);
    QVERIFY(f.opened);
    QSignalSpy notices(f.session.get(), &LogSession::notice);
    const qint64 t0 = f.clockUs;
    // The same sum as above, 37709 us. Even with address 3 silent, a cycle ends well inside the
    // 100 ms interval, so a miss does not make the cycle overrun.
    const qint64 deadlineUs = (80 * 1000000LL + 9599) / 9600 + 90 * 1000000LL / 9600 + 20000;
    f.session->start();

    // 3 is silent in cycles 0 to 3, sits out cycle 4 (two cycles after its
    // fourth miss) and answers in cycle 5; from then on it is asked every cycle.
    const QList<QList<int>> expected{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3},
                                     {1, 2},    {1, 2, 3}, {1, 2, 3}};
    int polled = 0;
    for (int cycle = 0; cycle < int(expected.size()); ++cycle) {
        // Set from t0 and not added to the current value, so the deadline added in the cycle
        // before does not push the grid along.
        f.clockUs = t0 + cycle * 100000LL;
        for (const int address : expected.at(cycle)) {
            ++polled;
            QVERIFY2(QTest::qWaitFor([&] { return f.writes() == polled; }, 5000),
                     qPrintable(QStringLiteral("cycle %1, address %2").arg(cycle).arg(address)));
            QCOMPARE(polledAddresses(f.device->written()).constLast(), address);
            if (address != 3 || cycle >= 5)
                f.device->feed(replyFrom(quint8(address)));
            else
                f.clockUs += deadlineUs;
            QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), polled, 5000);
        }
        // Index 2 is address 3. The check comes after its fourth miss, just before the cycle it
        // sits out.
        if (cycle == 3)
            QVERIFY(f.session->pollPlan().isBackedOff(2));
    }
    // Cycles 0 to 3 give one miss each. Cycle 4 gives no row for address 3 at all, since an
    // address that is not asked has nothing to record.
    QCOMPARE(f.statuses().count("no_reply"), 4);
    // 1 and 2 kept every grid point, whatever 3 did.
    QByteArrayList elapsedOfOne;
    for (const QList<QByteArray> &row : f.rows()) {
        if (row.value(2) == "1")
            elapsedOfOne << row.value(1);
    }
    QCOMPARE(elapsedOfOne,
             (QByteArrayList{"0.000", "0.100", "0.200", "0.300", "0.400", "0.500", "0.600"}));
    QVERIFY(!f.session->pollPlan().isBackedOff(2));
    QCOMPARE(f.session->pollPlan().rejoins(2), quint64(1));
    QStringList lines;
    for (const QList<QVariant> &n : notices)
        lines << n.at(0).toString();
    QCOMPARE(lines, (QStringList{"address 3 has not answered 3 times in a row; asking it less "
                                 "often, up to every 30 s, until it answers",
                                 "address 3 answers again; asking it every cycle"}));
    // Leaving out a backed-off address is not a skipped tick: the cycle itself still ran at its
    // grid point.
    QCOMPARE(f.session->skippedTicks(), quint64(0));
}

void TestLogSession::tightGridIsStretched()
{
    SessionSettings settings = SessionFixture::defaults();
    for (int a = 1; a <= 35; ++a)
        settings.addresses.push_back(quint8(a));
    settings.intervalMs = 1000;
    SessionFixture f(settings, true);
    QVERIFY(f.opened);
    QSignalSpy notices(f.session.get(), &LogSession::notice);
    const qint64 t0 = f.clockUs;
    f.session->start();
    // 35 x (8.334 + 9.375 ms on the wire + 2 x 3.646 ms of silence + 5 ms);
    // the grid stays on the interval.
    QCOMPARE(f.session->cycleUs(), qint64(1000000));
    QCOMPARE(notices.size(), 1);
    const QString notice = notices.at(0).at(0).toString();
    for (const char *part :
         {"35 addresses need up to 1050.0 ms a cycle at 9600 baud",
          "35 x (8.3 ms request + 9.4 ms reply + 12.3 ms turnaround)",
          "more than the 1000 ms interval",
          "a cycle that runs over is followed at once by the next, each request 3.5 characters "
          "after the previous reply"})
        QVERIFY2(notice.contains(QLatin1String(part)), qPrintable(notice));

    // Each address answers 30 ms later than the one before, so the last
    // answer comes at 1050 ms, past the grid point at 1 s.
    constexpr qint64 SilenceUs = 3646;
    for (int a = 1; a <= 35; ++a) {
        QVERIFY(QTest::qWaitFor([&] { return f.writes() == a; }, 5000));
        f.clockUs = t0 + a * 30000LL;
        f.device->feed(replyFrom(quint8(a)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), 35, 5000);
    // The next cycle neither waits for the grid point at 2 s nor goes out
    // before the line's silence after the last reply.
    f.clockUs = t0 + 1050000 + SilenceUs - 1;
    QTest::qWait(30);
    QCOMPARE(f.writes(), 35);
    f.clockUs = t0 + 1050000 + SilenceUs;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 36, 5000);
    QCOMPARE(polledAddresses(f.device->written()).constLast(), 1);
    // The grid point at 1 s passed while the cycle was running, but the cycle due there went out
    // late instead of being dropped, so it does not count as skipped.
    QCOMPARE(f.session->skippedTicks(), quint64(0));
}

void TestLogSession::overrunCycleIsFollowedAtOnce_data()
{
    QTest::addColumn<bool>("lastAnswers");
    QTest::newRow("after the last reply") << true;
    QTest::newRow("at the last deadline") << false;
}

void TestLogSession::overrunCycleIsFollowedAtOnce()
{
    QFETCH(bool, lastAnswers);
    SessionSettings settings = SessionFixture::defaults();
    settings.addresses = {1, 2};
    settings.allowanceMs = 100;
    SessionFixture f(settings, true);
    QVERIFY(f.opened);
    const qint64 t0 = f.clockUs;
    constexpr qint64 SilenceUs = 3646;
    // 8 bytes out and 9 back at 9600 baud, plus the allowance.
    const qint64 deadlineUs = (80 * 1000000LL + 9599) / 9600 + 90 * 1000000LL / 9600 + 100000;
    f.session->start();
    QCOMPARE(f.writes(), 1);
    f.clockUs = t0 + 10000;
    f.device->feed(replyFrom(1));
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 2, 5000);

    // Address 2's answer (or deadline) comes after the grid point at 50 ms.
    const qint64 sentTwoUs = t0 + 10000;
    // The earliest time at which the next cycle may start. After a reply it is the reply plus the
    // silence, t0 + 63646 us; after a miss it is the deadline itself, t0 + 10000 + 117709 = t0 +
    // 127709 us, with no silence added.
    qint64 freeUs = 0;
    if (lastAnswers) {
        f.clockUs = t0 + 60000;
        f.device->feed(replyFrom(2));
        freeUs = t0 + 60000 + SilenceUs;
        f.clockUs = freeUs - 1;
        QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), 2, 5000);
        QTest::qWait(20);
        QCOMPARE(f.writes(), 2);
    } else {
        freeUs = sentTwoUs + deadlineUs;
        QVERIFY(freeUs > t0 + 50000);
    }
    f.clockUs = freeUs;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 3, 5000);
    QCOMPARE(polledAddresses(f.device->written()).constLast(), 1);

    // That cycle ends before the next grid point: back on the grid.
    const qint64 gridUs = ((freeUs + 10000 - t0) / 50000 + 1) * 50000;
    f.clockUs = freeUs + 10000;
    f.device->feed(replyFrom(1));
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 4, 5000);
    f.device->feed(replyFrom(2));
    QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), 4, 5000);
    f.clockUs = t0 + gridUs - 1;
    QTest::qWait(30);
    QCOMPARE(f.writes(), 4);
    f.clockUs = t0 + gridUs;
    QTRY_COMPARE_WITH_TIMEOUT(f.writes(), 5, 5000);
    QCOMPARE(f.statuses(), (QByteArrayList{"ok", lastAnswers ? "ok" : "no_reply", "ok", "ok"}));
    // The first two rows are left out. The catch-up cycle's rows read 0.064 and 0.074 after a
    // reply, and 0.128 and 0.138 after a miss.
    QCOMPARE(f.column(1).mid(2),
             (QByteArrayList{QByteArray::number(double(freeUs - t0) / 1e6, 'f', 3),
                             QByteArray::number(double(freeUs - t0 + 10000) / 1e6, 'f', 3)}));
    QCOMPARE(f.session->skippedTicks(), quint64(0));
}

void TestLogSession::lostPortRowGoesToTheAddressDue()
{
    SessionSettings settings = SessionFixture::defaults();
    settings.addresses = {4, 5};
    // A minute between grid points keeps the session's own schedule out of the way, so the cycle
    // after the reconnect is the one the test ticks.
    settings.intervalMs = 60000;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy recorded(f.session.get(), &LogSession::readingRecorded);
    f.session->tick();
    // Open when the port goes: that request's row says port_closed.
    f.device->raiseLost();
    QCOMPARE(f.column(2), QByteArrayList{"4"});
    QCOMPARE(f.statuses(), QByteArrayList{"port_closed"});
    QTRY_VERIFY_WITH_TIMEOUT(f.device->isOpen(), 5000);

    // Between cycles, the row goes to the first address; the cycle starts again with it.
    f.session->tick();
    f.device->feed(replyFrom(4));
    // Three, because the request that was open when the port went is still among the written
    // bytes: 4, then 4 and 5 of the new cycle.
    QTRY_COMPARE_WITH_TIMEOUT(polledAddresses(f.device->written()).size(), 3, 5000);
    f.device->feed(replyFrom(5));
    QTRY_COMPARE_WITH_TIMEOUT(f.rows().size(), 3, 5000);
    f.device->raiseLost();
    QCOMPARE(f.column(2), (QByteArrayList{"4", "4", "5", "4"}));
    QCOMPARE(f.statuses(), (QByteArrayList{"port_closed", "ok", "ok", "port_closed"}));
    // The signal is sent for port_closed rows too, one for each row in the record.
    QCOMPARE(recorded.size(), 4);
    QCOMPARE(recorded.constLast().at(0).value<readings::Reading>().status,
             readings::TransactionStatus::PortClosed);
}

void TestLogSession::failedWriteIsNoPoll()
{
    SessionSettings settings = SessionFixture::defaults();
    // With a run of one poll, a failed write that was counted would end the run at once. The long
    // allowance keeps the later request open until the test answers it.
    settings.count = 1;
    settings.intervalMs = 60000;
    settings.allowanceMs = 10000;
    SessionFixture f(settings);
    QVERIFY(f.opened);
    QSignalSpy notices(f.session.get(), &LogSession::notice);
    QSignalSpy finished(f.session.get(), &LogSession::finished);
    f.device->setWriteFails(true);
    f.session->tick();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("cannot write to /dev/fake"));
    // Gives a queued end the chance to arrive before checking that there was none.
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);

    // The one poll asked for is the one that goes out.
    f.device->setWriteFails(false);
    f.session->tick();
    QCOMPARE(f.writes(), 1);
    f.device->feed(Reply);
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    // The failed attempt leaves a notice but no row, and it does not count as a request sent
    // either.
    QCOMPARE(f.statuses(), QByteArrayList{"ok"});
    QCOMPARE(f.session->requestsSent(), quint64(1));
}

// Supplies main() with a QCoreApplication, which is enough for timers and signals and needs no
// display. The include after it brings in the generated meta-object code, needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLogSession)
#include "tst_logsession.moc"
