/*
 * Drives the scan dialog and the address change dialog through their widgets and checks what the
 * user would see. Each dialog gets a PortLease from a Window, which records the calls for
 * releasing the port, making the device and taking the port back. The simulated instrument can be
 * attached only once a run has started, so the tests do it in the handler of the dialog's started
 * signal. The runs take real time on the event loop, which is why the tests shorten the
 * allowances.
 */
#include "desktop/addresschangedialog.h"
#include "desktop/scandialog.h"
#include "fakeinstrument.h"
#include "scan/devicescanner.h"
#include "scan/probeline.h"
#include "serial/tapdevice.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// The window's side of a lease: what was asked of it, in order, and the
// device it handed out.
struct Window
{
    QStringList calls;
    // A QPointer turns null when the device is deleted, so the check on taking the port back is
    // valid whether or not the device still exists.
    QPointer<FakeSerialDevice> device;
    // Read when the device is made, so it has to be set before the start button is clicked.
    bool openFails = false;

    PortLease lease()
    {
        // The callbacks hold this, so the Window must outlive the dialog; the tests declare it
        // first.
        PortLease l;
        l.release = [this] { calls << QStringLiteral("release"); };
        l.makeDevice = [this]() -> SerialDevice * {
            calls << QStringLiteral("device");
            auto *d = new FakeSerialDevice;
            d->setOpenFails(openFails);
            device = d;
            return d;
        };
        l.deviceFor = [](int port) { return QStringLiteral("/dev/fake/COM%1").arg(port); };
        // The state goes into the recorded text, so a device still open at this point fails the
        // plain comparison of the call lists.
        l.reacquire = [this] {
            // The dialog's device is closed before the window takes the port back.
            calls << (device && device->isOpen() ? QStringLiteral("reacquire while open")
                                                 : QStringLiteral("reacquire"));
        };
        return l;
    }
};

QStringList rowTexts(QTableWidget *table, int row)
{
    // Every cell of the row must hold an item, since item() returns null for one that was not set.
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << table->item(row, column)->text();
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(FakeInstrument::Mode)

class TestScanDialogs : public QObject
{
    Q_OBJECT

private slots:
    void scanListsAndHandsOver();
    void scanListsFaults();
    void scanPortThatDoesNotOpen();
    void closingCancelsTheScan();
    void addressChange_data();
    void addressChange();
};

// An instrument at 9600/7: the port is released, scanned on COM3, given
// back; the row shows it, and 使用此设备 hands its rate and address over.
void TestScanDialogs::scanListsAndHandsOver()
{
    Window window;
    ScanDialog dialog(window.lease(), 3, 9600);
    dialog.setAllowanceMs(2);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("查找设备"));
    FakeInstrument instrument(9600, 7, FakeInstrument::Mode::Good);
    // The scanner and its device are made by the click on start, so this is the earliest point to
    // attach. Captured by reference, window.device is read when the signal fires. A failed
    // QCOMPARE leaves only the lambda, with the instrument unattached.
    connect(&dialog, &ScanDialog::scanStarted, this, [&](DeviceScanner *scanner) {
        QCOMPARE(scanner->settings().device, QStringLiteral("/dev/fake/COM3"));
        QCOMPARE(scanner->settings().lastAddress, 35);
        instrument.attach(&scanner->tap(), window.device);
    });
    QSignalSpy finished(&dialog, &ScanDialog::scanFinished);
    QSignalSpy use(&dialog, &ScanDialog::useDevice);

    QVERIFY(!dialog.useButton()->isEnabled());
    dialog.startButton()->click();
    QVERIFY(dialog.isScanning());
    QVERIFY(!dialog.startButton()->isEnabled());
    QVERIFY(dialog.cancelButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.statusLabel()->text().contains(QStringLiteral("最多还需")),
                             5000);
    // wait() counts only a signal that arrives after it is called, so the scan has to outlast the
    // check of the status text above.
    QVERIFY(finished.wait(30000));

    // The full order of one scan: port released, device made, port taken back after the device was
    // closed.
    QCOMPARE(window.calls, (QStringList{"release", "device", "reacquire"}));
    QCOMPARE(dialog.resultsTable()->rowCount(), 1);
    QCOMPARE(rowTexts(dialog.resultsTable(), 0),
             (QStringList{"9600", "7", "23.45", "56.78", "地址查询"}));
    QCOMPARE(dialog.faultList()->count(), 0);
    QCOMPARE(dialog.progressBar()->value(), dialog.progressBar()->maximum());
    QVERIFY2(dialog.statusLabel()->text().contains(QStringLiteral("找到 1 台设备")),
             qPrintable(dialog.statusLabel()->text()));

    // A finished scan with a find is not enough to enable the button; a row has to be selected.
    dialog.resultsTable()->selectRow(0);
    QVERIFY(dialog.useButton()->isEnabled());
    dialog.useButton()->click();
    QCOMPARE(use.count(), 1);
    // The signal carries the rate first and the address second.
    QCOMPARE(use.at(0).at(0).toInt(), 9600);
    QCOMPARE(use.at(0).at(1).toInt(), 7);
}

void TestScanDialogs::scanListsFaults()
{
    Window window;
    ScanDialog dialog(window.lease(), 1, 9600);
    // All 144 tries go out here, since exceptions drop no rate from the sweep. At 2 ms the
    // allowances add up to about 0.3 s, against 7.2 s at 50 ms.
    dialog.setAllowanceMs(2);
    FakeInstrument instrument(9600, 7, FakeInstrument::Mode::Exceptions);
    connect(&dialog, &ScanDialog::scanStarted, this,
            [&](DeviceScanner *scanner) { instrument.attach(&scanner->tap(), window.device); });
    QSignalSpy finished(&dialog, &ScanDialog::scanFinished);
    dialog.startButton()->click();
    QVERIFY(finished.wait(30000));
    QCOMPARE(dialog.resultsTable()->rowCount(), 0);
    QCOMPARE(dialog.faultList()->count(), 2);
    // A fault of the address read is worded without an address, while the one from the sweep names
    // address 7.
    QCOMPARE(dialog.faultList()->item(0)->text(),
             QStringLiteral("9600 波特，地址查询：异常应答 02"));
    QCOMPARE(dialog.faultList()->item(1)->text(), QStringLiteral("9600 波特，地址 7：异常应答 02"));
    QVERIFY2(dialog.statusLabel()->text().contains(QStringLiteral("没有找到设备")),
             qPrintable(dialog.statusLabel()->text()));
    QVERIFY(!dialog.useButton()->isEnabled());
}

void TestScanDialogs::scanPortThatDoesNotOpen()
{
    Window window;
    window.openFails = true;
    ScanDialog dialog(window.lease(), 2, 9600);
    dialog.startButton()->click();
    // The failure is known by the time click() returns, so no waiting is needed. The port is given
    // back all the same, and the start button works again.
    QVERIFY(!dialog.isScanning());
    QCOMPARE(window.calls, (QStringList{"release", "device", "reacquire"}));
    QVERIFY2(dialog.statusLabel()->text().startsWith(QStringLiteral("无法打开 COM2")),
             qPrintable(dialog.statusLabel()->text()));
    QVERIFY(dialog.startButton()->isEnabled());
}

void TestScanDialogs::closingCancelsTheScan()
{
    Window window;
    // Held by pointer so that the test can delete the dialog in the middle of a scan.
    auto dialog = std::make_unique<ScanDialog>(window.lease(), 1, 9600);
    dialog->allAddressesBox()->setChecked(true);
    int lastAddress = 0;
    // No instrument is attached, so the scan meets silence and is still running when the dialog is
    // closed.
    connect(dialog.get(), &ScanDialog::scanStarted, this,
            [&](DeviceScanner *scanner) { lastAddress = scanner->settings().lastAddress; });
    dialog->show();
    dialog->startButton()->click();
    QVERIFY(dialog->isScanning());
    QCOMPARE(lastAddress, 247);
    // reject() is also what QDialog calls for the Escape key. The scan must have stopped and the
    // port been returned by the time it comes back.
    dialog->reject();
    QVERIFY(!dialog->isScanning());
    QCOMPARE(window.calls, (QStringList{"release", "device", "reacquire"}));
    QVERIFY(dialog->statusLabel()->text().startsWith(QStringLiteral("已取消")));
    // Deleting a dialog that scans gives the port back too.
    dialog->startButton()->click();
    QVERIFY(dialog->isScanning());
    dialog.reset();
    // The second group of three calls comes from the scan that the deletion cut short.
    QCOMPARE(window.calls,
             (QStringList{"release", "device", "reacquire", "release", "device", "reacquire"}));
}

void TestScanDialogs::addressChange_data()
{
    QTest::addColumn<bool>("silentAfterWrite");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("result");

    QTest::newRow("changed") << false << true
                             << QStringLiteral("地址已改为 12：设备在新地址应答了测量读取（温度 "
                                               "23.45，湿度 56.78）。");
    // An echo alone does not count as a change. The instrument confirms the write and then answers
    // at neither address, so the result tells the user to power-cycle it and search again.
    QTest::newRow("stops answering after the write")
        << true << false
        << QStringLiteral(
               "新地址 12 已写出，收到回显（来自原地址 7）；设备在新地址没有应答，在原地址 "
               "7 也没有应答。请给设备断电再上电，然后用“查找设备”找到它。");
}

void TestScanDialogs::addressChange()
{
    QFETCH(bool, silentAfterWrite);
    QFETCH(bool, changed);
    QFETCH(QString, result);

    Window window;
    // With 0 as the current address, the dialog shows 自动查询 and the run asks the device for its
    // address.
    AddressChangeDialog dialog(window.lease(), 4, 9600, 0);
    dialog.setAllowanceMs(5);
    dialog.setSettleMs(0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("修改设备地址"));
    QCOMPARE(dialog.currentAddressBox()->text(), QStringLiteral("自动查询"));
    FakeInstrument instrument(9600, 7, FakeInstrument::Mode::Good);
    // Set before the run, as the instrument has to fall silent right after the write.
    instrument.silentAfterWrite = silentAfterWrite;
    connect(&dialog, &AddressChangeDialog::changeStarted, this, [&](AddressChanger *changer) {
        QCOMPARE(changer->settings().device, QStringLiteral("/dev/fake/COM4"));
        instrument.attach(&changer->line().tap(), window.device);
    });
    QSignalSpy finished(&dialog, &AddressChangeDialog::changeFinished);
    QSignalSpy changedSpy(&dialog, &AddressChangeDialog::addressChanged);

    // Above 35 only with 全部地址.
    dialog.newAddressBox()->setValue(200);
    // The spin box clamps to its maximum, so 200 becomes 35.
    QCOMPARE(dialog.newAddressBox()->value(), 35);
    dialog.newAddressBox()->setValue(12);
    dialog.startButton()->click();
    QVERIFY(dialog.isRunning());
    QVERIFY(finished.wait(10000));

    QCOMPARE(window.calls, (QStringList{"release", "device", "reacquire"}));
    QCOMPARE(dialog.resultLabel()->text(), result);
    // addressChanged is sent only when the device answered at its new address, whereas
    // changeFinished comes in both rows.
    QCOMPARE(changedSpy.count(), changed ? 1 : 0);
    if (changed)
        QCOMPARE(changedSpy.at(0).at(0).toInt(), 12);
    // The steps up to the echo are the same in both rows, because the write gets through either
    // way; only what follows it differs.
    const QString steps = dialog.stepLog()->toPlainText();
    QVERIFY2(steps.contains(QStringLiteral("设备当前地址为 7")), qPrintable(steps));
    QVERIFY2(steps.contains(QStringLiteral("收到回显（来自原地址 7）")), qPrintable(steps));
    QVERIFY(dialog.startButton()->isEnabled());
}

// Unlike the scanner test, this one needs a full QApplication, because it creates widgets.
QTEST_MAIN(TestScanDialogs)
#include "tst_scandialogs.moc"
