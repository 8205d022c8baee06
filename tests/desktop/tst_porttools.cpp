/*
 * Drives a whole MainWindow against a temporary folder, a fake serial device and recorded message
 * boxes, and checks the tools menu, the settings kept on disk and the texts that name each port's
 * device. A Shell holds one such setup: building it writes comm.set, a test may then replace files
 * or add links, and start() creates the window and loads them. Files meant for start-up must
 * therefore be in place before start(). The tests then trigger actions and compare the files, the
 * status panel, stderr and the tooltips.
 */
#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/autoreconnect.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/portmapdialog.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "serial/portcatalog.h"
#include "tests/desktop/stderrcapture.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/window/recordingmessages.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "ui_frmmain.h"

#include <memory>

// The 工具 menu: 串口映射… and 自动重连, the settings they keep, and the
// port list's tooltips naming the device each COMn reaches.
class TestPortTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void toolsMenuAfterView();
    void settingsInTheOneFile();
    void settingsNeverWrittenThroughLinks_data();
    void settingsNeverWrittenThroughLinks();
    void largeSettingsFilesNotRead_data();
    void largeSettingsFilesNotRead();
    void portMapGetsThePollingPeriod();
    void portListTooltipsFollowTheLinks();
};

namespace {

// Reports one FTDI adapter at the given node, whatever is plugged into the machine, so the polling
// hint can be tested without hardware.
class OneFtdi : public PortEnumerator
{
public:
    explicit OneFtdi(QString device) : m_device(std::move(device)) {}
    QList<Port> ports() const override
    {
        Port port;
        port.device = m_device;
        port.description = QStringLiteral("FT232R USB UART");
        port.hasVendorId = true;
        port.vendorId = PortCatalog::FtdiVendorId;
        port.hasProductId = true;
        port.productId = 0x6001;
        return {port};
    }

private:
    QString m_device;
};

// One program start in a folder of its own. Members are destroyed in reverse order, so the window
// goes first, while the messages it refers to and the folder with its files still exist.
struct Shell
{
    QTemporaryDir dir;
    RecordingMessages messages;
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

    // Writes the file but starts nothing, which leaves a test room to replace it or turn it into a
    // link before start().
    Shell() { writeCommSet(); }
    void writeCommSet()
    {
        QFile file(dir.filePath(QStringLiteral("comm.set")));
        file.open(QIODevice::WriteOnly);
        file.write("1,19200\r\n");
    }
    void start()
    {
        window = std::make_unique<MainWindow>(messages, dir.path(), device);
        window->load();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    QString ini() const { return dir.filePath(QStringLiteral("th5061e.ini")); }
    QString tip(int index) { return ui().Combo1->itemData(index, Qt::ToolTipRole).toString(); }
};

// The file is closed on return, so the bytes have left Qt's buffer before the next reader opens
// it.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that cannot be opened gives a marker instead of an empty array, so a lost file cannot
// pass for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList titles(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *a : actions) {
        if (!a->isSeparator())
            out << a->text();
    }
    return out;
}

} // namespace

void TestPortTools::initTestCase()
{
    // Moves the writable locations of QStandardPaths to test folders, so a run keeps away from the
    // user's own files there.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPortTools::toolsMenuAfterView()
{
    Shell shell;
    shell.start();
    QStringList bar = titles(shell.window->menuBar()->actions());
    QCOMPARE(bar, QStringList({"文件(&F)", "视图(&V)", "工具(&T)", "帮助(&H)"}));
    QCOMPARE(titles(shell.window->toolsMenu()->actions()),
             QStringList({"串口映射(&M)…", "自动重连(&A)", "查找设备(&F)…", "修改设备地址(&C)…",
                          "报警设置(&L)…"}));
    QAction *reconnect = shell.window->autoReconnectAction();
    QVERIFY(reconnect->isCheckable());
    // Off unless chosen: a lost port stays closed, as it always has.
    QVERIFY(!reconnect->isChecked());
    QVERIFY(!shell.window->autoReconnect().isEnabled());
    QVERIFY(!shell.window->portMapDialog());

    shell.window->portMapAction()->trigger();
    PortMapDialog *dialog = shell.window->portMapDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    // The window goes on reading under it.
    shell.ui().comDoOnce->click();
    // Eight bytes are one full read request: address, function, two 16-bit fields and the CRC, as
    // in 01 03 00 00 00 02 C4 0B. Getting them shows that the open dialog does not block the main
    // window.
    QVERIFY(shell.device->written().size() == 8);
    dialog->close();
    // The stored start-up said nothing; neither did the menu.
    QCOMPARE(shell.messages.boxes.size(), 0);
}

void TestPortTools::settingsInTheOneFile()
{
    const QString besideExecutable =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("th5061e.ini"));
    // Noted beforehand, because such a file may already lie beside the test program; the last
    // check asks just that this has not changed.
    const bool wasThere = QFile::exists(besideExecutable);
    QTemporaryDir records;
    QRect placed;
    {
        // Both windows live in this block, so anything they write while being destroyed is on disk
        // before the final check.
        Shell shell;
        shell.start();
        shell.window->autoReconnectAction()->setChecked(true);
        QVERIFY(shell.window->autoReconnect().isEnabled());
        shell.window->portMapAction()->trigger();
        PortMapDialog *dialog = shell.window->portMapDialog();
        QTRY_VERIFY(dialog->isVisible());
        dialog->setGeometry(dialog->x() + 10, dialog->y() + 10, 700, 500);
        placed = dialog->geometry();
        dialog->close();
        // Started and stopped to make its folder the last one used; the folder is what gets kept,
        // not the file name.
        QVERIFY(shell.window->startRecording(records.filePath(QStringLiteral("r.csv")), false));
        shell.window->stopRecording();

        QSettings ini(shell.ini(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("port/autoReconnect")).toBool(), true);
        QVERIFY(!ini.value(QStringLiteral("geometry/portMap")).toByteArray().isEmpty());
        QCOMPARE(ini.value(QStringLiteral("record/lastFolder")).toString(), records.path());
        // comm.set keeps its one line.
        QFile commSet(shell.dir.filePath(QStringLiteral("comm.set")));
        QVERIFY(commSet.open(QIODevice::ReadOnly));
        QCOMPARE(commSet.readAll(), QByteArray("1,19200\r\n"));

        // The next start reads them back.
        RecordingMessages messages;
        // Loads from the same folder while the first window still exists, so the settings must
        // have been saved by now and cannot wait for that window's destruction.
        MainWindow again(messages, shell.dir.path(), new FakeSerialDevice);
        again.load();
        QVERIFY(again.autoReconnectAction()->isChecked());
        QVERIFY(again.autoReconnect().isEnabled());
        again.portMapAction()->trigger();
        QTRY_VERIFY(again.portMapDialog()->isVisible());
        QCOMPARE(again.portMapDialog()->size(), placed.size());
        again.portMapDialog()->close();

        again.autoReconnectAction()->setChecked(false);
        QCOMPARE(QSettings(shell.ini(), QSettings::IniFormat)
                     .value(QStringLiteral("port/autoReconnect"))
                     .toBool(),
                 false);
    }
    QCOMPARE(QFile::exists(besideExecutable), wasThere);
}

void TestPortTools::settingsNeverWrittenThroughLinks_data()
{
    // Which file is a link to a file elsewhere: "comm.set" (written by 保存设置)
    // or "th5061e.ini" (written by 自动重连).
    QTest::addColumn<QString>("name");
    // Each contents ends in a line the program does not write, so a file rewritten through the
    // link shows in a byte comparison. The settings also differ from what the test tries to save:
    // 19200 against 9600, true against false.
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("comm.set") << "comm.set" << QByteArray("1,19200\r\n# not the program's\n");
    QTest::newRow("th5061e.ini") << "th5061e.ini"
                                 << QByteArray("[port]\nautoReconnect=true\n# not the program's\n");
}

void TestPortTools::settingsNeverWrittenThroughLinks()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    Shell shell;
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("shadow"));
    QVERIFY(writeFile(target, contents));
    const QString link = shell.dir.filePath(name);
    // Shell has already created comm.set, and QFile::link() fails on an existing name. For
    // th5061e.ini there is nothing to remove, so the result is not checked.
    QFile::remove(link);
    QVERIFY(QFile::link(target, link));

    StderrCapture err;
    QVERIFY(err.isValid());
    shell.start();
    // Read through the link as ever: COM1 at 19200 opens, 自动重连 is on.
    QVERIFY(shell.window->commPort().portOpen());
    const bool ini = name == QLatin1String("th5061e.ini");
    QCOMPARE(shell.window->autoReconnectAction()->isChecked(), ini);
    ElidedLabel *field = shell.window->statusPanel().settingsProblemField();
    // Reading through a link is nothing to report. isHidden() looks at the field's own state, so
    // the answer does not depend on the window being on screen.
    QVERIFY(field->isHidden());

    if (ini) {
        shell.window->autoReconnectAction()->setChecked(false);
        // Holds for this run, though not saved.
        QVERIFY(!shell.window->autoReconnect().isEnabled());
        QVERIFY(!shell.window->settings().autoReconnect());
        QCOMPARE(shell.messages.boxes.size(), 0);
    } else {
        shell.ui().Combo2->setCurrentIndex(1);
        shell.ui().cmdCom->click();
        // The stored handler's failure, as for a file it cannot write.
        QCOMPARE(shell.messages.texts(), QStringList{"串口设置保存失败,无法写入comm.set!"});
    }
    // Three separate things are ruled out: the target written through the link, the link replaced
    // by a plain file, and the link pointed elsewhere.
    QCOMPARE(readFile(target), contents);
    QVERIFY(QFileInfo(link).isSymbolicLink());
    QCOMPARE(QFile::symLinkTarget(link), target);

    QVERIFY(!field->isHidden());
    QCOMPARE(field->text(), QStringLiteral("%1 是符号链接，设置未保存").arg(name));
    QVERIFY2(field->toolTip().contains(link) && field->toolTip().contains(target),
             qPrintable(field->toolTip()));
    QCOMPARE(field->palette().color(QPalette::WindowText), QColor(0xc0, 0, 0));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: %1 is a symbolic link to %2; settings are "
                                          "never written through a link: not saved\n")
                               .arg(link, target)
                               .toLocal8Bit()),
             said.constData());

    // The link taken away, the next save writes the file itself and the field goes.
    QVERIFY(QFile::remove(link));
    if (ini) {
        // The action was switched off above, so this is a real change and leads to a save; setting
        // the value it already had would not emit toggled().
        shell.window->autoReconnectAction()->setChecked(true);
        QCOMPARE(QSettings(link, QSettings::IniFormat)
                     .value(QStringLiteral("port/autoReconnect"))
                     .toBool(),
                 true);
    } else {
        shell.messages.clear();
        // Combo2 still stands at 9600 from the refused save, so the same click now writes that.
        shell.ui().cmdCom->click();
        QCOMPARE(shell.messages.texts(), QStringList{"串口设置保存成功"});
        QCOMPARE(readFile(link), QByteArray("1,9600\r\n"));
    }
    QVERIFY(field->isHidden());
    QCOMPARE(readFile(target), contents);
}

void TestPortTools::largeSettingsFilesNotRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    // A valid line of 9 bytes and 65528 spaces make 65537, one byte over the limit named in the
    // message the test expects.
    const QByteArray commSet = QByteArray("1,19200\r\n").leftJustified(64 * 1024 + 1, ' ');
    // The setting that turns 自动重连 on stands first, so finding it off shows that the file was left
    // unread, not read up to the limit.
    QByteArray ini("[port]\nautoReconnect=true\n");
    ini += "[padding]\n";
    for (int i = 0; ini.size() < 1024 * 1024; ++i)
        ini += "key" + QByteArray::number(i) + "=" + QByteArray(100, 'x') + "\n";
    QTest::newRow("comm.set of 64 KiB and a byte") << "comm.set" << commSet;
    QTest::newRow("th5061e.ini of 1 MB") << "th5061e.ini" << ini;
}

void TestPortTools::largeSettingsFilesNotRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    Shell shell;
    const QString path = shell.dir.filePath(name);
    // Overwrites the comm.set from Shell's constructor in that row. In the INI row the good
    // comm.set stays, which is why the port opens there.
    QVERIFY(writeFile(path, contents));

    StderrCapture err;
    QVERIFY(err.isValid());
    shell.start();
    const bool ini = name == QLatin1String("th5061e.ini");
    // Defaults, as for a missing file: no port for comm.set (with the stored
    // box), 自动重连 off for the INI although the file has it on.
    QCOMPARE(shell.window->commPort().portOpen(), ini);
    QCOMPARE(shell.messages.texts(),
             ini ? QStringList() : QStringList{"请检查串口端口,串口端口0无法打开!"});
    QVERIFY(!shell.window->autoReconnectAction()->isChecked());

    ElidedLabel *field = shell.window->statusPanel().settingsProblemField();
    QVERIFY(!field->isHidden());
    QCOMPARE(
        field->text(),
        QStringLiteral("%1 太大（%2 字节），未读取，使用默认设置").arg(name).arg(contents.size()));
    QVERIFY2(field->toolTip().contains(path), qPrintable(field->toolTip()));
    const QByteArray said = err.text();
    QVERIFY2(said.contains(QStringLiteral("th5061e: %1 is %2 bytes, more than a settings file may "
                                          "be (65536): not read; starting with defaults\n")
                               .arg(path)
                               .arg(contents.size())
                               .toLocal8Bit()),
             said.constData());

    // A setting chosen now does not replace the file, nor anything in it.
    if (ini) {
        shell.window->autoReconnectAction()->setChecked(true);
        QVERIFY(shell.window->autoReconnect().isEnabled());
    }
    // For comm.set this shows that loading alone left the file as it was; for the INI, that the
    // choice just made did not overwrite it.
    QCOMPARE(readFile(path), contents);
}

void TestPortTools::portMapGetsThePollingPeriod()
{
    Shell shell;
    // A small copy of /dev and /sys under the temporary folder: a plain file serves as the node,
    // and the latency timer is a text file in a folder of the same name.
    QVERIFY(QDir(shell.dir.path()).mkpath(QStringLiteral("lab/dev")));
    const QString tty = shell.dir.filePath(QStringLiteral("lab/dev/ttyUSB0"));
    const QString latency =
        shell.dir.filePath(QStringLiteral("lab/sys/bus/usb-serial/devices/ttyUSB0"));
    QVERIFY(QDir().mkpath(latency));
    QFile node(tty);
    QVERIFY(node.open(QIODevice::WriteOnly));
    QFile timer(latency + QStringLiteral("/latency_timer"));
    QVERIFY(timer.open(QIODevice::WriteOnly) && timer.write("16\n") == 3);
    // Closing flushes the three bytes; until then they may sit in QFile's buffer, and a reader
    // would find an empty file.
    timer.close();
    shell.start();
    // Builds a new catalog on each call and captures tty and shell by reference, so it must not be
    // called once this test has returned. It is set before the dialog first opens, so the dialog
    // starts with the made-up adapter.
    shell.window->setPortMapCatalog([&] {
        return std::make_unique<PortCatalog>(std::make_unique<OneFtdi>(tty),
                                             shell.dir.filePath(QStringLiteral("lab/dev")),
                                             shell.dir.filePath(QStringLiteral("lab/sys")));
    });

    // Fast polling before the dialog opens: it knows at once.
    shell.window->startPolling(QStringLiteral("50"));
    shell.window->portMapAction()->trigger();
    PortMapDialog *dialog = shell.window->portMapDialog();
    QTRY_VERIFY(dialog->isVisible());
    auto *hints = dialog->findChild<QLabel *>(QStringLiteral("hints"));
    QVERIFY(hints);
    QVERIFY(!hints->isHidden());
    QVERIFY2(hints->text().contains(QStringLiteral("轮询周期 50 ms")), qPrintable(hints->text()));

    // Stopped: no hint; started again at another period while it is open.
    shell.ui().cmdStopOnce->click();
    QVERIFY(hints->isHidden());
    shell.window->startPolling(QStringLiteral("80"));
    QVERIFY(!hints->isHidden());
    QVERIFY2(hints->text().contains(QStringLiteral("轮询周期 80 ms")), qPrintable(hints->text()));
    // Slow polling does not need the hint.
    shell.window->startPolling(QStringLiteral("500"));
    // With the adapter's timer at 16, the hint shows at 50 and 80 ms but not at 500; where in
    // between it stops is not fixed here.
    QVERIFY(hints->isHidden());
    shell.ui().cmdStopOnce->click();
    dialog->close();
}

void TestPortTools::portListTooltipsFollowTheLinks()
{
    Shell shell;
    QDir dir(shell.dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("ports")));
    const QString node = shell.dir.filePath(QStringLiteral("ttyUSB0"));
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString gone = shell.dir.filePath(QStringLiteral("no-such-adapter"));
    QVERIFY(QFile::link(node, dir.filePath(QStringLiteral("ports/COM1"))));
    QVERIFY(QFile::link(gone, dir.filePath(QStringLiteral("ports/COM2"))));
    shell.start();
    QVERIFY(shell.window->commPort().portOpen());

    // The tooltip gives the fully resolved path beside the link's own target; the two differ when
    // the temporary folder is itself reached through a link.
    const QString canonical = QFileInfo(node).canonicalFilePath();
    QCOMPARE(shell.tip(0), QStringLiteral("%1（链接指向 %2）").arg(canonical, node));
    QCOMPARE(shell.tip(1), QStringLiteral("不存在（链接指向 %1）").arg(gone));
    // COM3 has no link here and falls back to /dev/ttyS2, which exists on some machines and not on
    // others, so the expected text follows the machine.
    const QString ttyS2 = QStringLiteral("/dev/ttyS2");
    QCOMPARE(shell.tip(2), QFileInfo::exists(ttyS2) ? QFileInfo(ttyS2).canonicalFilePath()
                                                    : QStringLiteral("/dev/ttyS2 不存在"));
    QCOMPARE(shell.ui().Combo1->count(), 16);
    for (int i = 0; i < 16; ++i)
        QVERIFY2(!shell.tip(i).isEmpty(), qPrintable(QString::number(i)));
    // The status bar names it for the selected port.
    StatusPanel &status = shell.window->statusPanel();
    // The panel refreshes later, not within the call that changed it, so its tooltip is read after
    // the pending refresh is done.
    QTRY_VERIFY(!status.refreshPending());
    QVERIFY2(status.portField()->toolTip().contains(QStringLiteral("到达：") + shell.tip(0)),
             qPrintable(status.portField()->toolTip()));

    // The adapter for COM2 is plugged in: the list says so when it next opens.
    QFile plugged(gone);
    QVERIFY(plugged.open(QIODevice::WriteOnly));
    QCOMPARE(shell.tip(1), QStringLiteral("不存在（链接指向 %1）").arg(gone));
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
    // Updating the tooltips on opening must not disturb the user's choice, so the text and the
    // index are compared afterwards.
    const QString editText = shell.ui().Combo1->currentText();
    shell.ui().Combo1->showPopup();
    QTRY_VERIFY(shell.ui().Combo1->view()->isVisible());
    // The resolved path is worked out here, now that the file exists; canonicalFilePath() gives an
    // empty string for a missing one.
    QCOMPARE(shell.tip(1),
             QStringLiteral("%1（链接指向 %2）").arg(QFileInfo(gone).canonicalFilePath(), gone));
    shell.ui().Combo1->hidePopup();
    QCOMPARE(shell.ui().Combo1->currentText(), editText);
    QCOMPARE(shell.ui().Combo1->currentIndex(), 0);
    QCOMPARE(shell.messages.boxes.size(), 0);
}

QTEST_MAIN(TestPortTools)
#include "tst_porttools.moc"
