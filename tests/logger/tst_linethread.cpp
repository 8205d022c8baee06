#include "logger/linethread.h"
#include "readings/readingsink.h"
#include "serial/qserialdevice.h"
#include "simprocess.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

// A sink that notes what it was given and on which thread.
class NotingSink : public readings::ReadingSink
{
public:
    void take(const readings::Reading &reading) override
    {
        threads.push_back(QThread::currentThread());
        rows.push_back(reading);
        if (failAt > 0 && int(rows.size()) == failAt && failed)
            failed(QStringLiteral("record full"));
    }
    void flush() override
    {
        threads.push_back(QThread::currentThread());
        ++flushes;
    }
    void batchEnded() override
    {
        threads.push_back(QThread::currentThread());
        batchEnds.push_back(rows.size());
    }

    std::vector<readings::Reading> rows;
    // The rows given before each batch's end.
    std::vector<std::size_t> batchEnds;
    std::vector<QThread *> threads;
    int flushes = 0;
    int failAt = 0;
};

SessionSettings settingsFor(const SimProcess &sim, std::vector<quint8> addresses)
{
    SessionSettings s;
    s.device = sim.linkPath();
    s.baudRate = 19200;
    s.addresses = std::move(addresses);
    s.intervalMs = 20;
    s.reconnectMs = 100;
    return s;
}

} // namespace

// The serial line's exchange on its own thread, against the simulator on a
// pseudo-terminal: what the sinks see, on which thread, and how the run ends.
class TestLineThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void handsEveryRowToTheSinksOnTheirThread_data();
    void handsEveryRowToTheSinksOnTheirThread();
    void stopEndsARunWithoutACount();
    void aFailingSinkEndsTheRunWithOne();
    void aLostPortGivesItsRowAndNotice();
    void anAddressThatStopsAnsweringIsHandedOverAtOnce();
};

void TestLineThread::initTestCase()
{
    // A zone away from UTC, so a time the sinks get in UTC shows.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
}

void TestLineThread::handsEveryRowToTheSinksOnTheirThread_data()
{
    QTest::addColumn<QString>("simAddresses");
    QTest::addColumn<std::vector<quint8>>("addresses");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("okRows");
    QTest::newRow("one address") << QStringLiteral("1") << std::vector<quint8>{1} << 30 << 30;
    // Three cycles: before the silent one is backed off.
    QTest::newRow("three, one silent")
        << QStringLiteral("1,7") << std::vector<quint8>{1, 2, 7} << 3 << 6;
}

void TestLineThread::handsEveryRowToTheSinksOnTheirThread()
{
    QFETCH(QString, simAddresses);
    QFETCH(std::vector<quint8>, addresses);
    QFETCH(int, cycles);
    QFETCH(int, okRows);
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--address"), simAddresses, QStringLiteral("--baud"),
                        QStringLiteral("19200")}),
             qPrintable(sim.lastError()));
    NotingSink sink;
    SessionSettings settings = settingsFor(sim, addresses);
    settings.count = quint64(cycles);
    settings.allowanceMs = 30;
    LineThread line(new QSerialDevice, settings, {&sink});
    QSignalSpy finished(&line, &LineThread::finished);
    QVERIFY2(line.openPort(), qPrintable(line.openError()));
    const QDateTime started = QDateTime::currentDateTime();
    line.begin();
    QVERIFY(finished.wait(30000));
    const QDateTime ended = QDateTime::currentDateTime();
    QCOMPARE(finished.at(0).at(0).toInt(), 0);

    // Every row before the end, in the order polled, the flush last, all on
    // the sinks' own thread.
    QCOMPARE(int(sink.rows.size()), cycles * int(addresses.size()));
    int ok = 0;
    for (std::size_t i = 0; i < sink.rows.size(); ++i) {
        QCOMPARE(sink.rows[i].address, addresses[i % addresses.size()]);
        if (i > 0)
            QVERIFY(sink.rows[i].monotonicUs > sink.rows[i - 1].monotonicUs);
        ok += sink.rows[i].status == readings::TransactionStatus::Ok ? 1 : 0;
        // Local time, as the window's and the record's rows have it, and
        // the wall clock's when the request went out.
        QCOMPARE(sink.rows[i].time.offsetFromUtc(), 8 * 3600);
        QVERIFY2(sink.rows[i].time >= started && sink.rows[i].time <= ended,
                 qPrintable(sink.rows[i].time.toString(Qt::ISODateWithMs)));
    }
    QCOMPARE(ok, okRows);
    QVERIFY(sink.flushes >= 1);
    // Each hand-over ends with batchEnded(), which the record syncs at: the
    // rows come in a few batches, not one by one.
    QVERIFY(!sink.batchEnds.empty());
    QVERIFY(std::is_sorted(sink.batchEnds.begin(), sink.batchEnds.end()));
    QVERIFY2(sink.batchEnds.size() < sink.rows.size(),
             qPrintable(QStringLiteral("%1 batches for %2 rows")
                            .arg(sink.batchEnds.size())
                            .arg(sink.rows.size())));
    for (QThread *thread : sink.threads)
        QCOMPARE(thread, QThread::currentThread());
    // The counts the summary reads, once the line is done.
    QCOMPARE(line.session().statistics().total(), quint64(sink.rows.size()));
    QCOMPARE(line.session().thread(), QThread::currentThread());
}

void TestLineThread::stopEndsARunWithoutACount()
{
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("19200")}),
             qPrintable(sim.lastError()));
    NotingSink sink;
    LineThread line(new QSerialDevice, settingsFor(sim, {1}), {&sink});
    QSignalSpy finished(&line, &LineThread::finished);
    QVERIFY(line.openPort());
    line.begin();
    QTRY_VERIFY_WITH_TIMEOUT(sink.rows.size() >= 3, 10000);
    line.stop();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    const std::size_t rows = sink.rows.size();
    QCOMPARE(line.session().statistics().total(), quint64(rows));
    QCOMPARE(sink.rows.back().status, readings::TransactionStatus::Ok);
    QVERIFY(sink.flushes >= 1);
}

void TestLineThread::aFailingSinkEndsTheRunWithOne()
{
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("19200")}),
             qPrintable(sim.lastError()));
    NotingSink sink;
    sink.failAt = 3;
    LineThread line(new QSerialDevice, settingsFor(sim, {1}), {&sink});
    QSignalSpy finished(&line, &LineThread::finished);
    QSignalSpy notices(&line, &LineThread::notice);
    QVERIFY(line.openPort());
    line.begin();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QVERIFY(!notices.isEmpty());
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("record full"));
    for (QThread *thread : sink.threads)
        QCOMPARE(thread, QThread::currentThread());
}

void TestLineThread::aLostPortGivesItsRowAndNotice()
{
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("19200")}),
             qPrintable(sim.lastError()));
    NotingSink sink;
    SessionSettings settings = settingsFor(sim, {1});
    settings.reconnect = false;
    LineThread line(new QSerialDevice, settings, {&sink});
    QSignalSpy finished(&line, &LineThread::finished);
    QSignalSpy notices(&line, &LineThread::notice);
    QVERIFY(line.openPort());
    line.begin();
    QTRY_VERIFY_WITH_TIMEOUT(sink.rows.size() >= 2, 10000);
    sim.process().kill();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(sink.rows.back().status, readings::TransactionStatus::PortClosed);
    QVERIFY(!notices.isEmpty());
    QCOMPARE(notices.last().at(0).toString(),
             QStringLiteral("port %1 lost (Input/output error)").arg(sim.linkPath()));
}

void TestLineThread::anAddressThatStopsAnsweringIsHandedOverAtOnce()
{
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("19200")}),
             qPrintable(sim.lastError()));
    NotingSink sink;
    SessionSettings settings = settingsFor(sim, {1});
    settings.allowanceMs = 30;
    LineThread line(new QSerialDevice, settings, {&sink});
    // Nothing waits out this long in the test: what arrives came at once.
    line.setHandOverMs(600000);
    QVERIFY(line.openPort());
    line.begin();
    // The address's first row is a change (from nothing to ok).
    QTRY_VERIFY_WITH_TIMEOUT(sink.rows.size() >= 1, 10000);
    QCOMPARE(sink.rows.front().status, readings::TransactionStatus::Ok);
    sim.command(QStringLiteral("fault silent"));
    QTRY_VERIFY_WITH_TIMEOUT(!sink.rows.empty() &&
                                 sink.rows.back().status == readings::TransactionStatus::NoReply,
                             10000);
    // The rows between the two changes came with the second, in order.
    for (std::size_t i = 1; i < sink.rows.size(); ++i)
        QVERIFY(sink.rows[i].monotonicUs > sink.rows[i - 1].monotonicUs);
    QCOMPARE(int(std::count_if(sink.rows.begin(), sink.rows.end(),
                               [](const readings::Reading &r) {
                                   return r.status == readings::TransactionStatus::NoReply;
                               })),
             1);
}

QTEST_GUILESS_MAIN(TestLineThread)
#include "tst_linethread.moc"
