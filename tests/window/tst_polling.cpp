/*
 * Drives cyclic polling through the window's own widgets: a click on cmdOneM starts Timer2, a tick
 * may send one read request, and cmdStopOnce ends the cycle. A new WindowFixture is built for each
 * test or data row, so no state passes between them. start() has to come before any other action,
 * because it loads the window and then empties the logs that the assertions read. Counters are
 * checked in the labels, requests in the bytes recorded by the fake device, and boxes in
 * RecordingMessages.
 */
#include "tests/window/windowfixture.h"

#include "measure/polling.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Cyclic polling: the period check, the tick's repair, gate and counter.
// Ticks are driven by calling the timer's handler, except in the one test
// that checks the real timer.
class TestPolling : public QObject
{
    Q_OBJECT
private slots:
    void period_data();
    void period();
    void tickCountsAndSends();
    void tick_data();
    void tick();
    void stopKeepsCounters();
    void tickDroppedWhileBoxOpen();
    void realTimerPolls();

private:
    static QTimer &timer2(WindowFixture &w) { return w.f().Timer2; }
    // Shares its name with the test slot tick(), but stands under plain private, so Qt Test does
    // not run it as a test.
    static void tick(WindowFixture &w) { measure::Timer2_Timer(w.f()); }
};

void TestPolling::period_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval"); // 0: refused
    QTest::newRow("50") << "50" << 50;
    // A half does not round up: 50.5 gives 50. The fraction is not simply cut off either, since
    // 60000.7 below gives 60001.
    QTest::newRow("50.5 rounds to 50") << "50.5" << 50;
    QTest::newRow("1000") << "1000" << 1000;
    QTest::newRow("60000.4") << "60000.4" << 60000;
    // The limits are not applied to the rounded value. 60000.7 passes although it becomes 60001,
    // and 49.9 is refused although it would round to 50.
    QTest::newRow("60000.7 passes, 60001 ms") << "60000.7" << 60001;
    QTest::newRow("49.9") << "49.9" << 0;
    QTest::newRow("60001") << "60001" << 0;
    QTest::newRow("-100") << "-100" << 0;
    QTest::newRow("not a number") << "fast" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestPolling::period()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    WindowFixture w;
    w.start();
    // Values that no fresh start would leave, so the 1s checked below can only come from the
    // click.
    w.ui().lblCounter->setText("77");
    w.f().s.ErrCount = 9;
    w.ui().txtTimerSet->setText(text);
    w.ui().cmdOneM->click();

    // The counters are reset whether or not the period is accepted.
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.f().s.ErrCount, 1);
    if (interval == 0) {
        QCOMPARE(w.messages.texts(),
                 QStringList{"你输入的定时时长格式有误，应该为数字，值范围为50-60000!"});
        QVERIFY(!timer2(w).isActive());
    } else {
        QCOMPARE(w.messages.boxes.size(), 0);
        QVERIFY(timer2(w).isActive());
        QCOMPARE(timer2(w).interval(), interval);
        QCOMPARE(timer2(w).timerType(), Qt::PreciseTimer);
    }
}

void TestPolling::tickCountsAndSends()
{
    WindowFixture w;
    w.start();
    w.ui().cmdOneM->click();
    tick(w);
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("2"));
    // The frame asks for two values (0002), and its last two bytes are the checksum.
    QCOMPARE(w.port.device().written(), QByteArray::fromHex("010300000002C40B"));
    tick(w);
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("3"));
    // written() accumulates, so two ticks leave two requests of 8 bytes.
    QCOMPARE(w.port.device().written().size(), 16);
}

void TestPolling::tick_data()
{
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("dataLength");
    QTest::addColumn<int>("portReady");
    QTest::addColumn<QString>("counterAfter");
    QTest::addColumn<QString>("dataLengthAfter");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray two = QByteArray::fromHex("010300000002C40B");
    const QByteArray one = QByteArray::fromHex("010300000001840A");
    QTest::newRow("open gate") << "5"
                               << "2" << -1 << "6"
                               << "2" << two;
    // The repaired length is used by the same tick: the frame sent asks for 0001, not 0002.
    QTest::newRow("length repaired to 1") << "5"
                                          << "two" << -1 << "6"
                                          << "1" << one;
    QTest::newRow("closed gate neither counts nor sends") << "5"
                                                          << "2" << 0 << "5"
                                                          << "2" << QByteArray();
    QTest::newRow("closed gate still repairs") << "5"
                                               << "" << 0 << "5"
                                               << "1" << QByteArray();
    QTest::newRow("65535 counts on") << "65535"
                                     << "2" << -1 << "65536"
                                     << "2" << two;
    // A counter above 65535 is set to 0 before the gate is looked at. An open gate then counts,
    // giving 1; a closed one leaves the 0, as in the next row.
    QTest::newRow("65536 wraps to 1") << "65536"
                                      << "2" << -1 << "1"
                                      << "2" << two;
    QTest::newRow("65536 wraps to 0, gate closed") << "65536"
                                                   << "2" << 0 << "0"
                                                   << "2" << QByteArray();
}

void TestPolling::tick()
{
    QFETCH(QString, counter);
    QFETCH(QString, dataLength);
    QFETCH(int, portReady);
    QFETCH(QString, counterAfter);
    QFETCH(QString, dataLengthAfter);
    QFETCH(QByteArray, sent);

    WindowFixture w;
    w.start();
    w.ui().lblCounter->setText(counter);
    w.ui().txtDataLength->setText(dataLength);
    // Set after start(), which has opened the port, so in the rows with 0 it is the gate alone
    // that holds the request back.
    w.f().s.PortReady = static_cast<qint16>(portReady);
    tick(w);
    QCOMPARE(w.ui().lblCounter->text(), counterAfter);
    QCOMPARE(w.ui().txtDataLength->text(), dataLengthAfter);
    QCOMPARE(w.port.device().written().toHex(), sent.toHex());
}

void TestPolling::stopKeepsCounters()
{
    WindowFixture w;
    w.start();
    w.ui().cmdOneM->click();
    tick(w);
    // A complete reply raises one receive event, which moves lblErrCounter from 1 to 2. Without it
    // the check below could not tell a kept counter from a reset one.
    w.port.device().feed(QByteArray::fromHex("010304092917702673"));
    w.ui().cmdStopOnce->click();
    QVERIFY(!timer2(w).isActive());
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(w.ui().lblErrCounter->text(), QStringLiteral("2"));
    QCOMPARE(timer2(w).interval(), 1000);
    QVERIFY(w.port.portOpen());
    // Starting again restarts both counters.
    w.ui().cmdOneM->click();
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.ui().lblErrCounter->text(), QStringLiteral("1"));
}

void TestPolling::tickDroppedWhileBoxOpen()
{
    // The port goes away while polling: one box, not one per tick.
    WindowFixture w;
    w.start();
    w.ui().cmdOneM->click();
    tick(w);
    w.port.device().raiseLost();
    int ticksWhileOpen = 0;
    // Runs while the box is open, standing in for timer events that arrive during a modal dialog.
    w.messages.whileOpen = [&] {
        for (; ticksWhileOpen < 3; ++ticksWhileOpen)
            tick(w);
    };
    tick(w);
    QCOMPARE(w.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(ticksWhileOpen, 3);
    // Start gives 1, the good tick 2, and the tick that met the lost port 3, so a tick counts even
    // if its send fails. Had the three nested ticks counted too, this would be 6.
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("3"));
    QCOMPARE(int(w.f().s.PortReady), 0);
    QCOMPARE(w.front(), Lamp::NotConnected);
    // The gate is closed now: later ticks stay quiet.
    tick(w);
    tick(w);
    QCOMPARE(w.messages.boxes.size(), 1);
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("3"));

    // A port selection opens the gate again.
    w.pickPort(0);
    // Entry 0 was already current, so the gate reopens on the pick itself and not on a change of
    // index.
    tick(w);
    QCOMPARE(w.ui().lblCounter->text(), QStringLiteral("4"));
}

void TestPolling::realTimerPolls()
{
    WindowFixture w;
    w.start();
    w.ui().txtTimerSet->setText("50");
    w.ui().cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.port.device().written().size() >= 3 * 8, 5000);
    w.ui().cmdStopOnce->click();
    // Taken after the stop, so no further tick can come between reading the bytes and reading the
    // counter.
    const QByteArray written = w.port.device().written();
    QCOMPARE(written.left(8), QByteArray::fromHex("010300000002C40B"));
    // The counter starts at 1 and rises once per request: 24 bytes are 3 requests, so it shows 4.
    QCOMPARE(w.ui().lblCounter->text().toInt(), written.size() / 8 + 1);
}

// QTEST_MAIN supplies the QApplication that widgets need. The .moc include is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPolling)
#include "tst_polling.moc"
