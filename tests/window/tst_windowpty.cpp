#include "app/frmmain.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "tests/support/pseudoterminal.h"
#include "tests/window/recordingmessages.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "ui_frmmain.h"

using testsupport::PseudoTerminal;
using testsupport::SettingsDir;

// The window on the real serial device, with a scripted instrument on the
// far side of a pseudo-terminal linked as ports/COM3.
class TestWindowPty : public QObject
{
    Q_OBJECT
private slots:
    void startupOpensLinkedPort();
    void singleReadShowsValues();
    void bytesQueuedBeforeOpenAreDropped();
    void farSideClosedWhilePolling();
};

namespace {

struct Bench
{
    PseudoTerminal pty;
    SettingsDir dir;
    DeviceCommPort port{new QSerialDevice, PortNames(dir.path())};
    RecordingMessages messages;
    FrmMain window{port, messages, dir.path()};

    bool setUp(const QByteArray &commSet)
    {
        if (!prepare(commSet))
            return false;
        window.load();
        // The tool holds the slave now; the test keeps only the master.
        pty.closeSlave();
        return true;
    }
    // The link and comm.set, without starting the window.
    bool prepare(const QByteArray &commSet)
    {
        if (!pty.isValid() || !dir.isValid() || !dir.link(3, pty.slaveName()))
            return false;
        QFile file(dir.path() + QStringLiteral("/comm.set"));
        return file.open(QIODevice::WriteOnly) && file.write(commSet) == commSet.size();
    }
    // Answers every complete read request with the given reply.
    void answerReadsWith(const QByteArray &reply)
    {
        pty.onBytes = [this, reply](const QByteArray &) {
            if (pty.received().size() % 8 == 0 &&
                pty.received().right(8) == QByteArray::fromHex("010300000002C40B"))
                pty.send(reply);
        };
    }
};

} // namespace

void TestWindowPty::startupOpensLinkedPort()
{
    Bench b;
    QVERIFY(b.setUp("3,9600\r\n"));
    QVERIFY(b.port.portOpen());
    QCOMPARE(b.window.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(b.messages.boxes.size(), 0);
    QCOMPARE(int(b.window.form().s.PortReady), -1);
}

void TestWindowPty::singleReadShowsValues()
{
    Bench b;
    QVERIFY(b.setUp("3,19200\r\n"));
    b.answerReadsWith(QByteArray::fromHex("010304092917702673"));
    b.window.ui().comDoOnce->click();

    QTRY_COMPARE_WITH_TIMEOUT(b.window.ui().txtValue_0->text(), QStringLiteral("23.45"), 5000);
    QCOMPARE(b.window.ui().txtValue_1->text(), QStringLiteral("60.00"));
    QCOMPARE(b.pty.received(), QByteArray::fromHex("010300000002C40B"));
    QCOMPARE(b.window.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(b.window.ui().txtState->toPlainText(), QStringLiteral(" 01 03 04 09 29 17 70 26 73"));
    QCOMPARE(b.window.form().lamps.front(), Lamp::Connected);
    QCOMPARE(b.messages.boxes.size(), 0);
}

void TestWindowPty::bytesQueuedBeforeOpenAreDropped()
{
    Bench b;
    QVERIFY(b.prepare("3,19200\r\n"));
    // An answer from an earlier session, still waiting on the line when the tool starts.
    const QByteArray stale = QByteArray::fromHex("010304FF38FFFF4A5A");
    QVERIFY(b.pty.makeSlaveRaw());
    QVERIFY(b.pty.send(stale));
    // The master hands its bytes to the slave's queue in the background.
    QTRY_COMPARE_WITH_TIMEOUT(b.pty.slaveQueued(), int(stale.size()), 5000);

    QStringList shown;
    QPlainTextEdit *state = b.window.ui().txtState;
    QObject::connect(state, &QPlainTextEdit::textChanged, state, [&shown, state] {
        if (!state->toPlainText().isEmpty())
            shown << state->toPlainText();
    });
    b.window.load();
    QVERIFY(b.port.portOpen());
    // Once the tool has had its turn the queue is empty, whether it dropped
    // the bytes or read them; only the first may leave nothing on screen.
    QTRY_COMPARE_WITH_TIMEOUT(b.pty.slaveQueued(), 0, 5000);
    b.pty.closeSlave();

    b.answerReadsWith(QByteArray::fromHex("010304092917702673"));
    b.window.ui().comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.window.ui().txtValue_0->text(), QStringLiteral("23.45"), 5000);
    QCOMPARE(b.window.ui().txtValue_1->text(), QStringLiteral("60.00"));
    QCOMPARE(shown.join(QStringLiteral(" | ")), QStringLiteral(" 01 03 04 09 29 17 70 26 73"));
    QCOMPARE(b.pty.received(), QByteArray::fromHex("010300000002C40B"));
    // One reply, one event: the stale bytes raised none.
    QCOMPARE(b.window.ui().lblErrCounter->text(), QStringLiteral("1"));
}

void TestWindowPty::farSideClosedWhilePolling()
{
    Bench b;
    QVERIFY(b.setUp("3,19200\r\n"));
    b.answerReadsWith(QByteArray::fromHex("010304092917702673"));
    b.window.ui().txtTimerSet->setText("50");
    b.window.ui().cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(b.pty.received().size() >= 16, 5000);

    b.pty.closeMaster();
    // The tick after the loss finds the port closed: one box, red lamp, gate shut.
    QTRY_COMPARE_WITH_TIMEOUT(b.messages.boxes.size(), 1, 5000);
    QCOMPARE(b.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QVERIFY(!b.port.portOpen());
    QCOMPARE(b.window.form().lamps.front(), Lamp::NotConnected);
    QCOMPARE(int(b.window.form().s.PortReady), 0);
    const QString counter = b.window.ui().lblCounter->text();
    // Later ticks neither count nor show anything.
    QSignalSpy events(&b.port, &CommPort::OnComm);
    QVERIFY(!events.wait(300));
    QCOMPARE(b.messages.boxes.size(), 1);
    QCOMPARE(b.window.ui().lblCounter->text(), counter);
}

QTEST_MAIN(TestWindowPty)
#include "tst_windowpty.moc"
