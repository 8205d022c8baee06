/*
 * Drives a complete main window over a fake serial device and checks what hangs off it: menu
 * entries, the trend window, start options, the port scan, the settings folder text and the user
 * guide. Each test makes its own Shell, which writes comm.set to a temporary folder, builds the
 * window on that folder and loads it, so tests share no window or port. Bytes fed to the device
 * come out as readings in the trend, and what the window sends is read back from the device's list
 * of operations. Message boxes are collected in RecordingMessages, where a test can count them.
 */
#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/commandline.h"
#include "desktop/diagnosticswindow.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/scandialog.h"
#include "desktop/statuspanel.h"
#include "desktop/trendwindow.h"
#include "desktop/userguidewindow.h"
#include "scan/devicescanner.h"
#include "serial/devicecommport.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/window/recordingmessages.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QtTest>

#include <qcustomplot.h>

#include "ui_frmmain.h"

#include <memory>

// The shell's entries for the trend window and the two port tools: menus,
// the limits the trend shows, the start options and how the tools borrow
// the window's port.
class TestWindowTools : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other slots. A slot ending in _data fills the table for
    // the slot of the same name, which then runs once per row.
    void initTestCase();
    void menuEntries_data();
    void menuEntries();
    void trendGetsReadingsAndWrittenLimits();
    void startOptions_data();
    void startOptions();
    void scanBorrowsThePort();
    void settingsFolderIsNamed();
    void guideShowsItsPictures();
};

namespace {

// A reply of the instrument at address 1: 23.45 C, 60.00 %RH.
const QByteArray GoodReply = QByteArray::fromHex("010304092917702673");

// Member order matters: the window is declared last, so it is destroyed first, while the messages
// and the folder it was given still exist.
struct Shell
{
    QTemporaryDir dir;
    RecordingMessages messages;
    // Handed to the window in the constructor. Shell keeps the pointer to feed bytes and read
    // operations, and does not delete it.
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

    Shell()
    {
        // The settings file has to be on disk before load() runs; it gives port 1 at 19200 baud.
        QFile file(dir.filePath(QStringLiteral("comm.set")));
        file.open(QIODevice::WriteOnly);
        file.write("1,19200\r\n");
        file.close();
        window = std::make_unique<MainWindow>(messages, dir.path(), device);
        window->load();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    TrendWindow &trend() { return window->trend(); }
};

// Finds the menu bar entry whose menu directly holds the action. Submenus are not searched, and an
// action in none of the menus gives nullptr, so callers check the result before using it.
QMenu *menuOf(MainWindow &window, QAction *action)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->menu() && top->menu()->actions().contains(action))
            return top->menu();
    }
    return nullptr;
}

// The limit line's value, or nothing when it is hidden.
std::optional<double> limitShown(TrendWindow &trend, int index)
{
    // The line is taken as horizontal, so the y coordinate of its first point is the limit in plot
    // units.
    QCPItemStraightLine *line = trend.limitLine(index);
    if (!line->visible())
        return std::nullopt;
    return line->point1->coords().y();
}

} // namespace

void TestWindowTools::initTestCase()
{
    // Sends Qt's standard locations to separate test folders, so a run does not touch the user's
    // own settings.
    QStandardPaths::setTestModeEnabled(true);
}

void TestWindowTools::menuEntries_data()
{
    // The name column holds the action's object name, by which the test finds it. Titles and texts
    // include the & mnemonics and must match exactly.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("trend") << "actionTrend"
                           << "视图(&V)"
                           << "趋势图(&T)"
                           << "Ctrl+T";
    QTest::newRow("open record") << "actionOpenRecord"
                                 << "文件(&F)"
                                 << "打开记录(&O)…"
                                 << "Ctrl+O";
    QTest::newRow("scan") << "actionScan"
                          << "工具(&T)"
                          << "查找设备(&F)…"
                          << "";
    QTest::newRow("address") << "actionAddressChange"
                             << "工具(&T)"
                             << "修改设备地址(&C)…"
                             << "";
}

void TestWindowTools::menuEntries()
{
    QFETCH(QString, name);
    QFETCH(QString, menu);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    Shell shell;
    auto *action = shell.window->findChild<QAction *>(name);
    QVERIFY(action);
    // Looked up from the action rather than by title, so an action placed in a different menu
    // fails on the title comparison below.
    QMenu *in = menuOf(*shell.window, action);
    QVERIFY(in);
    QCOMPARE(in->title(), menu);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));
    // Nothing new is shown at start, and the stored hidden group stays hidden.
    QVERIFY(!shell.trend().isVisible());
    QVERIFY(shell.ui().Frame12->isHidden());
}

void TestWindowTools::trendGetsReadingsAndWrittenLimits()
{
    Shell shell;
    shell.window->show();
    // Collecting while hidden: a read before the window is ever shown is in it.
    shell.ui().comDoOnce->click();
    // The registers in this reply are 0x0929 = 2345 and 0x1770 = 6000, which the trend stores
    // divided by 100 as 23.45 and 60.00.
    shell.device->feed(GoodReply);
    // The reply is handled from the event loop, so the test has to wait for the first row. The
    // first index of valueAt below picks the quantity, the second the row.
    QTRY_COMPARE(shell.trend().liveSeries().size(), qsizetype(1));
    QCOMPARE(shell.trend().liveSeries().valueAt(0, 0), 23.45f);
    QCOMPARE(shell.trend().liveSeries().valueAt(1, 0), 60.0f);

    shell.window->trendAction()->trigger();
    QTRY_VERIFY(shell.trend().isVisible());

    // From the start the lines stand where the stored boxes put them (hundredths).
    const std::array<QLineEdit *, 4> boxes{shell.ui().txtsetValue_0, shell.ui().txtsetValue_1,
                                           shell.ui().txtsetValue_2, shell.ui().txtsetValue_3};
    // Kept for the whole test as the reference for lines that must not move.
    std::array<std::optional<double>, 4> atStart;
    for (int i = 0; i < 4; ++i) {
        atStart[i] = limitShown(shell.trend(), i);
        // Guards the dereference on the next line: a hidden line gives an empty optional.
        QVERIFY(atStart[i]);
        QCOMPARE(*atStart[i], boxes[i]->text().toDouble() / 100);
    }

    // A limit counts once it is written: typing alone changes nothing.
    boxes[0]->setText(QStringLiteral("2550"));
    boxes[3]->setText(QStringLiteral("4000"));
    QCOMPARE(limitShown(shell.trend(), 0), atStart[0]);
    // Clears the operations from start-up and the read, so the frame looked for below can only
    // come from this click.
    shell.device->clearOps();
    shell.ui().cmdSet_0->click();
    // The stored handler still wrote it to the instrument.
    QVERIFY(shell.device->ops().join('\n').contains(QStringLiteral("write FA 06 0A 00 09 F6")));
    QCOMPARE(limitShown(shell.trend(), 0), std::optional<double>(25.5));
    // Every box is read again at a write, as the window shows them.
    QCOMPARE(limitShown(shell.trend(), 3), std::optional<double>(40.0));
    // Box 1 was not edited, so reading it again gives the same line as at the start.
    QCOMPARE(limitShown(shell.trend(), 1), atStart[1]);

    // A box that cannot be read has no line (the form says the value is wrong).
    boxes[1]->setText(QStringLiteral("abc"));
    shell.ui().cmdSet_1->click();
    QCOMPARE(limitShown(shell.trend(), 1), std::nullopt);
    QCOMPARE(limitShown(shell.trend(), 0), std::optional<double>(25.5));
    // Counts over the whole test: the unreadable value gave one box, and the earlier valid write
    // gave none.
    QCOMPARE(shell.messages.boxes.size(), 1);
}

// @a and @b are placeholders for a path known only once the Shell exists, and both become the same
// file. Rows with an exit code of 2 expect the parser to refuse the arguments.
void TestWindowTools::startOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("trend");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("exitCode"); // -1: the window starts
    QTest::newRow("nothing") << QStringList{} << false << 0 << -1;
    QTest::newRow("--trend") << QStringList{"--trend"} << true << 0 << -1;
    QTest::newRow("--open-record one") << QStringList{"--open-record", "@a"} << false << 1 << -1;
    QTest::newRow("--open-record files after")
        << QStringList{"--open-record", "@a", "@b"} << false << 2 << -1;
    QTest::newRow("--open-record twice")
        << QStringList{"--open-record", "@a", "--open-record", "@b"} << false << 2 << -1;
    QTest::newRow("--open-record without a file")
        << QStringList{"--open-record"} << false << 0 << 2;
    QTest::newRow("--open-record empty") << QStringList{"--open-record", ""} << false << 0 << 2;
    QTest::newRow("file without --open-record") << QStringList{"@a"} << false << 0 << 2;
}

void TestWindowTools::startOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, trend);
    QFETCH(int, files);
    QFETCH(int, exitCode);
    Shell shell;
    const QString record = shell.dir.filePath(QStringLiteral("a.csv"));
    {
        // The inner scope closes the file, and so flushes it, before the window reads it.
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("time,temperature_c,humidity_rh,status\n"
                   "2026-01-02T03:04:05.000+00:00,21.50,40.00,ok\n"
                   "2026-01-02T03:04:06.000+00:00,21.60,41.00,ok\n");
    }
    for (QString &argument : arguments) {
        if (argument == QLatin1String("@a") || argument == QLatin1String("@b"))
            argument = record;
    }
    // As in argv, the first entry is the program name, and the arguments follow it.
    const commandline::Parsed parsed =
        commandline::parse(QStringList{QStringLiteral("th5061e")} + arguments);
    // Refused arguments end the test here, since there are no options to apply. The output must
    // mention the option so that the user can see what was wrong.
    if (exitCode >= 0) {
        QCOMPARE(parsed.exitCode, std::optional<int>(exitCode));
        QVERIFY(parsed.output.contains(QStringLiteral("open-record")));
        return;
    }
    // Tests that no exit code is present, not that it is zero: a parsed code of 0 would also fail
    // here.
    QVERIFY2(!parsed.exitCode, qPrintable(parsed.output));
    QCOMPARE(parsed.options.trend, trend);
    QCOMPARE(parsed.options.openRecords.size(), files);
    for (const QString &file : parsed.options.openRecords)
        QCOMPARE(file, record);

    // Created before the options are applied, so that no signal is missed. The wait below needs a
    // signal that comes later, from the event loop.
    QSignalSpy opened(&shell.trend(), &TrendWindow::recordsOpened);
    shell.window->show();
    shell.window->applyStartOptions(parsed.options);
    // Opening a record shows the trend window even without --trend.
    QCOMPARE(shell.trend().isVisible(), trend || files > 0);
    if (files > 0) {
        QVERIFY(opened.wait(5000));
        QVERIFY(shell.trend().showingRecords());
        // The same file twice is the same two rows on one span, or twice as many.
        QVERIFY(shell.trend().recordSeries().size() >= 2);
        QCOMPARE(shell.trend().recordSeries().valueAt(0, 0), 21.5f);
    }
}

// Follows the port through a whole loan: open and polling, released for the scan, then taken back
// with polling left off.
void TestWindowTools::scanBorrowsThePort()
{
    Shell shell;
    shell.window->show();
    const Form &form = shell.window->frmMain().form();
    QVERIFY(shell.window->commPort().portOpen());

    // The menu opens the dialog; nothing is taken until a scan starts.
    shell.window->scanAction()->trigger();
    auto *fromMenu = shell.window->findChild<ScanDialog *>(QStringLiteral("scanDialog"));
    QVERIFY(fromMenu);
    QTRY_VERIFY(fromMenu->isVisible());
    QVERIFY(shell.window->commPort().portOpen());
    fromMenu->close();

    // Polling is started so that the scan has a running timer to stop.
    shell.window->startPolling(QStringLiteral("200"));
    QVERIFY(form.Timer2.isActive());

    // The window's own lease, on a fake line for the dialog's side.
    PortLease lease = shell.window->portLease();
    // The lambda hands out this same object on each call, which lets the test look at the dialog's
    // side of the line.
    auto *line = new FakeSerialDevice;
    lease.makeDevice = [line]() -> SerialDevice * { return line; };
    ScanDialog dialog(lease, 1, 19200, shell.window.get());
    dialog.setAllowanceMs(1);
    // Runs inside startScan(), at the moment the signal is emitted. A failing QVERIFY here only
    // leaves the lambda, so the same conditions are checked again after the call.
    QObject::connect(&dialog, &ScanDialog::scanStarted, shell.window.get(), [&](DeviceScanner *) {
        // The window let go before the dialog's line opens.
        QVERIFY(!form.Timer2.isActive());
        QVERIFY(!shell.window->commPort().portOpen());
    });
    // From here on the list holds only what the loan causes: one close, and later one open.
    shell.device->clearOps();
    dialog.startScan();
    QVERIFY(dialog.isScanning());
    QVERIFY(!form.Timer2.isActive());
    QVERIFY(!shell.window->commPort().portOpen());
    QVERIFY(shell.device->ops().contains(QStringLiteral("close")));
    QVERIFY(line->isOpen());

    QSignalSpy finished(&dialog, &ScanDialog::scanFinished);
    dialog.cancelScan();
    // The scan may finish inside cancelScan() or later from the event loop; wait() alone would
    // miss the first case.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    // Given back: open again as a pick of COM1 opens it, polling stays stopped.
    QVERIFY(shell.window->commPort().portOpen());
    // The trailing space limits the match to entries that have "open " followed by more text.
    // Exactly one means the port was not reopened twice.
    QCOMPARE(shell.device->ops().filter(QStringLiteral("open ")).size(), 1);
    QVERIFY(!form.Timer2.isActive());
    QCOMPARE(shell.messages.boxes.size(), 0);
}

void TestWindowTools::settingsFolderIsNamed()
{
    Shell shell;
    // A window built from a plain path reports the folder as given by --settings; the two windows
    // further down pass a source of their own and get a different ending.
    const QString expected = QStringLiteral("设置文件夹：%1（--settings 指定）")
                                 .arg(QDir::toNativeSeparators(shell.dir.path()));
    QCOMPARE(shell.window->settingsFolderText(), expected);
    QVERIFY(shell.window->aboutText().contains(expected));
    QTRY_VERIFY(shell.window->statusPanel().portField()->toolTip().endsWith(expected));

    RecordingMessages messages;
    // Not loaded or shown: the folder text is available as soon as the window is constructed.
    MainWindow beside(
        messages, SettingsLocation{shell.dir.path(), SettingsLocation::Source::BesideExecutable},
        new FakeSerialDevice);
    QVERIFY(beside.settingsFolderText().endsWith(QStringLiteral("（程序所在文件夹）")));
    MainWindow installed(messages,
                         SettingsLocation{shell.dir.path(), SettingsLocation::Source::UserConfig},
                         new FakeSerialDevice);
    QVERIFY(installed.settingsFolderText().endsWith(
        QStringLiteral("（用户配置文件夹，已安装的程序）")));
}

void TestWindowTools::guideShowsItsPictures()
{
    Shell shell;
    shell.window->userGuideAction()->trigger();
    auto *guide = shell.window->findChild<UserGuideWindow *>();
    QVERIFY(guide);
    auto *browser = guide->findChild<QTextBrowser *>();
    QVERIFY(browser);
    QFile markdown(QString::fromLatin1(UserGuideWindow::Resource));
    QVERIFY(markdown.open(QIODevice::ReadOnly));
    // Matches Markdown images and captures the target: ![Main](main.png) gives main.png.
    const QRegularExpression image(QStringLiteral(R"(!\[[^\]]*\]\(([^)]+)\))"));
    int pictures = 0;
    for (auto it = image.globalMatch(QString::fromUtf8(markdown.readAll())); it.hasNext();) {
        const QString name = it.next().captured(1);
        // Asked of the guide's own browser, so each name is resolved the way it is when the page
        // is displayed.
        const QVariant loaded = browser->loadResource(QTextDocument::ImageResource, QUrl(name));
        QVERIFY2(loaded.isValid() && !loaded.toByteArray().isEmpty(), qPrintable(name));
        ++pictures;
    }
    // Without a minimum, a guide in which the pattern finds no picture would pass with the loop
    // never run.
    QVERIFY(pictures >= 5);
}

QTEST_MAIN(TestWindowTools)
#include "tst_windowtools.moc"
