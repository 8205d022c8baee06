#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/autoreconnect.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/portmapdialog.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "serial/portcatalog.h"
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
    void portMapGetsThePollingPeriod();
    void portListTooltipsFollowTheLinks();
};

namespace {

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

struct Shell
{
    QTemporaryDir dir;
    RecordingMessages messages;
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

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
    QStandardPaths::setTestModeEnabled(true);
}

void TestPortTools::toolsMenuAfterView()
{
    Shell shell;
    shell.start();
    QStringList bar = titles(shell.window->menuBar()->actions());
    QCOMPARE(bar, QStringList({"文件(&F)", "视图(&V)", "工具(&T)", "帮助(&H)"}));
    QCOMPARE(titles(shell.window->toolsMenu()->actions()),
             QStringList({"串口映射(&M)…", "自动重连(&A)", "查找设备(&F)…", "修改设备地址(&C)…"}));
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
    QVERIFY(shell.device->written().size() == 8);
    dialog->close();
    // The stored start-up said nothing; neither did the menu.
    QCOMPARE(shell.messages.boxes.size(), 0);
}

void TestPortTools::settingsInTheOneFile()
{
    const QString besideExecutable =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("th5061e.ini"));
    const bool wasThere = QFile::exists(besideExecutable);
    QTemporaryDir records;
    QRect placed;
    {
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

void TestPortTools::portMapGetsThePollingPeriod()
{
    Shell shell;
    QVERIFY(QDir(shell.dir.path()).mkpath(QStringLiteral("lab/dev")));
    const QString tty = shell.dir.filePath(QStringLiteral("lab/dev/ttyUSB0"));
    const QString latency =
        shell.dir.filePath(QStringLiteral("lab/sys/bus/usb-serial/devices/ttyUSB0"));
    QVERIFY(QDir().mkpath(latency));
    QFile node(tty);
    QVERIFY(node.open(QIODevice::WriteOnly));
    QFile timer(latency + QStringLiteral("/latency_timer"));
    QVERIFY(timer.open(QIODevice::WriteOnly) && timer.write("16\n") == 3);
    timer.close();
    shell.start();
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

    const QString canonical = QFileInfo(node).canonicalFilePath();
    QCOMPARE(shell.tip(0), QStringLiteral("%1（链接指向 %2）").arg(canonical, node));
    QCOMPARE(shell.tip(1), QStringLiteral("不存在（链接指向 %1）").arg(gone));
    const QString ttyS2 = QStringLiteral("/dev/ttyS2");
    QCOMPARE(shell.tip(2), QFileInfo::exists(ttyS2) ? QFileInfo(ttyS2).canonicalFilePath()
                                                    : QStringLiteral("/dev/ttyS2 不存在"));
    QCOMPARE(shell.ui().Combo1->count(), 16);
    for (int i = 0; i < 16; ++i)
        QVERIFY2(!shell.tip(i).isEmpty(), qPrintable(QString::number(i)));
    // The status bar names it for the selected port.
    StatusPanel &status = shell.window->statusPanel();
    QTRY_VERIFY(!status.refreshPending());
    QVERIFY2(status.portField()->toolTip().contains(QStringLiteral("到达：") + shell.tip(0)),
             qPrintable(status.portField()->toolTip()));

    // The adapter for COM2 is plugged in: the list says so when it next opens.
    QFile plugged(gone);
    QVERIFY(plugged.open(QIODevice::WriteOnly));
    QCOMPARE(shell.tip(1), QStringLiteral("不存在（链接指向 %1）").arg(gone));
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
    const QString editText = shell.ui().Combo1->currentText();
    shell.ui().Combo1->showPopup();
    QTRY_VERIFY(shell.ui().Combo1->view()->isVisible());
    QCOMPARE(shell.tip(1),
             QStringLiteral("%1（链接指向 %2）").arg(QFileInfo(gone).canonicalFilePath(), gone));
    shell.ui().Combo1->hidePopup();
    QCOMPARE(shell.ui().Combo1->currentText(), editText);
    QCOMPARE(shell.ui().Combo1->currentIndex(), 0);
    QCOMPARE(shell.messages.boxes.size(), 0);
}

QTEST_MAIN(TestPortTools)
#include "tst_porttools.moc"
