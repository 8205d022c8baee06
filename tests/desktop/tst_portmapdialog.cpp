/*
 * Runs the port mapping dialog over a make-believe /dev and /sys in a temporary folder and checks
 * its tables, the links it makes and removes, its polling and its hints. A Lab plugs and unplugs
 * adapters by changing files and a list of ports together. The dialog's catalog reads that list
 * through a forwarder, so a change shows at the next refresh, whether called by the test or by the
 * dialog's timer. The Lab has to be created before the dialog and outlive it.
 */
#include "desktop/portmapdialog.h"
#include "serial/portcatalog.h"
#include "tests/support/unprivilegedrun.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hands out the list as it stands at the time of the call, so editing it is enough to make an
// adapter come or go.
class FakeEnumerator : public PortEnumerator
{
public:
    QList<Port> list;
    QList<Port> ports() const override { return list; }
};

// Returns the text stored in the link, without resolving it, so a test can tell a by-id path from
// the device node it leads to. The result is null when the path is not a link.
QString readLink(const QString &path)
{
    char buffer[4096];
    // readlink adds no closing zero, so the byte count it returns is what sets the length of the
    // name.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

// A fake /dev and /sys with adapters plugged in through plug(), as udev
// would leave them: the device node, its by-id and by-path links, and for
// FTDI adapters a latency_timer when one is given.
class Lab
{
public:
    Lab()
    {
        // Steps that fail are gathered in m_ok instead of stopping the test on the spot; a test
        // asks ok() once its adapters are plugged in.
        QDir root(m_dir.path());
        m_ok = root.mkpath(QStringLiteral("dev/serial/by-id")) &&
               root.mkpath(QStringLiteral("dev/serial/by-path")) &&
               root.mkpath(QStringLiteral("sys/bus/usb-serial/devices")) &&
               root.mkpath(QStringLiteral("settings"));
        m_enumerator = std::make_unique<FakeEnumerator>();
    }

    // The catalog over this lab, for the dialog to take.
    std::unique_ptr<PortCatalog> catalog()
    {
        struct Forward : PortEnumerator
        {
            FakeEnumerator *to;
            QList<Port> ports() const override { return to->ports(); }
        };
        auto forward = std::make_unique<Forward>();
        forward->to = m_enumerator.get();
        return std::make_unique<PortCatalog>(std::move(forward), m_dir.filePath("dev"),
                                             m_dir.filePath("sys"));
    }

    // An empty byId or byPath leaves that link out, and a negative latency leaves out the timer
    // file. The defaults can so describe an adapter whose latency nobody can read.
    void plug(const QString &tty, const QString &description, const QString &serial, quint16 vid,
              quint16 pid, const QString &byId, const QString &byPath, int latency = -1)
    {
        QFile node(dev(tty));
        // m_ok stands last in this and the following conditions so that the step is still carried
        // out after an earlier failure, and a success cannot wipe that failure out.
        m_ok = node.open(QIODevice::WriteOnly) && m_ok;
        // The target is relative to the link's own folder: from dev/serial/by-id, two levels up is
        // dev, so ../../ttyUSB0 reaches dev/ttyUSB0.
        const QByteArray target = QFile::encodeName(QStringLiteral("../../") + tty);
        if (!byId.isEmpty())
            m_ok = ::symlink(target.constData(),
                             QFile::encodeName(name("by-id", byId)).constData()) == 0 &&
                   m_ok;
        if (!byPath.isEmpty())
            m_ok = ::symlink(target.constData(),
                             QFile::encodeName(name("by-path", byPath)).constData()) == 0 &&
                   m_ok;
        if (latency >= 0) {
            const QString folder =
                m_dir.filePath(QStringLiteral("sys/bus/usb-serial/devices/") + tty);
            QFile file(folder + QStringLiteral("/latency_timer"));
            // The order matters: the folder has to exist before the file in it can be opened for
            // writing.
            m_ok = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
                   file.write(QByteArray::number(latency) + '\n') > 0 && m_ok;
        }
        PortEnumerator::Port p;
        p.device = dev(tty);
        p.description = description;
        // Only FTDI's vendor number gets a manufacturer; the others have an empty one.
        p.manufacturer = vid == PortCatalog::FtdiVendorId ? QStringLiteral("FTDI") : QString();
        p.serialNumber = serial;
        p.hasVendorId = p.hasProductId = true;
        p.vendorId = vid;
        p.productId = pid;
        m_enumerator->list.append(p);
    }

    // Takes away the node and the list entry but leaves the by-id and by-path links and the timer
    // file. A COM link made through by-id then dangles, which assignAndRemove() relies on.
    void unplug(const QString &tty)
    {
        m_enumerator->list.removeIf(
            [&](const PortEnumerator::Port &p) { return p.device == dev(tty); });
        QFile::remove(dev(tty));
    }

    // Two FT232R adapters: ttyUSB0 with a 16 ms latency timer, ttyUSB1 at 1 ms.
    void plugTwo()
    {
        plug(QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART"),
             QStringLiteral("A50285BI"), 0x0403, 0x6001,
             QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
             QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0"), 16);
        plug(QStringLiteral("ttyUSB1"), QStringLiteral("FT232R USB UART"),
             QStringLiteral("A7X0Q2KD"), 0x0403, 0x6001,
             QStringLiteral("usb-FTDI_FT232R_USB_UART_A7X0Q2KD-if00-port0"),
             QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"), 1);
    }

    bool ok() const { return m_dir.isValid() && m_ok; }
    QString dev(const QString &tty) const { return m_dir.filePath(QStringLiteral("dev/") + tty); }
    QString name(const char *folder, const QString &link) const
    {
        return dev(QStringLiteral("serial/") + QLatin1String(folder) + QLatin1Char('/') + link);
    }
    QString settings() const { return m_dir.filePath(QStringLiteral("settings")); }
    // The Lab makes the settings folder but not ports inside it, so in assignAndRemove() that
    // folder appears only when the dialog makes its first link.
    QString port(int n) const { return settings() + QStringLiteral("/ports/COM%1").arg(n); }

private:
    QTemporaryDir m_dir;
    bool m_ok = true;
    // Outlives the dialogs, whose catalogs read it through a forwarder.
    std::unique_ptr<FakeEnumerator> m_enumerator;
};

// A missing item gives a marker instead of a null pointer, so a comparison fails with readable
// text rather than a crash.
QString cell(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<no item>");
}

// Finds a device by its path, because row numbers shift when adapters come and go. -1 means that
// it is not listed.
int rowOf(const QTableWidget *table, const QString &device)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (cell(table, row, PortMapDialog::PathColumn) == device)
            return row;
    }
    return -1;
}

} // namespace

class TestPortMapDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryDevice();
    void assignAndRemove();
    void refusalIsShown();
    void followsPlugging();
    void latencyHint_data();
    void latencyHint();
    void permissionFix();
};

void TestPortMapDialog::showsEveryDevice()
{
    Lab lab;
    lab.plugTwo();
    QVERIFY(lab.ok());
    PortMapDialog dialog(lab.settings(), lab.catalog());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("串口映射"));

    const QTableWidget *devices = dialog.deviceTable();
    QCOMPARE(devices->rowCount(), 2);
    using D = PortMapDialog;
    // The entries follow the order of the device columns. The loop below runs to
    // DeviceColumnCount, so a new column needs an entry here or at() runs past the end.
    const QStringList first = {lab.dev("ttyUSB0"),
                               "FT232R USB UART",
                               "FTDI",
                               "A50285BI",
                               "0403:6001",
                               "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                               "空闲",
                               "可以",
                               "16 ms"};
    for (int column = 0; column < D::DeviceColumnCount; ++column)
        QCOMPARE(cell(devices, 0, column), first.at(column));
    QCOMPARE(cell(devices, 1, D::PathColumn), lab.dev("ttyUSB1"));
    QCOMPARE(cell(devices, 1, D::LatencyColumn), QStringLiteral("1 ms"));

    const QTableWidget *mappings = dialog.mappingTable();
    // There is a row for each of COM1 to COM16 even with no links made. Row n - 1 belongs to COMn
    // and falls back to /dev/ttyS with the same n - 1, as row 15 shows for COM16.
    QCOMPARE(mappings->rowCount(), 16);
    QCOMPARE(cell(mappings, 0, D::PortColumn), QStringLiteral("COM1"));
    QCOMPARE(cell(mappings, 0, D::OpensColumn), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(cell(mappings, 15, D::PortColumn), QStringLiteral("COM16"));
    QCOMPARE(cell(mappings, 15, D::OpensColumn), QStringLiteral("/dev/ttyS15"));
}

void TestPortMapDialog::assignAndRemove()
{
    Lab lab;
    lab.plugTwo();
    QVERIFY(lab.ok());
    PortMapDialog dialog(lab.settings(), lab.catalog());
    auto *port = dialog.findChild<QComboBox *>(QStringLiteral("port"));
    auto *assign = dialog.findChild<QPushButton *>(QStringLiteral("assign"));
    auto *remove = dialog.findChild<QPushButton *>(QStringLiteral("remove"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("status"));
    QVERIFY(port && assign && remove && status);
    QTableWidget *devices = dialog.deviceTable();
    QTableWidget *mappings = dialog.mappingTable();

    // No device is selected yet, so there is nothing to assign.
    QVERIFY(!assign->isEnabled());
    devices->selectRow(rowOf(devices, lab.dev("ttyUSB1")));
    port->setCurrentIndex(port->findText(QStringLiteral("COM3")));
    QVERIFY(assign->isEnabled());
    // COM3 has no link at this point, so there is nothing to remove; the button depends on the
    // chosen port, not on the device.
    QVERIFY(!remove->isEnabled());
    QTest::mouseClick(assign, Qt::LeftButton);

    const QString byId = lab.name("by-id", "usb-FTDI_FT232R_USB_UART_A7X0Q2KD-if00-port0");
    // The link stores the by-id name, not ttyUSB1. That name carries the adapter's serial number,
    // so it still finds the same adapter when the tty numbers change.
    QCOMPARE(readLink(lab.port(3)), byId);
    QVERIFY2(status->text().contains(QStringLiteral("COM3")), qPrintable(status->text()));
    using D = PortMapDialog;
    QCOMPARE(cell(mappings, 2, D::OpensColumn), QStringLiteral("ports/COM3"));
    // The target column repeats what the link says, while the next one follows it to the end: COM3
    // leads to the by-id link, and that leads to dev/ttyUSB1.
    QCOMPARE(cell(mappings, 2, D::TargetColumn), byId);
    QCOMPARE(cell(mappings, 2, D::ReachesColumn),
             QStringLiteral("%1（FT232R USB UART）").arg(lab.dev("ttyUSB1")));
    // The other rows still open the built-in ports.
    QCOMPARE(cell(mappings, 1, D::OpensColumn), QStringLiteral("/dev/ttyS1"));
    // The selection survives the rebuild.
    QCOMPARE(rowOf(devices, lab.dev("ttyUSB1")), devices->selectedItems().first()->row());

    // A pulled adapter leaves the link; the row says it leads nowhere.
    lab.unplug(QStringLiteral("ttyUSB1"));
    // Called by hand because this dialog is never shown, and its timer runs only while it is on
    // screen.
    dialog.refresh();
    QCOMPARE(devices->rowCount(), 1);
    QVERIFY(cell(mappings, 2, D::ReachesColumn).contains(QStringLiteral("不存在")));

    // Row 2 is COM3. Selecting a mapping also moves the port list to it, and a link that leads
    // nowhere can still be removed.
    mappings->selectRow(2);
    QCOMPARE(port->currentText(), QStringLiteral("COM3"));
    QVERIFY(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    // Asks about the link itself. A check for existence would follow it and say no in either case,
    // since the adapter is already gone.
    QVERIFY(!QFileInfo(lab.port(3)).isSymLink());
    QCOMPARE(cell(mappings, 2, D::OpensColumn), QStringLiteral("/dev/ttyS2"));
    QVERIFY(!remove->isEnabled());
    QVERIFY2(status->text().contains(QStringLiteral("已删除 COM3")), qPrintable(status->text()));
}

void TestPortMapDialog::refusalIsShown()
{
    Lab lab;
    lab.plugTwo();
    QVERIFY(lab.ok());
    // A real folder stands where the COM4 link would go. The folder inside it lets the last line
    // prove that the refused assignment left the contents alone.
    QVERIFY(QDir().mkpath(lab.port(4) + QStringLiteral("/kept")));
    PortMapDialog dialog(lab.settings(), lab.catalog());
    using D = PortMapDialog;
    QCOMPARE(cell(dialog.mappingTable(), 3, D::TargetColumn),
             QStringLiteral("（不是链接，是文件夹）"));

    dialog.deviceTable()->selectRow(0);
    auto *port = dialog.findChild<QComboBox *>(QStringLiteral("port"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM4")));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("assign")), Qt::LeftButton);
    const QString text = dialog.findChild<QLabel *>(QStringLiteral("status"))->text();
    QVERIFY2(text.contains(lab.port(4)) && text.contains(QStringLiteral("文件夹")) &&
                 text.contains(QStringLiteral("未作改动")),
             qPrintable(text));
    QVERIFY(QFileInfo(lab.port(4) + QStringLiteral("/kept")).isDir());
}

void TestPortMapDialog::followsPlugging()
{
    Lab lab;
    lab.plugTwo();
    QVERIFY(lab.ok());
    PortMapDialog dialog(lab.settings(), lab.catalog());
    auto *timer = dialog.findChild<QTimer *>(QStringLiteral("pollTimer"));
    QVERIFY(timer);
    // The timer rests until the dialog is shown and stops again when it is hidden, so a closed
    // dialog does not keep scanning the ports.
    QVERIFY(!timer->isActive());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(timer->isActive());
    // With at most a second between polls, the two-second waits below leave room for a change to
    // be noticed.
    QVERIFY(timer->interval() <= 1000);

    // Nothing changed: the tables stay as they are, selection included.
    QTableWidget *devices = dialog.deviceTable();
    devices->selectRow(1);
    // Starts counting only now, so the rebuild from the dialog's construction is not included. A
    // refresh that finds the same ports must emit nothing.
    QSignalSpy rebuilt(&dialog, &PortMapDialog::listsChanged);
    dialog.refresh();
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(devices->selectedItems().first()->row(), 1);

    lab.plug(QStringLiteral("ttyUSB2"), QStringLiteral("USB Serial"), QString(), 0x1a86, 0x7523,
             QStringLiteral("usb-1a86_USB_Serial-if00-port0"), QString());
    // No refresh() is called here or after the unplugging below; the running timer has to find the
    // change by itself.
    QTRY_COMPARE_WITH_TIMEOUT(devices->rowCount(), 3, 2000);
    QCOMPARE(cell(devices, 2, PortMapDialog::PathColumn), lab.dev("ttyUSB2"));
    // A dash stands for an adapter that is not FTDI and has no such timer. An FTDI adapter whose
    // timer cannot be read shows 未知 instead, as latencyHint() checks.
    QCOMPARE(cell(devices, 2, PortMapDialog::LatencyColumn), QStringLiteral("—"));

    lab.unplug(QStringLiteral("ttyUSB0"));
    QTRY_COMPARE_WITH_TIMEOUT(devices->rowCount(), 2, 2000);
    QCOMPARE(rowOf(devices, lab.dev("ttyUSB0")), -1);

    dialog.hide();
    QVERIFY(!timer->isActive());
}

// The rows close in on the limit: 99 ms still brings the hint and 100 ms does not. Zero means no
// polling, so it gives no hint although it is below the limit.
void TestPortMapDialog::latencyHint_data()
{
    QTest::addColumn<int>("pollingMs");
    QTest::addColumn<bool>("hinted");

    QTest::newRow("not polling") << 0 << false;
    QTest::newRow("50 ms") << 50 << true;
    QTest::newRow("99 ms") << 99 << true;
    QTest::newRow("100 ms") << 100 << false;
    QTest::newRow("1 s") << 1000 << false;
}

void TestPortMapDialog::latencyHint()
{
    QFETCH(int, pollingMs);
    QFETCH(bool, hinted);

    Lab lab;
    lab.plugTwo();
    // A third FTDI adapter with no timer file. Its latency is unknown, and the hint must not name
    // it as if it were slow.
    lab.plug(QStringLiteral("ttyUSB2"), QStringLiteral("FT232R USB UART"), QStringLiteral("B1"),
             0x0403, 0x6001, QString(), QString());
    QVERIFY(lab.ok());
    PortMapDialog dialog(lab.settings(), lab.catalog());
    QCOMPARE(cell(dialog.deviceTable(), 2, PortMapDialog::LatencyColumn), QStringLiteral("未知"));
    dialog.setPollingPeriodMs(pollingMs);
    auto *hints = dialog.findChild<QLabel *>(QStringLiteral("hints"));
    QVERIFY(hints);
    // The dialog is not shown in this test, so isVisible() would be false in every row; isHidden()
    // tells what the dialog decided for the label.
    QCOMPARE(!hints->isHidden(), hinted);
    // ttyUSB0 is the one adapter known to be above 1 ms, at 16 ms. The command names the real
    // /sys, where the user would type it, not the Lab's folder that the value was read from.
    const QString command =
        QStringLiteral("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    QCOMPARE(hints->text().contains(command), hinted);
    QCOMPARE(hints->text().contains(QStringLiteral("ATTR{latency_timer}=\"1\"")), hinted);
    // ttyUSB1 is at 1 ms already, and ttyUSB2's timer is unknown.
    QVERIFY(!hints->text().contains(QStringLiteral("ttyUSB1")));
    QVERIFY(!hints->text().contains(QStringLiteral("ttyUSB2")));
}

void TestPortMapDialog::permissionFix()
{
    // Root may open the node whatever its mode, so as root the access column could not show a
    // refusal.
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    Lab lab;
    lab.plugTwo();
    QVERIFY(lab.ok());
    // Group read and write only: this user, the owner, may not; joining the group would help.
    QCOMPARE(::chmod(QFile::encodeName(lab.dev("ttyUSB1")).constData(), 0060), 0);
    // The node was created by this process, so its group is expected to be the process's effective
    // one, and the suggested command has to name it.
    const group *own = ::getgrgid(::getegid());
    QVERIFY(own);
    const QString fix =
        QStringLiteral("sudo usermod -aG %1 $USER").arg(QString::fromLocal8Bit(own->gr_name));

    PortMapDialog dialog(lab.settings(), lab.catalog());
    const QTableWidget *devices = dialog.deviceTable();
    QCOMPARE(cell(devices, 0, PortMapDialog::AccessColumn), QStringLiteral("可以"));
    const QString access = cell(devices, 1, PortMapDialog::AccessColumn);
    QVERIFY2(access.startsWith(QStringLiteral("不可以")) && access.contains(fix) &&
                 access.contains(QStringLiteral("重新登录")),
             qPrintable(access));
    // With access refused, the use column says unknown instead of claiming that the port is free.
    QCOMPARE(cell(devices, 1, PortMapDialog::UseColumn), QStringLiteral("未知"));
    auto *hints = dialog.findChild<QLabel *>(QStringLiteral("hints"));
    QVERIFY(!hints->isHidden());
    // The hint label has to name the adapter as well as the command, because the other one in the
    // list needs no change.
    QVERIFY2(hints->text().contains(QStringLiteral("ttyUSB1")) && hints->text().contains(fix),
             qPrintable(hints->text()));
}

QTEST_MAIN(TestPortMapDialog)
#include "tst_portmapdialog.moc"
