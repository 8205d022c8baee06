/*
 * Runs the real main window on pseudo-terminals, plain files, pipes and dangling links, and checks
 * what a failed port open leaves in the status bar, on standard error and in message boxes. A test
 * writes comm.set and the COM links into a Desk's settings folder, begins the StderrCapture, and
 * only then calls start(), because the port is opened while the window loads. The problem field,
 * its tooltip and the captured text are then compared with the cause the test set up. Two tests go
 * on to remove the cause and check that a later open clears the message.
 */
#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "tests/desktop/stderrcapture.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rootdevice.h"
#include "tests/support/unprivilegedrun.h"
#include "tests/window/recordingmessages.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "ui_frmmain.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// A port pick that does not open: the stored window says nothing until the
// next read, as it always has; the status bar and standard error say why,
// from the device itself, until an open succeeds.
class TestOpenProblem : public QObject
{
    Q_OBJECT
private slots:
    void missingDevice_data();
    void missingDevice();
    void unlinkedPortNamesTheLinkItLookedFor();
    void busyDeviceNamesItsHolder();
    void deviceThisUserMayNotOpen();
    void deviceOnlyRootMayOpen();
    void notASerialDevice_data();
    void notASerialDevice();
};

namespace {

using testsupport::PseudoTerminal;
using testsupport::SettingsDir;

// The shell over the real serial device, its settings folder holding
// comm.set for COM1 at 9600 baud and the links the test makes.
struct Desk
{
    SettingsDir dir;
    RecordingMessages messages;
    // Declared last so that it is destroyed first: the window goes while the message recorder and
    // the settings folder it was built with still exist.
    std::unique_ptr<MainWindow> window;

    // The line selects COM1 at 9600 baud. It is eight bytes long (one digit, a comma, four digits,
    // CR and LF), so a short write counts as failure. The file is closed on return, before start()
    // can read it.
    bool writeCommSet()
    {
        QFile file(dir.path() + QStringLiteral("/comm.set"));
        return file.open(QIODevice::WriteOnly) && file.write("1,9600\r\n") == 8;
    }
    // Whatever the window should find at start-up, comm.set and links alike, has to be in place
    // before this call. When it returns, COM1 has been tried and portOpen() tells the outcome.
    void start()
    {
        window = std::make_unique<MainWindow>(messages, dir.path());
        window->load();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    StatusPanel &status() { return window->statusPanel(); }
    ElidedLabel *problem() { return status().portProblemField(); }
    void pick(int port)
    {
        // The port is counted from 1 and the list from 0, so COM16 is index 15. Setting the index
        // from code does not make a combo box emit activated(), which Qt keeps for a user's
        // choice, so the signal is emitted by hand.
        ui().Combo1->setCurrentIndex(port - 1);
        emit ui().Combo1->activated(port - 1);
    }
};

// Gives the name of the group that owns the path, its number when the group has no name, and a
// null string when stat fails. stat follows links, so a link yields the group of what it leads to.
QString groupOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // The entry lives in storage that getgrgid may reuse on its next call, so the name is copied
    // into a QString at once.
    const group *entry = ::getgrgid(st.st_gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(st.st_gid);
}

} // namespace

// At start-up the dangling link is COM1 itself. In the other row COM1 opens first and COM2
// dangles, which shows that the problem also appears after a port that worked.
void TestOpenProblem::missingDevice_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("at start-up") << true;
    QTest::newRow("picked in the list") << false;
}

void TestOpenProblem::missingDevice()
{
    QFETCH(bool, atStart);

    // Created before the Desk and so destroyed after it: the window is gone before the terminal it
    // may have open.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    // Nothing is ever created under this name. The link exists but leads nowhere, which is a
    // different case from having no link at all.
    const QString gone = d.dir.path() + QStringLiteral("/no-such-adapter");
    QVERIFY(d.dir.link(atStart ? 1 : 2, gone));
    if (!atStart)
        QVERIFY(d.dir.link(1, pty.slaveName()));

    // Capturing begins before the window loads, because in the start-up row the line is printed
    // during start().
    StderrCapture err;
    QVERIFY(err.isValid());
    d.start();
    if (!atStart) {
        QVERIFY(d.window->commPort().portOpen());
        // isHidden() tells whether the field itself was hidden, not whether it is on screen, so it
        // can be checked before the window is shown.
        QVERIFY(d.problem()->isHidden());
        d.pick(2);
    }
    const int port = atStart ? 1 : 2;
    const QString path = d.dir.portPath(port);
    QVERIFY(!d.window->commPort().portOpen());
    // No box at the pick: the stored window reports only on the next read.
    QCOMPARE(d.messages.boxes.size(), 0);

    QVERIFY(!d.problem()->isHidden());
    // The problem takes the place of the port field, so the two are not shown together; the
    // successful pick further down swaps them back.
    QVERIFY(d.status().portField()->isHidden());
    QCOMPARE(d.problem()->text(), QStringLiteral("COM%1 打不开：设备不存在").arg(port));
    QVERIFY2(d.problem()->toolTip().contains(gone), qPrintable(d.problem()->toolTip()));
    QCOMPARE(d.problem()->palette().color(QPalette::WindowText), QColor(0xc0, 0, 0));
    // Read in full, even beside a record with a long name; the window keeps its width.
    QVERIFY(d.window->startRecording(d.dir.path() + QStringLiteral("/th5061e-20261231-095700.csv"),
                                     false));
    // Whether text is cut short depends on the laid-out width, so the window has to be on screen
    // before shownText() means anything. The QTRY checks below leave the event loop time to settle
    // the layout.
    d.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
    QTRY_VERIFY(!d.status().recordField()->isHidden());
    // Equal strings mean that nothing was elided. The last-OK and response fields are hidden at
    // this point, which leaves their room to the cause.
    QTRY_COMPARE(d.problem()->shownText(), d.problem()->text());
    QVERIFY(d.status().lastOkField()->isHidden());
    QVERIFY(d.status().responseField()->isHidden());
    QCOMPARE(d.window->width(), 660);
    const QByteArray said = err.text();
    // The port number fills %1 first; the two paths then fill %2 and %3 in a single pass, so a
    // percent sign inside one path cannot be taken for a place to put the other.
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM%1: cannot open %2: no such device (a link "
                                          "to %3, which does not exist)")
                               .arg(port)
                               .arg(path, gone)
                               .toLocal8Bit()),
             said.constData());

    // This read is what brings up the box. Comparing the whole list also proves that it is the
    // only one so far.
    d.ui().comDoOnce->click();
    QCOMPARE(d.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});

    // The adapter is plugged in: the next pick opens it and the cause goes.
    QVERIFY(QFile::remove(path));
    // The same COM name now leads to a live terminal, so the only thing that changed between the
    // failed open and the next one is the link's target.
    QVERIFY(d.dir.link(port, pty.slaveName()));
    d.pick(port);
    QVERIFY(d.window->commPort().portOpen());
    QVERIFY(d.problem()->isHidden());
    QVERIFY(!d.status().portField()->isHidden());
    QVERIFY(!d.status().lastOkField()->isHidden());
    QVERIFY(!d.status().responseField()->isHidden());
    QTRY_COMPARE(d.status().portField()->text(), QStringLiteral("COM%1 → %2").arg(port).arg(path));
    // Still the one box from the read above: the successful open added none.
    QCOMPARE(d.messages.boxes.size(), 1);
}

void TestOpenProblem::unlinkedPortNamesTheLinkItLookedFor()
{
    if (QFileInfo::exists(QStringLiteral("/dev/ttyS15")))
        QSKIP("this machine has a /dev/ttyS15, which COM16 without a link opens");
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    // COM1 is linked so that start-up succeeds and the problem seen later can only come from
    // picking COM16.
    QVERIFY(d.dir.link(1, pty.slaveName()));
    StderrCapture err;
    QVERIFY(err.isValid());
    d.start();
    QVERIFY(d.window->commPort().portOpen());

    // COM16 has no link, so it is /dev/ttyS15: both are named.
    d.pick(16);
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.problem()->text(), QStringLiteral("COM16 打不开：设备不存在"));
    // The path where the link would be. The test never creates it, yet both messages have to name
    // it so that the user knows what to add.
    const QString link = d.dir.portPath(16);
    QVERIFY2(
        d.problem()->toolTip().startsWith(
            QStringLiteral("没有链接 %1，因此 COM16 打开的是 /dev/ttyS15。/dev/ttyS15 不存在。")
                .arg(link)),
        qPrintable(d.problem()->toolTip()));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM16: cannot open /dev/ttyS15 (COM16 falls "
                                          "back to it: no link %1): no such device")
                               .arg(link)
                               .toLocal8Bit()),
             said.constData());
}

void TestOpenProblem::busyDeviceNamesItsHolder()
{
    // An flock belongs to the open file description, not to the process. The window's own open of
    // the same terminal therefore collides with this lock even though both are in one process, and
    // no second program is needed.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // This process holds the lock another program would, on its own descriptor.
    QCOMPARE(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    QVERIFY(d.dir.link(1, pty.slaveName()));

    StderrCapture err;
    d.start();
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.messages.boxes.size(), 0);
    // The holder is this test itself, so its own pid is what the messages must show. Only the
    // start of the bracket is compared, because the text after the pid is left open.
    const QString holder = QStringLiteral("pid %1").arg(QCoreApplication::applicationPid());
    QVERIFY2(d.problem()->text().startsWith(QStringLiteral("COM1 打不开：被占用（") + holder),
             qPrintable(d.problem()->text()));
    // Either name will do here: the terminal's own or the COM link that leads to it.
    QVERIFY2(d.problem()->toolTip().contains(pty.slaveName()) ||
                 d.problem()->toolTip().contains(d.dir.portPath(1)),
             qPrintable(d.problem()->toolTip()));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM1: cannot open %1: busy, held by another "
                                          "process (%2")
                               .arg(d.dir.portPath(1), holder)
                               .toLocal8Bit()),
             said.constData());

    // Saving the settings tries again; let go first and it opens.
    QCOMPARE(::flock(pty.slave(), LOCK_UN), 0);
    // Saving also adds the success box, the only one in the whole test; the failed open at
    // start-up gave none.
    d.ui().cmdCom->click();
    QVERIFY(d.window->commPort().portOpen());
    QVERIFY(d.problem()->isHidden());
    QCOMPARE(d.messages.texts(), QStringList{"串口设置保存成功"});
}

// With mode 0060 the owner has no rights and the group may read and write. The kernel stops at the
// first class that matches, so the owner is refused even when also in the group.
void TestOpenProblem::deviceThisUserMayNotOpen()
{
    // Root is let through whatever the mode bits say, so the refusal can only be seen by an
    // ordinary user.
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // The group may, the owner (this user) may not: joining the group is the fix.
    QCOMPARE(::chmod(QFile::encodeName(pty.slaveName()).constData(), 0060), 0);
    // Read from the device rather than written into the test, since the group a pseudo-terminal
    // gets depends on the system.
    const QString group = groupOf(pty.slaveName());
    QVERIFY(!group.isEmpty());
    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    QVERIFY(d.dir.link(1, pty.slaveName()));

    StderrCapture err;
    d.start();
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.messages.boxes.size(), 0);
    QCOMPARE(d.problem()->text(), QStringLiteral("COM1 打不开：没有权限（%1 组）").arg(group));
    QVERIFY2(
        d.problem()->toolTip().contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(group)),
        qPrintable(d.problem()->toolTip()));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM1: cannot open %1: permission denied; the "
                                          "device belongs to group %2: sudo usermod -aG %2 "
                                          "$USER, then log in again")
                               .arg(d.dir.portPath(1), group)
                               .toLocal8Bit()),
             said.constData());
}

void TestOpenProblem::deviceOnlyRootMayOpen()
{
    // Root gives the device to root; the window runs as nobody with its name.
    TH_RERUN_WITH_ROOT_DEVICE(0, 0600);
    // An empty name means that no root-owned device could be made, so the test is skipped rather
    // than failed.
    const QString device = testsupport::rootDevice();
    if (device.isEmpty())
        QSKIP("needs root, to make a device owned by root");
    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    QVERIFY(d.dir.link(1, device));

    StderrCapture err;
    d.start();
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.messages.boxes.size(), 0);
    // Only root may: a udev rule is the fix, never joining root's group.
    QCOMPARE(d.problem()->text(), QStringLiteral("COM1 打不开：没有权限（只有 root 能打开）"));
    // The tooltip has to state the owner, group and mode, and offer a rules file with both the
    // uaccess tag and the dialout group. The command that would add the user to root's group must
    // be absent here and on standard error.
    const QString tip = d.problem()->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("所有者 root，root 组，权限 0600")), qPrintable(tip));
    QVERIFY2(tip.contains(QLatin1String("70-th5061e-serial.rules")), qPrintable(tip));
    QVERIFY2(tip.contains(QLatin1String("TAG+=\"uaccess\"")), qPrintable(tip));
    QVERIFY2(tip.contains(QLatin1String("GROUP=\"dialout\", MODE=\"0660\"")), qPrintable(tip));
    QVERIFY2(!tip.contains(QLatin1String("usermod -aG root")), qPrintable(tip));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM1: cannot open %1: permission denied; only "
                                          "root may open it (owner root, group root, mode 0600)")
                               .arg(d.dir.portPath(1))
                               .toLocal8Bit()),
             said.constData());
    QVERIFY2(!said.contains("usermod -aG root"), said.constData());
}

// The brief column is the wording in the status bar and the english one the wording on standard
// error, so each row ties the two texts for one kind of target together.
void TestOpenProblem::notASerialDevice_data()
{
    // What ports/COM1 leads to: "file", "null" (/dev/null), "fifo" or "folder".
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("brief");
    QTest::addColumn<QString>("english");
    QTest::newRow("a regular file") << "file"
                                    << "普通文件"
                                    << "a regular file";
    QTest::newRow("/dev/null") << "null"
                               << "不是终端的设备"
                               << "a device that is not a terminal";
    QTest::newRow("a named pipe") << "fifo"
                                  << "命名管道"
                                  << "a named pipe";
    QTest::newRow("a folder") << "folder"
                              << "文件夹"
                              << "a folder";
}

void TestOpenProblem::notASerialDevice()
{
    QFETCH(QString, kind);
    QFETCH(QString, brief);
    QFETCH(QString, english);

    Desk d;
    QVERIFY(d.dir.isValid() && d.writeCommSet());
    QString target = d.dir.path() + QStringLiteral("/not-a-port");
    // The file is closed at the end of this branch, so its eight bytes are on disk before the
    // window starts. They differ from comm.set in the first digit, and the end of the test
    // compares them again.
    if (kind == QLatin1String("file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("3,9600\r\n"), qint64(8));
    } else if (kind == QLatin1String("null")) {
        target = QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("fifo")) {
        // Nothing holds the other end of the pipe. An open that waited for a peer would hang the
        // test here instead of reporting a cause.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(target));
    }
    QVERIFY(d.dir.link(1, target));

    StderrCapture err;
    d.start();
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.messages.boxes.size(), 0);
    // The real cause in the status bar and on standard error...
    QCOMPARE(d.problem()->text(), QStringLiteral("COM1 打不开：不是串口设备（%1）").arg(brief));
    QVERIFY2(d.problem()->toolTip().contains(d.dir.portPath(1)),
             qPrintable(d.problem()->toolTip()));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: COM1: cannot open %1: not a serial device (%2)")
                               .arg(d.dir.portPath(1), english)
                               .toLocal8Bit()),
             said.constData());
    // ...while the stored window's box at the next read stays its own.
    d.ui().comDoOnce->click();
    // The box has the same words for all four kinds, although none of them is a busy port; the
    // true cause stays in the problem field.
    QCOMPARE(d.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QVERIFY(!d.problem()->isHidden());
    // Nothing was written to what the link leads to.
    if (kind == QLatin1String("file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("3,9600\r\n"));
    }
}

QTEST_MAIN(TestOpenProblem)
#include "tst_openproblem.moc"
