/*
 * Checks the timing of a poll cycle and how PollPlan spaces out requests to a silent address.
 * cycle() compares the computed cycle length and the notice given when the addresses don't fit the
 * interval. backoff() plays a row's outcomes against a plan cycle by cycle: it asks isDue(),
 * reports each request as answered or missed, and collects the cycles asked and the changes
 * returned.
 */
#include "logger/pollcycle.h"

#include <QtTest>

class TestPollCycle : public QObject
{
    Q_OBJECT

private slots:
    void cycle_data();
    void cycle();
    void backoff_data();
    void backoff();
};

void TestPollCycle::cycle_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qint64>("cycleUs");
    QTest::addColumn<QString>("notice");
    // Per address at 9600: 8.334 + 9.375 ms on the wire, 2 x 3.646 ms of
    // silence and 5 ms: 30.001 ms. At 4800: 16.667 + 18.750 + 2 x 7.292 + 5.
    QTest::newRow("one address fits 50 ms at 9600") << 1 << 9600 << 50 << qint64(50000) << "";
    QTest::newRow("33 fit a second at 9600") << 33 << 9600 << 1000 << qint64(1000000) << "";
    // 35 x 30.001 ms is 1050.035 ms, rounded up to whole milliseconds: 1051000 us, while the
    // notice shows 1050.0. 33 addresses need 990.033 ms, so there the interval is the cycle.
    QTest::newRow("35 do not")
        << 35 << 9600 << 1000 << qint64(1051000)
        << "35 addresses need up to 1050.0 ms a cycle at 9600 baud (35 x (8.3 ms request + "
           "9.4 ms reply + 12.3 ms turnaround)), more than the 1000 ms interval; a cycle that "
           "runs over is followed at once by the next, each request 3.5 characters after the "
           "previous reply";
    // The 55.001 ms needed are rounded up to 56 ms.
    QTest::newRow("one at 4800 needs 55 ms")
        << 1 << 4800 << 50 << qint64(56000)
        << "1 address needs up to 55.0 ms a cycle at 4800 baud (1 x (16.7 ms request + 18.8 ms "
           "reply + 19.6 ms turnaround)), more than the 50 ms interval; a cycle that runs over is "
           "followed at once by the next, each request 3.5 characters after the previous reply";
    // Even at the 30.001 ms of 9600 baud this would take only 7.4 s, so the interval stands.
    QTest::newRow("247 at 19200") << 247 << 19200 << 60000 << qint64(60000000) << "";
}

void TestPollCycle::cycle()
{
    QFETCH(int, addresses);
    QFETCH(int, baudRate);
    QFETCH(int, intervalMs);
    QFETCH(qint64, cycleUs);
    QFETCH(QString, notice);
    // The :: is needed because QFETCH has declared a local variable of the same name.
    QCOMPARE(::cycleUs(addresses, baudRate, intervalMs), cycleUs);
    QCOMPARE(cycleStretchNotice(addresses, baudRate, intervalMs), notice);
}

void TestPollCycle::backoff_data()
{
    QTest::addColumn<qint64>("cycleUs");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("cycles");
    // What the address does each time it is asked: a(nswer) or m(iss); the
    // last letter goes on.
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QList<int>>("asked"); // the cycles it was asked in
    // The changes told, B(acked off) or R(ejoined), with their cycle.
    QTest::addColumn<QString>("changes");
    QTest::addColumn<qint64>("periodCycles");
    QTest::addColumn<bool>("backedOff");

    QTest::newRow("always answers") << qint64(250000) << true << 6 << "a"
                                    << QList<int>{0, 1, 2, 3, 4, 5} << "" << qint64(1) << false;
    // The answer in cycle 2 clears two misses, so the third miss in a row comes in cycle 5, not 3.
    QTest::newRow("an answer starts the count again")
        << qint64(250000) << true << 8 << "mmammmm" << QList<int>{0, 1, 2, 3, 4, 5, 6} << "B5"
        << qint64(2) << true;
    // After cycle 2 the gaps are 1, 2, 4 and 8 cycles. The miss in cycle 17 makes the period 16,
    // so the next request would fall after the 20 cycles run.
    QTest::newRow("silent: one cycle after the third miss, then doubling")
        << qint64(250000) << true << 20 << "m" << QList<int>{0, 1, 2, 3, 5, 9, 17} << "B2"
        << qint64(16) << true;
    // 30 s is 3 cycles of 10 s, so the period goes 1, 2, 3 instead of 1, 2, 4.
    QTest::newRow("capped at 30 s")
        << qint64(10000000) << true << 16 << "m" << QList<int>{0, 1, 2, 3, 5, 8, 11, 14} << "B2"
        << qint64(3) << true;
    // 30 s is less than one cycle, but the period stays at 1 rather than 0. The address still
    // counts as backed off.
    QTest::newRow("a cycle longer than 30 s: every cycle")
        << qint64(40000000) << true << 6 << "m" << QList<int>{0, 1, 2, 3, 4, 5} << "B2" << qint64(1)
        << true;
    QTest::newRow("rejoins at its next answer")
        << qint64(250000) << true << 14 << "mmmmmaa" << QList<int>{0, 1, 2, 3, 5, 9, 10, 11, 12, 13}
        << "B2 R9" << qint64(1) << false;
    QTest::newRow("backs off again after rejoining")
        << qint64(250000) << true << 14 << "mmmammmm" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 13}
        << "B2 R3 B6" << qint64(8) << true;
    QTest::newRow("off: every cycle")
        << qint64(250000) << false << 8 << "m" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << ""
        << qint64(1) << false;
}

void TestPollCycle::backoff()
{
    QFETCH(qint64, cycleUs);
    QFETCH(bool, enabled);
    QFETCH(int, cycles);
    QFETCH(QString, outcomes);
    QFETCH(QList<int>, asked);
    QFETCH(QString, changes);
    QFETCH(qint64, periodCycles);
    QFETCH(bool, backedOff);

    // Address 0 as the row says; address 1 answers every time.
    PollPlan plan(2, cycleUs, enabled);
    QList<int> seen;
    QStringList told;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (plan.isDue(0, cycle)) {
            // The letter is picked by the number of requests so far, not by the cycle, so it must
            // be read before seen grows. min() repeats the last letter.
            const QChar outcome = outcomes.at(std::min<int>(int(seen.size()), outcomes.size() - 1));
            seen << cycle;
            const PollPlan::Change change =
                outcome == QLatin1Char('m') ? plan.missed(0, cycle) : plan.answered(0);
            if (change == PollPlan::Change::BackedOff)
                told << QStringLiteral("B%1").arg(cycle);
            else if (change == PollPlan::Change::Rejoined)
                told << QStringLiteral("R%1").arg(cycle);
        }
        // The others keep their rate.
        QVERIFY(plan.isDue(1, cycle));
        QCOMPARE(plan.answered(1), PollPlan::Change::None);
    }
    QCOMPARE(seen, asked);
    QCOMPARE(told.join(QLatin1Char(' ')), changes);
    QCOMPARE(plan.periodCycles(0), periodCycles);
    QCOMPARE(plan.periodUs(0), periodCycles * cycleUs);
    QCOMPARE(plan.isBackedOff(0), backedOff);
    // Each R in the text is one rejoin: "B2 R9" expects 1.
    QCOMPARE(plan.rejoins(0), quint64(changes.count(QLatin1Char('R'))));
    QCOMPARE(plan.periodCycles(1), qint64(1));
}

QTEST_GUILESS_MAIN(TestPollCycle)
#include "tst_pollcycle.moc"
