#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/autoreconnect.h"
#include "desktop/deviceidentity.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "simprocess.h"
#include "tests/desktop/recordfile.h"
#include "tests/desktop/stderrcapture.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/window/recordingmessages.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "ui_frmmain.h"

#include <memory>

// 自动重连: which device counts as the same one coming back, one attempt per
// return, nothing while a box is open, and the whole loop against the
// simulator pulling its line and plugging a new one in, with the option on
// and off.
class TestAutoReconnect : public QObject
{
    Q_OBJECT
private slots:
    void nameWatched_data();
    void nameWatched();
    void sameAdapterOnAnotherNodeIsBack();
    void anotherAdapterOnTheSameNodeIsNot();
    void failedReopenWaitsForTheDeviceToGoAndComeBack();
    void noReopenWhileABoxIsOpen();
    void simulatorHangupAndReopen_data();
    void simulatorHangupAndReopen();
};

namespace {

const int Bound = 5000;

// A fake /dev with serial/by-id and serial/by-path, and a settings folder
// with ports/. Nodes are plain files; links are relative, as udev makes them.
class Tree
{
public:
    Tree()
    {
        QDir root(m_dir.path());
        m_ok = root.mkpath(QStringLiteral("dev/serial/by-id")) &&
               root.mkpath(QStringLiteral("dev/serial/by-path")) &&
               root.mkpath(QStringLiteral("settings/ports"));
    }
    bool ok() const { return m_dir.isValid() && m_ok; }
    QString devRoot() const { return m_dir.filePath(QStringLiteral("dev")); }
    QString dev(const QString &name) const { return devRoot() + QLatin1Char('/') + name; }
    QString settings() const { return m_dir.filePath(QStringLiteral("settings")); }
    QString port(int n) const { return settings() + QStringLiteral("/ports/COM%1").arg(n); }

    bool plug(const QString &node) const
    {
        QFile file(dev(node));
        return file.open(QIODevice::WriteOnly);
    }
    bool unplug(const QString &node) const { return QFile::remove(dev(node)); }
    // serial/by-id/NAME (or by-path) → ../../node, replacing any link there.
    bool name(const QString &folder, const QString &name, const QString &node) const
    {
        const QString path = dev(QStringLiteral("serial/%1/%2").arg(folder, name));
        QFile::remove(path);
        return QFile::link(QStringLiteral("../../") + node, path);
    }
    bool dropName(const QString &folder, const QString &name) const
    {
        return QFile::remove(dev(QStringLiteral("serial/%1/%2").arg(folder, name)));
    }
    bool link(int n, const QString &target) const
    {
        QFile::remove(port(n));
        return QFile::link(target, port(n));
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The shell over a fake line whose ports/COM1 leads to a plain file, with
// 自动重连 switched on.
struct FakeDesk
{
    Tree tree;
    RecordingMessages messages;
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

    bool start()
    {
        QFile file(tree.settings() + QStringLiteral("/comm.set"));
        if (!tree.ok() || !file.open(QIODevice::WriteOnly) || file.write("1,9600\r\n") != 8)
            return false;
        file.close();
        if (!tree.plug(QStringLiteral("ttyUSB0")) || !tree.link(1, tree.dev("ttyUSB0")))
            return false;
        window = std::make_unique<MainWindow>(messages, tree.settings(), device);
        window->autoReconnectAction()->setChecked(true);
        window->load();
        return window->commPort().portOpen();
    }
    int opens() const { return device->ops().filter(QRegularExpression("^open ")).size(); }
    AutoReconnect &reconnect() { return window->autoReconnect(); }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
};

// Recording with the real serial device against the simulator.
struct SimDesk
{
    SimProcess sim;
    RecordingMessages messages;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir out;

    bool start(bool autoReconnect)
    {
        if (!sim.start())
            return false;
        QFile file(sim.folder() + QStringLiteral("/comm.set"));
        if (!file.open(QIODevice::WriteOnly) || file.write("1,19200\r\n") != 9)
            return false;
        file.close();
        window = std::make_unique<MainWindow>(messages, sim.folder());
        window->autoReconnectAction()->setChecked(autoReconnect);
        window->load();
        return window->commPort().portOpen();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    QString recordPath() const { return out.filePath(QStringLiteral("record.csv")); }
    int counter() { return ui().lblCounter->text().toInt(); }
};

} // namespace

void TestAutoReconnect::nameWatched_data()
{
    // How ports/COM1 leads to ttyUSB0 when it opens, and the name watched:
    // "link:X" serial/by-id/X, "path:X" serial/by-path/X, "port" ports/COM1.
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("byId");
    QTest::addColumn<QString>("byPath");
    QTest::addColumn<QString>("watched");

    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString p = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0");
    QTest::newRow("link to the by-id name") << "by-id" << a << p << "link:" + a;
    QTest::newRow("link to the by-path name") << "by-path" << QString() << p << "path:" + p;
    QTest::newRow("link to the node, by-id known") << "node" << a << p << "link:" + a;
    QTest::newRow("link to the node, by-path only") << "node" << QString() << p << "path:" + p;
    QTest::newRow("link to a node without names") << "node" << QString() << QString() << "port";
}

void TestAutoReconnect::nameWatched()
{
    QFETCH(QString, com1);
    QFETCH(QString, byId);
    QFETCH(QString, byPath);
    QFETCH(QString, watched);

    Tree tree;
    QVERIFY(tree.ok());
    QVERIFY(tree.plug(QStringLiteral("ttyUSB0")));
    if (!byId.isEmpty())
        QVERIFY(tree.name(QStringLiteral("by-id"), byId, QStringLiteral("ttyUSB0")));
    if (!byPath.isEmpty())
        QVERIFY(tree.name(QStringLiteral("by-path"), byPath, QStringLiteral("ttyUSB0")));
    const QString target = com1 == QLatin1String("by-id")     ? tree.dev("serial/by-id/" + byId)
                           : com1 == QLatin1String("by-path") ? tree.dev("serial/by-path/" + byPath)
                                                              : tree.dev("ttyUSB0");
    QVERIFY(tree.link(1, target));

    const DeviceIdentity identity = DeviceIdentity::of(tree.port(1), tree.devRoot());
    const QString expected =
        watched.startsWith(QLatin1String("link:"))   ? tree.dev("serial/by-id/" + watched.mid(5))
        : watched.startsWith(QLatin1String("path:")) ? tree.dev("serial/by-path/" + watched.mid(5))
                                                     : tree.port(1);
    QCOMPARE(identity.name, expected);
    QCOMPARE(identity.device, QFileInfo(tree.dev("ttyUSB0")).canonicalFilePath());
    QVERIFY(identity.isPresent());
    QVERIFY(identity.isBack(tree.port(1)));
    // The link gone, the port opens /dev/ttyS0: never the same device.
    QVERIFY(!identity.isBack(QStringLiteral("/dev/ttyS0")));
}

void TestAutoReconnect::sameAdapterOnAnotherNodeIsBack()
{
    Tree tree;
    QVERIFY(tree.ok());
    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(tree.plug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.name(QStringLiteral("by-id"), a, QStringLiteral("ttyUSB0")));
    QVERIFY(tree.link(1, tree.dev("serial/by-id/" + a)));
    const DeviceIdentity identity = DeviceIdentity::of(tree.port(1), tree.devRoot());

    // Pulled: node and name go.
    QVERIFY(tree.unplug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.dropName(QStringLiteral("by-id"), a));
    QVERIFY(!identity.isPresent());
    QVERIFY(!identity.isBack(tree.port(1)));
    // Plugged in again while another adapter holds ttyUSB0: it comes back as ttyUSB1.
    QVERIFY(tree.plug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.plug(QStringLiteral("ttyUSB1")));
    QVERIFY(tree.name(QStringLiteral("by-id"), a, QStringLiteral("ttyUSB1")));
    QVERIFY(identity.isBack(tree.port(1)));
}

void TestAutoReconnect::anotherAdapterOnTheSameNodeIsNot()
{
    Tree tree;
    QVERIFY(tree.ok());
    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString b = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
    QVERIFY(tree.plug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.name(QStringLiteral("by-id"), a, QStringLiteral("ttyUSB0")));
    // A link made by hand straight to the node.
    QVERIFY(tree.link(1, tree.dev("ttyUSB0")));
    const DeviceIdentity identity = DeviceIdentity::of(tree.port(1), tree.devRoot());

    QVERIFY(tree.unplug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.dropName(QStringLiteral("by-id"), a));
    // Another adapter takes the node.
    QVERIFY(tree.plug(QStringLiteral("ttyUSB0")));
    QVERIFY(tree.name(QStringLiteral("by-id"), b, QStringLiteral("ttyUSB0")));
    QVERIFY(!identity.isBack(tree.port(1)));
    // The first one comes back, on another node: COM1 still leads to the other.
    QVERIFY(tree.plug(QStringLiteral("ttyUSB1")));
    QVERIFY(tree.name(QStringLiteral("by-id"), a, QStringLiteral("ttyUSB1")));
    QVERIFY(identity.isPresent());
    QVERIFY(!identity.isBack(tree.port(1)));
    // The other one leaves and the first one is replugged onto ttyUSB0.
    QVERIFY(tree.dropName(QStringLiteral("by-id"), b));
    QVERIFY(tree.unplug(QStringLiteral("ttyUSB1")));
    QVERIFY(tree.name(QStringLiteral("by-id"), a, QStringLiteral("ttyUSB0")));
    QVERIFY(identity.isBack(tree.port(1)));
}

void TestAutoReconnect::failedReopenWaitsForTheDeviceToGoAndComeBack()
{
    FakeDesk d;
    QVERIFY(d.start());
    QCOMPARE(d.opens(), 1);
    QVERIFY(!d.reconnect().pollTimer().isActive());

    d.device->raiseLost();
    QVERIFY(!d.window->commPort().portOpen());
    QVERIFY(d.reconnect().isWaiting());
    QVERIFY(d.reconnect().pollTimer().isActive());
    ElidedLabel *field = d.window->statusPanel().portProblemField();
    QVERIFY(!field->isHidden());
    QCOMPARE(field->text(), QStringLiteral("COM1 的设备已断开，等待它回来…"));

    // The node never went (a line that dropped): one attempt, which fails.
    d.device->setOpenFails(true);
    d.reconnect().check();
    QCOMPARE(d.opens(), 2);
    QVERIFY(!d.window->commPort().portOpen());
    QVERIFY(d.reconnect().isWaiting());
    // The cause of that failure replaces the waiting text.
    QVERIFY(field->text().startsWith(QStringLiteral("COM1 打不开：")));
    d.reconnect().check();
    d.reconnect().check();
    QCOMPARE(d.opens(), 2);

    // Gone, then back: one more attempt, which opens.
    QVERIFY(d.tree.unplug(QStringLiteral("ttyUSB0")));
    d.reconnect().check();
    QCOMPARE(d.opens(), 2);
    QVERIFY(d.tree.plug(QStringLiteral("ttyUSB0")));
    d.device->setOpenFails(false);
    d.reconnect().check();
    QCOMPARE(d.opens(), 3);
    QVERIFY(d.window->commPort().portOpen());
    QVERIFY(!d.reconnect().isWaiting());
    QVERIFY(!d.reconnect().pollTimer().isActive());
    QVERIFY(field->isHidden());
    QCOMPARE(d.window->frmMain().form().s.PortReady, qint16(-1));
    // Nothing was said in a box: there was no read.
    QCOMPARE(d.messages.boxes.size(), 0);

    // Switched off while waiting: the wait ends, the field with it.
    d.device->raiseLost();
    QVERIFY(d.reconnect().pollTimer().isActive());
    d.window->autoReconnectAction()->setChecked(false);
    QVERIFY(!d.reconnect().pollTimer().isActive());
    QVERIFY(field->isHidden());
    d.reconnect().check();
    QCOMPARE(d.opens(), 3);
}

void TestAutoReconnect::noReopenWhileABoxIsOpen()
{
    FakeDesk d;
    QVERIFY(d.start());
    d.window->startPolling(QStringLiteral("50"));
    QTRY_VERIFY_WITH_TIMEOUT(d.device->written().size() >= 8, Bound);

    // The stored window shows its port-closed box at the next tick; a
    // reopen under it would be undone when the handler goes on (it clears
    // PortReady after the box).
    int opensDuringBox = -1;
    d.messages.whileOpen = [&] {
        d.messages.whileOpen = nullptr;
        d.reconnect().check();
        opensDuringBox = d.opens();
    };
    d.device->raiseLost();
    QTRY_COMPARE_WITH_TIMEOUT(d.messages.boxes.size(), 1, Bound);
    QCOMPARE(d.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(opensDuringBox, 1);
    QCOMPARE(d.window->frmMain().form().s.PortReady, qint16(0));

    // After the box, the next look reopens and the ticks send again.
    QTRY_VERIFY_WITH_TIMEOUT(d.window->commPort().portOpen(), Bound);
    QCOMPARE(d.opens(), 2);
    const int counter = d.ui().lblCounter->text().toInt();
    const qsizetype written = d.device->written().size();
    QTRY_VERIFY_WITH_TIMEOUT(d.ui().lblCounter->text().toInt() >= counter + 3 &&
                                 d.device->written().size() >= written + 3 * 8,
                             Bound);
    d.ui().cmdStopOnce->click();
    QCOMPARE(d.messages.boxes.size(), 1);
}

void TestAutoReconnect::simulatorHangupAndReopen_data()
{
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("自动重连 on") << true;
    QTest::newRow("自动重连 off: as stored") << false;
}

void TestAutoReconnect::simulatorHangupAndReopen()
{
    QFETCH(bool, autoReconnect);

    SimDesk d;
    StderrCapture err;
    QVERIFY2(d.start(autoReconnect), qPrintable(d.sim.lastError()));
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    d.window->startPolling(QStringLiteral("50"));
    QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= 4, Bound);

    d.sim.command(QStringLiteral("hangup"));
    QTRY_COMPARE_WITH_TIMEOUT(d.messages.boxes.size(), 1, Bound);
    QCOMPARE(d.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QVERIFY(!d.window->commPort().portOpen());
    QCOMPARE(d.window->autoReconnect().isWaiting(), autoReconnect);
    const quint64 rowsBefore = d.window->recording().rows();
    const int counterBefore = d.counter();

    // The same link back, to a new pseudo-terminal.
    d.sim.command(QStringLiteral("reopen"));
    QVERIFY(d.sim.waitForReady());
    const DeviceIdentity &identity = d.window->autoReconnect().identity();
    QCOMPARE(identity.name, d.sim.linkPath());
    QVERIFY(identity.isBack(d.sim.linkPath()));

    if (autoReconnect) {
        QTRY_VERIFY_WITH_TIMEOUT(d.window->commPort().portOpen(), Bound);
        QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= rowsBefore + 4, Bound);
        QVERIFY(d.counter() > counterBefore);
        QTRY_COMPARE(d.window->statusPanel().portField()->text(),
                     QStringLiteral("COM1 → ") + d.sim.linkPath());
        QVERIFY(d.window->statusPanel().portProblemField()->isHidden());
    } else {
        // Polling goes on ticking at a closed port, and nothing opens it:
        // wait out three looks' worth of ticks.
        QSignalSpy ticks(&d.window->frmMain().form().Timer2, &QTimer::timeout);
        const int looks = 3 * AutoReconnect::PollMs / 50;
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= looks, Bound);
        QVERIFY(!d.window->autoReconnect().pollTimer().isActive());
        QVERIFY(!d.window->commPort().portOpen());
        QCOMPARE(d.counter(), counterBefore);
        QCOMPARE(d.window->recording().rows(), rowsBefore);
        QCOMPARE(d.window->statusPanel().portField()->text(), QStringLiteral("COM1 未打开"));
    }
    QVERIFY(d.window->frmMain().form().Timer2.isActive());
    d.ui().cmdStopOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(!d.window->tracker().isOpen(), Bound);
    d.window->stopRecording();
    QCOMPARE(d.messages.boxes.size(), 1);

    const QByteArray said = err.text();
    const QByteArray waiting =
        "th5061e: COM1: the device went away; waiting for " + d.sim.linkPath().toLocal8Bit();
    const QByteArray back = "th5061e: COM1: " + d.sim.linkPath().toLocal8Bit() + " is back";
    QCOMPARE(said.contains(waiting), autoReconnect);
    QCOMPARE(said.contains(back), autoReconnect);

    // One record, one header, rows on both sides of the loss when it reopened.
    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY(record.complete());
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.raw.count("# program:"), 1);
    if (autoReconnect) {
        QVERIFY(record.rows.size() >= int(rowsBefore) + 4);
        QCOMPARE(record.rows.last().value(RecordFile::Status), QStringLiteral("ok"));
    } else {
        QCOMPARE(record.rows.size(), int(rowsBefore));
    }
}

QTEST_MAIN(TestAutoReconnect)
#include "tst_autoreconnect.moc"
