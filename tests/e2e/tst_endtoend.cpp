/*
 * Runs the form through a real serial port class against a simulated instrument in another
 * process, and checks reads, polling, writes, faulty replies, a hang-up and a locked port. The
 * simulator's folder ties the two sides together: it holds the port link that PortNames looks up
 * and the comm.set that the form loads. A test clicks the form's buttons, lets the event loop
 * carry the request out and the reply back, then compares the boxes and lamps with the simulator's
 * own counters. Because the simulator runs separately, tests wait for a condition or a counter
 * before they look at the result.
 */
#include "app/frmmain.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "simprocess.h"
#include "tests/support/hextext.h"
#include "tests/support/pseudoterminal.h"
#include "tests/window/recordingmessages.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "ui_frmmain.h"

#include <memory>

// The tool as the operator runs it: the real window and QSerialPort device,
// with the simulated instrument linked as ports/COM1.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void singleRead_data();
    void singleRead();
    void pollingCountsBoth();
    void limitWrite_data();
    void limitWrite();
    void addressChangeThenRead();
    void replyFault_data();
    void replyFault();
    void shortReplyDiscardedByNextRequest();
    void lateReplyNeverShowsWrongValue();
    void hangupWhilePollingThenReopen();
    void deviceHeldByAnotherProcess();
};

namespace {

// Upper limit in milliseconds for a wait. Waits end as soon as their condition holds, so only a
// failing run takes this long.
const int Bound = 5000;

// Members are destroyed in reverse order: the window goes before the messages and port it refers
// to, and the simulator goes last.
struct Tool
{
    SimProcess sim;
    std::unique_ptr<DeviceCommPort> port;
    RecordingMessages messages;
    std::unique_ptr<FrmMain> window;

    // The order is fixed: the simulator must be up before its folder can be used, comm.set must be
    // written before load() reads it, and the window needs the port. On false, window may still be
    // null, so a test must stop there.
    bool start(const QStringList &simArguments = {}, const QByteArray &commSet = "1,19200\r\n")
    {
        if (!sim.start(simArguments))
            return false;
        QFile file(sim.folder() + QStringLiteral("/comm.set"));
        if (!file.open(QIODevice::WriteOnly) || file.write(commSet) != commSet.size())
            return false;
        file.close();
        // The port is given the simulator's folder to look names up in, so COM1 leads to the
        // simulated line and not to a port of the machine.
        port = std::make_unique<DeviceCommPort>(new QSerialDevice, PortNames(sim.folder()));
        window = std::make_unique<FrmMain>(*port, messages, sim.folder());
        window->load();
        return true;
    }
    Ui::frmMain &ui() { return window->ui(); }
    Form &f() { return window->form(); }
    QString value(int box) { return box == 0 ? ui().txtValue_0->text() : ui().txtValue_1->text(); }
    // A read that the instrument answers correctly, so the boxes hold known values.
    bool goodRead()
    {
        // Emptied first, so that a value left from an earlier read cannot pass for the new one.
        // Only this box is waited for.
        ui().txtValue_0->setText(QString());
        ui().comDoOnce->click();
        return QTest::qWaitFor([this] { return !value(0).isEmpty(); }, Bound);
    }
    // Commands travel through a pipe; the counters' answer shows this one was taken.
    void simCommand(const QString &line)
    {
        sim.command(line);
        // The answer is not used. Asking for it holds the test until the command before it in the
        // pipe has been read.
        sim.stats();
    }
    // Waits until the instrument has taken `count` requests in all; events
    // run between the asks, since the port writes from the event loop.
    bool received(int count)
    {
        return QTest::qWaitFor([&] { return sim.stats().received == count; }, Bound);
    }
};

} // namespace

// Register values are given in hundredths. 0xFF38 is -200 as a signed 16-bit number and so reads
// -2.00, the same result as the row that passes -200 directly.
void TestEndToEnd::singleRead_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<int>("errCount");
    QTest::newRow("23.45 / 60.00") << QStringList{"--temp", "2345", "--hum", "6000"} << "23.45"
                                   << "60.00" << 1;
    QTest::newRow("FF 38 / FF FF") << QStringList{"--temp", "0xFF38", "--hum", "0xFFFF"} << "-2.00"
                                   << "0" << 2;
    QTest::newRow("paced at 19200")
        << QStringList{"--temp", "-200", "--hum", "10000", "--baud", "19200"} << "-2.00"
        << "100.00" << 1;
}

void TestEndToEnd::singleRead()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, temperature);
    QFETCH(QString, humidity);
    QFETCH(int, errCount);

    Tool t;
    QVERIFY2(t.start(simArguments), qPrintable(t.sim.lastError()));
    QVERIFY(t.port->portOpen());
    t.ui().comDoOnce->click();
    // Checked straight after the click, before the event loop can bring in a reply: the request is
    // out and unanswered.
    QCOMPARE(t.f().lamps.front(), Lamp::Yellow);
    QTRY_COMPARE_WITH_TIMEOUT(t.value(0), temperature, Bound);
    QCOMPARE(t.value(1), humidity);
    QCOMPARE(t.f().s.ErrCount, errCount);
    // The form shows the request with a space after each byte, including the last.
    QCOMPARE(t.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(t.f().lamps.front(), Lamp::Connected);
    QCOMPARE(t.messages.boxes.size(), 0);
}

void TestEndToEnd::pollingCountsBoth()
{
    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000"}), qPrintable(t.sim.lastError()));
    t.ui().txtTimerSet->setText("50");
    t.ui().cmdOneM->click();
    // At least, not exactly, because polling may move past a given count between two checks.
    QTRY_VERIFY_WITH_TIMEOUT(t.ui().lblCounter->text().toInt() >= 11, Bound);
    // Stopped before the counter is read, since another tick would make the number out of date.
    t.ui().cmdStopOnce->click();
    // The counter stands one above the number of requests: 11 on the label means 10 were sent. The
    // reply counter compared below is offset in the same way.
    const int sends = t.ui().lblCounter->text().toInt() - 1;
    // Every answer is in once the instrument has counted every request.
    QVERIFY(t.received(sends));
    // The simulator having counted a request does not mean its reply has reached the form, so this
    // waits for the last one to be handled.
    QTRY_COMPARE_WITH_TIMEOUT(t.f().s.ErrCount, sends + 1, Bound);
    const SimProcess::Stats stats = t.sim.stats();
    QCOMPARE(stats.answered, sends);
    QCOMPARE(t.ui().lblErrCounter->text(), QString::number(sends + 1));
    QCOMPARE(t.value(0), QStringLiteral("23.45"));
    QCOMPARE(t.value(1), QStringLiteral("60.00"));
    QCOMPARE(t.messages.boxes.size(), 0);
}

// The two bytes before the CRC are the value: -5000 goes out as 65536 - 5000 = 60536 = EC 78, and
// 12000.5 loses its half and goes out as 12000 = 2E E0. 65536 does not fit in 16 bits.
void TestEndToEnd::limitWrite_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame"); // empty: refused, nothing sent
    QTest::addColumn<QString>("stored");   // empty: the simulator's starting value, not telling
    QTest::newRow("row 1 default") << 1 << "-5000" << QByteArray::fromHex("FA060A02EC7872BB") << "";
    QTest::newRow("row 0 12000.5")
        << 0 << "12000.5" << QByteArray::fromHex("FA060A002EE083B1") << "";
    QTest::newRow("row 0 11000") << 0 << "11000" << QByteArray::fromHex("FA060A002AF8817B")
                                 << "11000";
    QTest::newRow("65536 refused") << 0 << "65536" << QByteArray() << "";
}

void TestEndToEnd::limitWrite()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    QFETCH(QString, stored);

    Tool t;
    QVERIFY2(t.start(), qPrintable(t.sim.lastError()));
    t.f().c.txtsetValue[static_cast<std::size_t>(row)]->setText(text);
    // Each row has its own button, named after the row number, next to the box filled above.
    t.window->findChild<QPushButton *>(QStringLiteral("cmdSet_%1").arg(row))->click();
    if (frame.isEmpty()) {
        QCOMPARE(t.messages.texts(), QStringList{"你输入的值有误!"});
        QSignalSpy events(t.port.get(), &CommPort::OnComm);
        // The wait also runs the event loop, so a request that had been queued by mistake would go
        // out and show up in the count below.
        QVERIFY(!events.wait(200));
        QCOMPARE(t.sim.stats().received, 0);
        return;
    }
    // Unlike a read, a write does not leave the lamp yellow while the echo is on its way.
    QCOMPARE(t.f().lamps.front(), Lamp::Connected);
    // The instrument echoes a single-register write: the echo is the frame that went out.
    QTRY_COMPARE_WITH_TIMEOUT(t.ui().txtState->toPlainText(), testsupport::receivedText(frame),
                              Bound);
    QCOMPARE(t.sim.stats().received, 1);
    if (!stored.isEmpty()) {
        t.sim.command("state");
        // The word boundaries keep 11000 from matching inside a longer number such as 110005.
        QVERIFY(t.sim.waitForLine(QRegularExpression("\\b" + stored + "\\b")).hasMatch());
    }
    QCOMPARE(t.messages.boxes.size(), 0);
}

void TestEndToEnd::addressChangeThenRead()
{
    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000"}), qPrintable(t.sim.lastError()));
    t.ui().txtSetID_0->setText("1");
    t.ui().txtSetID_1->setText("2");
    t.ui().cmdChangeID->click();
    // In this frame 0B 00 is the register and 00 02 the new address. It is shown without spaces
    // here, while the echo below has one before each byte.
    QCOMPARE(t.ui().txtCommand->text(), QStringLiteral("01060B0000020A2F"));
    // The echo must be in before the next read, as it shows that the instrument has taken the new
    // address.
    QTRY_COMPARE_WITH_TIMEOUT(t.ui().txtState->toPlainText(),
                              QStringLiteral(" 01 06 0B 00 00 02 0A 2F"), Bound);

    // The old address no longer answers; the new one does.
    t.ui().txtStationID->setText("2");
    t.ui().comDoOnce->click();
    QCOMPARE(t.ui().txtCommand->text(), QStringLiteral("02 03 00 00 00 02 C4 38 "));
    QTRY_COMPARE_WITH_TIMEOUT(t.value(0), QStringLiteral("23.45"), Bound);
    // The reply starts with the new address, then function 03 and a count of 4 data bytes.
    QVERIFY(t.ui().txtState->toPlainText().startsWith(QStringLiteral(" 02 03 04")));
}

// The faults fall into two groups: those with enough bytes to raise a receive event, and those
// that stay below the threshold and raise none.
void TestEndToEnd::replyFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("shown"); // the burst reaches txtState
    QTest::newRow("bad CRC") << "badcrc" << true;
    QTest::newRow("300 bytes of garbage") << "garbage" << true;
    QTest::newRow("short reply") << "short" << false;
    QTest::newRow("no reply") << "silent" << false;
}

void TestEndToEnd::replyFault()
{
    QFETCH(QString, fault);
    QFETCH(bool, shown);

    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000"}), qPrintable(t.sim.lastError()));
    // Brings the form to a known state and the request count to 1, so the faulty request is number
    // 2.
    QVERIFY(t.goodRead());
    t.simCommand("fault " + fault);
    // A marker that a reading cannot produce, so any value written by the faulty reply would be
    // noticed.
    t.ui().txtValue_0->setText("--");
    t.ui().txtValue_1->setText("--");
    t.ui().comDoOnce->click();
    QVERIFY(t.received(2));
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(!t.ui().txtState->toPlainText().isEmpty(), Bound);
        QTRY_COMPARE_WITH_TIMEOUT(t.f().lamps.front(), Lamp::Connected, Bound);
    } else {
        // Nothing reaches the threshold: no event, the request stays outstanding.
        QSignalSpy events(t.port.get(), &CommPort::OnComm);
        // Silence can only be shown by waiting for a fixed time, which this costs on every run.
        QVERIFY(!events.wait(300));
        QCOMPARE(t.f().lamps.front(), Lamp::Yellow);
    }
    // A faulty reply never shows as a value.
    QCOMPARE(t.value(0), QStringLiteral("--"));
    QCOMPARE(t.value(1), QStringLiteral("--"));
    QCOMPARE(t.messages.boxes.size(), 0);

    // Still responsive: the next good reply is shown.
    t.simCommand("fault none");
    QVERIFY(t.goodRead());
    QCOMPARE(t.value(0), QStringLiteral("23.45"));
    QCOMPARE(t.value(1), QStringLiteral("60.00"));
}

void TestEndToEnd::shortReplyDiscardedByNextRequest()
{
    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000", "--fault", "short"}),
             qPrintable(t.sim.lastError()));
    t.ui().comDoOnce->click();
    // The first request must be taken while the fault is still set; clearing it sooner could give
    // that request a full reply.
    QVERIFY(t.received(1));
    t.simCommand("fault none");
    // The five stale bytes wait below the threshold until the next request's reset.
    QVERIFY(t.goodRead());
    // Exactly the nine bytes of one good reply. Stale bytes that had been kept would stand in
    // front of them.
    QCOMPARE(t.ui().txtState->toPlainText(), QStringLiteral(" 01 03 04 09 29 17 70 26 73"));
}

// Replies are 250 ms late while the form polls at 100, so several requests are out before the
// first answer. The simulated values never change, so any other number in the boxes would come
// from bytes joined wrongly.
void TestEndToEnd::lateReplyNeverShowsWrongValue()
{
    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000", "--fault", "late:250"}),
             qPrintable(t.sim.lastError()));
    // Every answer comes after the next request: it is read as the answer to that one.
    t.ui().txtTimerSet->setText("100");
    t.ui().cmdOneM->click();
    // Waits on the reply counter, not the send counter, so that several late replies have really
    // been handled.
    QTRY_VERIFY_WITH_TIMEOUT(t.ui().lblErrCounter->text().toInt() >= 5, Bound);
    t.ui().cmdStopOnce->click();
    QCOMPARE(t.value(0), QStringLiteral("23.45"));
    QCOMPARE(t.value(1), QStringLiteral("60.00"));
    QCOMPARE(t.messages.boxes.size(), 0);
    // Replies that fall in the middle of a new request's arming are never merged into values.
    t.simCommand("fault none");
    // The box is cleared first, and a late reply still on its way may be the one that fills it;
    // both kinds carry the same value.
    QVERIFY(t.goodRead());
    QCOMPARE(t.value(0), QStringLiteral("23.45"));
}

// Losing the line must give one message and then quiet, although the poll timer keeps running.
// Picking the port again must be enough to continue.
void TestEndToEnd::hangupWhilePollingThenReopen()
{
    Tool t;
    QVERIFY2(t.start({"--temp", "2345", "--hum", "6000"}), qPrintable(t.sim.lastError()));
    t.ui().txtTimerSet->setText("50");
    t.ui().cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(t.ui().lblCounter->text().toInt() >= 4, Bound);

    t.simCommand("hangup");
    // Polling itself discovers the loss; the test clicks nothing between the hang-up and the
    // message.
    QTRY_COMPARE_WITH_TIMEOUT(t.messages.boxes.size(), 1, Bound);
    QCOMPARE(t.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QVERIFY(!t.port->portOpen());
    QCOMPARE(t.f().lamps.front(), Lamp::NotConnected);
    QCOMPARE(int(t.f().s.PortReady), 0);

    // Idle afterwards: no sends, no boxes, and next to no CPU while the timer runs on.
    const QString counter = t.ui().lblCounter->text();
    const qint64 cpuBefore = testsupport::processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QSignalSpy events(t.port.get(), &CommPort::OnComm);
    // This second is the measured period. No event may arrive in it, so it runs its full length.
    QVERIFY(!events.wait(1000));
    // Processor time as a share of elapsed time: 30 ms used in 1000 ms gives 3 %. The lower bound
    // of 1 avoids a division by zero.
    const double cpuPct = 100.0 * double(testsupport::processCpuMs() - cpuBefore) /
                          double(qMax<qint64>(1, wall.elapsed()));
    QVERIFY2(cpuPct <= 5.0, qPrintable(QStringLiteral("%1 % CPU after hang-up").arg(cpuPct)));
    QCOMPARE(t.messages.boxes.size(), 1);
    QCOMPARE(t.ui().lblCounter->text(), counter);

    // The adapter comes back; picking the port brings the reads back.
    t.sim.command("reopen");
    // The link must be back before the port is picked, or the open would fail.
    QVERIFY(t.sim.waitForReady());
    t.ui().Combo1->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it to stand for the pick.
    emit t.ui().Combo1->activated(0);
    QVERIFY(t.port->portOpen());
    t.ui().txtValue_0->setText(QString());
    // Polling is not started again here: the timer left running sends the read once the port is
    // open.
    QTRY_COMPARE_WITH_TIMEOUT(t.value(0), QStringLiteral("23.45"), Bound);
    t.ui().cmdStopOnce->click();
    QCOMPARE(t.messages.boxes.size(), 1);
}

// Built by hand instead of with Tool, whose start() goes from simulator to loaded window in one
// call and leaves no point at which to take the lock.
void TestEndToEnd::deviceHeldByAnotherProcess()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // Another program has the adapter open and locked.
    QProcess holder;
    // cat waits on its standard input, so the lock is held until that input is closed.
    holder.start("flock", {"--exclusive", sim.linkPath(), "cat"});
    QVERIFY(holder.waitForStarted(Bound));
    // A started process has not necessarily got the lock yet. The probe tries to take it without
    // waiting: success means exit code 0 and another try, a refusal means the holder has it.
    QProcess probe;
    QVERIFY(QTest::qWaitFor(
        [&] {
            probe.start("flock", {"--nonblock", sim.linkPath(), "true"});
            probe.waitForFinished(Bound);
            return probe.exitCode() != 0;
        },
        Bound));

    QFile file(sim.folder() + QStringLiteral("/comm.set"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1,19200\r\n");
    file.close();
    DeviceCommPort port(new QSerialDevice, PortNames(sim.folder()));
    RecordingMessages messages;
    FrmMain window(port, messages, sim.folder());
    window.load();
    QVERIFY(!port.portOpen());
    // A failed open during load stays quiet; the message comes only when the operator asks for a
    // read.
    QCOMPARE(messages.boxes.size(), 0);
    window.ui().comDoOnce->click();
    QCOMPARE(messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(window.form().lamps.front(), Lamp::NotConnected);
    QCOMPARE(sim.stats().received, 0); // nothing can have gone out: the port never opened

    // Ends cat's input, so it exits and flock releases the lock with it.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(Bound));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
