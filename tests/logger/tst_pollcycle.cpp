#include "logger/pollcycle.h"

#include <QtTest>

class TestPollCycle : public QObject
{
    Q_OBJECT

private slots:
    void cycle_data();
    void cycle();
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
    QTest::newRow("35 do not")
        << 35 << 9600 << 1000 << qint64(1051000)
        << "35 addresses need 1050.0 ms a cycle at 9600 baud (35 x (8.3 ms request + 9.4 ms "
           "reply + 12.3 ms turnaround)), more than the 1000 ms interval; polling every 1051 ms "
           "instead";
    QTest::newRow("one at 4800 needs 55 ms")
        << 1 << 4800 << 50 << qint64(56000)
        << "1 address needs 55.0 ms a cycle at 4800 baud (1 x (16.7 ms request + 18.8 ms reply "
           "+ 19.6 ms turnaround)), more than the 50 ms interval; polling every 56 ms instead";
    QTest::newRow("247 at 19200") << 247 << 19200 << 60000 << qint64(60000000) << "";
}

void TestPollCycle::cycle()
{
    QFETCH(int, addresses);
    QFETCH(int, baudRate);
    QFETCH(int, intervalMs);
    QFETCH(qint64, cycleUs);
    QFETCH(QString, notice);
    QCOMPARE(::cycleUs(addresses, baudRate, intervalMs), cycleUs);
    QCOMPARE(cycleStretchNotice(addresses, baudRate, intervalMs), notice);
}

QTEST_GUILESS_MAIN(TestPollCycle)
#include "tst_pollcycle.moc"
