/*
 * Follows alarm rules from their text in th5061e.ini to what the user sees and what lands on disk.
 * Most tests build a Shell, a real MainWindow over a temporary folder and a fake serial device;
 * its read() asks for one reading and feeds the reply, and the test then looks at the status
 * field, the alarm list, the trend or the events file. A reading may be handled after read()
 * returns, so tests wait on a count or a visible change before they check the rest. The beep test
 * skips the window and drives an AlarmMonitor with a clock it sets by hand.
 */
#include "alarms/alarmsample.h"
#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/alarmdialog.h"
#include "desktop/alarmmonitor.h"
#include "desktop/diagnosticswindow.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "desktop/trendwindow.h"
#include "modbus/crc16.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/window/recordingmessages.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

#include "ui_frmmain.h"

#include <memory>

// 工具 → 报警设置…, the red alarm field, the beep, the events file beside
// the record, the alarm list of 通信诊断 and the trend's thresholds.
class TestAlarmWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void noRulesNothingChanges();
    void dialogRoundTrip_data();
    void dialogRoundTrip();
    void takeDisplayLimits_data();
    void takeDisplayLimits();
    void statusFieldRaisedAndCleared();
    void beepAtMostOnceAMinute_data();
    void beepAtMostOnceAMinute();
    void eventsFileWhileRecording();
    void eventsFileRefusedRecordGoesOn();
    void badRuleInFileLeftOutAndKept();
    void trendDrawsThresholdsAndSpans();
    void windowsMadeLaterShowTheAlarms();
};

namespace {

// The instrument's reply at address 1 with these values in hundredths.
QByteArray reply(int temperature100, int humidity100)
{
    // Address 1, function 3 and a count of four data bytes: two registers of two bytes each.
    QByteArray frame = QByteArray::fromHex("010304");
    for (int v : {temperature100, humidity100}) {
        // High byte first: 2345 is 0x0929 and goes out as 09 29. Masking keeps the low 16 bits, so
        // a negative value is sent in two's complement.
        frame.append(char((v >> 8) & 0xff));
        frame.append(char(v & 0xff));
    }
    const quint16 crc = modbus::crc16(reinterpret_cast<const quint8 *>(frame.constData()),
                                      std::size_t(frame.size()));
    // The checksum goes low byte first, the other way round from the values: 0x7326 ends the frame
    // as 26 73.
    frame.append(char(crc & 0xff));
    frame.append(char(crc >> 8));
    return frame;
}

// A main window with everything it needs around it. Members are destroyed in reverse order, so the
// window goes first, while the message recorder it refers to and the folder it works in still
// exist. Keep window last.
struct Shell
{
    QTemporaryDir dir;
    RecordingMessages messages;
    // Handed to the window in the constructor; this pointer is kept only to feed replies and Shell
    // does not delete it.
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

    // th5061e.ini holds the rules given before the window starts.
    explicit Shell(const QStringList &rules = {}, const QStringList &disabled = {})
    {
        QFile file(dir.filePath(QStringLiteral("comm.set")));
        file.open(QIODevice::WriteOnly);
        file.write("1,19200\r\n");
        file.close();
        // With no rules given, no ini file is written, so a test can tell whether the window
        // stored any by itself. The block also ends the life of the QSettings object, which writes
        // its values out before the window is made.
        if (!rules.isEmpty() || !disabled.isEmpty()) {
            QSettings ini(dir.filePath(QStringLiteral("th5061e.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("alarms/rules"), rules);
            ini.setValue(QStringLiteral("alarms/disabled"), disabled);
        }
        window = std::make_unique<MainWindow>(messages, dir.path(), device);
        window->load();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    ElidedLabel *alarmField() { return window->statusPanel().alarmField(); }
    // Values are in hundredths: 3120 is 31.20 °C. The default humidity of 60 %RH stays clear of
    // the humidity limit of 20 used below. The click has to come first, so that the reply answers
    // a request. Nothing is awaited here; that is left to the caller.
    void read(int temperature100, int humidity100 = 6000)
    {
        ui().comDoOnce->click();
        device->feed(reply(temperature100, humidity100));
    }
    // Opens the file afresh on each call. A key that is missing gives an empty list, just like one
    // stored empty.
    QStringList stored(const QString &key)
    {
        QSettings ini(dir.filePath(QStringLiteral("th5061e.ini")), QSettings::IniFormat);
        return ini.value(key).toStringList();
    }
};

// Both times come from the one number of microseconds, so they cannot drift apart: 61000000 gives
// 14:01:01. Humidity is fixed, leaving the temperature as the only value that varies.
readings::Reading readingAt(qint64 us, double temperature)
{
    readings::Reading reading;
    reading.address = 1;
    reading.monotonicUs = us;
    reading.time = QDateTime(QDate(2026, 12, 31), QTime(14, 0)).addMSecs(us / 1000);
    reading.status = readings::TransactionStatus::Ok;
    reading.values[std::size_t(readings::Quantity::Temperature)] = temperature;
    reading.values[std::size_t(readings::Quantity::Humidity)] = 50.0;
    return reading;
}

// Splits the file at line feeds, so each line but the last keeps its '\r'. A file that cannot be
// opened gives an empty list; a badly ended or empty one gives a single marked line, so a count of
// lines fails and the text shows why.
QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = file.readAll();
    // Complete rows only, each ended by CRLF.
    if (!all.endsWith("\r\n") || all.count("\r\n") != all.count('\n'))
        return {"(not CRLF rows): " + all};
    // Without this the split would add an empty line after the last row. It also takes the '\r' of
    // the last row, which is why callers expect none there.
    all.chop(2);
    return all.split('\n');
}

} // namespace

void TestAlarmWindow::initTestCase()
{
    // Keeps standard paths away from the user's own settings and data during the run.
    QStandardPaths::setTestModeEnabled(true);
    // The frame the helper builds is the instrument's own for 23.45 °C, 60 %RH.
    QCOMPARE(reply(2345, 6000).toHex(), QByteArray("010304092917702673"));
}

void TestAlarmWindow::noRulesNothingChanges()
{
    Shell shell;
    QAction *entry = shell.window->alarmSettingsAction();
    QVERIFY(entry);
    QVERIFY(shell.window->toolsMenu()->actions().contains(entry));
    QCOMPARE(entry->text(), QStringLiteral("报警设置(&L)…"));
    const QString title = shell.window->windowTitle();
    const QString path = shell.dir.filePath(QStringLiteral("r.csv"));
    QVERIFY(shell.window->startRecording(path, false));
    shell.read(9000);
    // The checks below are that nothing happened, and they would pass trivially before the reading
    // came in. The recorded row shows that it did.
    QTRY_COMPARE(shell.window->recording().rows(), quint64(1));
    QVERIFY(!shell.alarmField()->isVisibleTo(shell.window.get()));
    QCOMPARE(shell.window->windowTitle(), title);
    QVERIFY(!QFile::exists(shell.dir.filePath(QStringLiteral("r.events.csv"))));
    QVERIFY(shell.window->trend().alarmLines().empty());
    QCOMPARE(shell.window->diagnostics().alarmList()->count(), 0);
    // The window may have reasons to write the ini file other than alarms, so the file itself is
    // no failure, only rules in it.
    QVERIFY(!QFile::exists(shell.dir.filePath(QStringLiteral("th5061e.ini"))) ||
            shell.stored(QStringLiteral("alarms/rules")).isEmpty());
}

void TestAlarmWindow::dialogRoundTrip_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QStringList>("disabled");
    // The dialog's row (or -1 for the stale row), what it shows, and what
    // the file holds after 确定.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<int>("onDelay");
    QTest::addColumn<int>("offDelay");
    QTest::addColumn<QString>("storedRule");

    // Durations are normalised to seconds: off=1min shows as 60 in the box and is stored as
    // off=60s.
    QTest::newRow("temperature high, all parts")
        << QStringList{QStringLiteral("temperature_c>30.5:hyst=0.5:on=10s:off=1min")}
        << QStringList{} << int(AlarmDialog::TemperatureHigh) << true << 30.5 << 0.5 << 10 << 60
        << QStringLiteral("temperature_c>30.5:hyst=0.5:on=10s:off=60s");
    // Parts left out of a rule show as 0 in the dialog, and a 0 is left out again when the rule is
    // written.
    QTest::newRow("temperature low") << QStringList{QStringLiteral("temperature_c<-5")}
                                     << QStringList{} << int(AlarmDialog::TemperatureLow) << true
                                     << -5.0 << 0.0 << 0 << 0 << QStringLiteral("temperature_c<-5");
    QTest::newRow("humidity high")
        << QStringList{QStringLiteral("humidity_rh>80:hyst=2")} << QStringList{}
        << int(AlarmDialog::HumidityHigh) << true << 80.0 << 2.0 << 0 << 0
        << QStringLiteral("humidity_rh>80:hyst=2");
    // A rule switched off lives in the second list. It must still fill its row, with the box
    // unchecked, and return to that same list.
    QTest::newRow("humidity low, switched off")
        << QStringList{} << QStringList{QStringLiteral("humidity_rh<20:on=5s")}
        << int(AlarmDialog::HumidityLow) << false << 20.0 << 0.0 << 5 << 0
        << QStringLiteral("humidity_rh<20:on=5s");
    // The stale rule has only a time, which travels in the onDelay column: 2min is 120. The zeros
    // for threshold, hysteresis and offDelay are not looked at.
    QTest::newRow("stale") << QStringList{QStringLiteral("stale=2min")} << QStringList{} << -1
                           << true << 0.0 << 0.0 << 120 << 0 << QStringLiteral("stale=120s");
}

void TestAlarmWindow::dialogRoundTrip()
{
    QFETCH(QStringList, rules);
    QFETCH(QStringList, disabled);
    QFETCH(int, row);
    QFETCH(bool, enabled);
    QFETCH(double, threshold);
    QFETCH(double, hysteresis);
    QFETCH(int, onDelay);
    QFETCH(int, offDelay);
    QFETCH(QString, storedRule);

    Shell shell(rules, disabled);
    shell.window->alarmSettingsAction()->trigger();
    AlarmDialog *dialog = shell.window->alarmDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    if (row < 0) {
        QCOMPARE(dialog->staleBox()->isChecked(), enabled);
        QCOMPARE(dialog->staleSecondsBox()->value(), onDelay);
    } else {
        QCOMPARE(dialog->enabledBox(row)->isChecked(), enabled);
        QCOMPARE(dialog->thresholdBox(row)->value(), threshold);
        QCOMPARE(dialog->hysteresisBox(row)->value(), hysteresis);
        QCOMPARE(dialog->onDelayBox(row)->value(), onDelay);
        QCOMPARE(dialog->offDelayBox(row)->value(), offDelay);
    }
    dialog->accept();
    const QStringList on = shell.stored(QStringLiteral("alarms/rules"));
    const QStringList off = shell.stored(QStringLiteral("alarms/disabled"));
    // Both lists are printed on failure, so a rule that was spelt differently or went to the wrong
    // list can be seen at once.
    QVERIFY2((enabled ? on : off).contains(storedRule), qPrintable((on + off).join(' ')));
    QVERIFY(!(enabled ? off : on).contains(storedRule));
    // Only the rule switched on is in force; the other rows are kept, off.
    QCOMPARE(on.size(), enabled ? 1 : 0);
    QCOMPARE(shell.window->alarms().rules().size(), std::size_t(enabled ? 1 : 0));

    // Read back by a new window, the dialog shows the same.
    Shell again;
    // QFile::copy() does not overwrite, so a file already there has to go first. The result is not
    // checked, as there may be none.
    QFile::remove(again.dir.filePath(QStringLiteral("th5061e.ini")));
    QVERIFY(QFile::copy(shell.dir.filePath(QStringLiteral("th5061e.ini")),
                        again.dir.filePath(QStringLiteral("th5061e.ini"))));
    // The window that Shell made had no rules to load, so another is built once the copied file is
    // in place. It gets a device of its own; again.device still points to the first one and must
    // not be used from here on.
    again.window =
        std::make_unique<MainWindow>(again.messages, again.dir.path(), new FakeSerialDevice);
    again.window->load();
    AlarmDialog *reopened = again.window->showAlarmSettings();
    if (row < 0) {
        QCOMPARE(reopened->staleBox()->isChecked(), enabled);
        QCOMPARE(reopened->staleSecondsBox()->value(), onDelay);
    } else {
        QCOMPARE(reopened->enabledBox(row)->isChecked(), enabled);
        QCOMPARE(reopened->thresholdBox(row)->value(), threshold);
        QCOMPARE(reopened->hysteresisBox(row)->value(), hysteresis);
        QCOMPARE(reopened->onDelayBox(row)->value(), onDelay);
    }
}

void TestAlarmWindow::takeDisplayLimits_data()
{
    // Box i of the form belongs to row i of the dialog. The boxes hold hundredths, so "-1025"
    // becomes a threshold of -10.25.
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QList<double>>("thresholds");
    QTest::newRow("the form's defaults")
        << QStringList{"12000", "-5000", "10000", "0"} << QList<double>{120, -50, 100, 0};
    QTest::newRow("fractions") << QStringList{"3050", "-1025", "8575", "1250"}
                               << QList<double>{30.5, -10.25, 85.75, 12.5};
    // A box without a number leaves its row's threshold as it was (25).
    QTest::newRow("one box empty")
        << QStringList{"3000", "", "9000", "500"} << QList<double>{30, 25, 90, 5};
}

void TestAlarmWindow::takeDisplayLimits()
{
    QFETCH(QStringList, boxes);
    QFETCH(QList<double>, thresholds);
    Shell shell;
    QLineEdit *edits[] = {shell.ui().txtsetValue_0, shell.ui().txtsetValue_1,
                          shell.ui().txtsetValue_2, shell.ui().txtsetValue_3};
    for (int i = 0; i < 4; ++i)
        edits[i]->setText(boxes.at(i));
    AlarmDialog *dialog = shell.window->showAlarmSettings();
    // Gives every row a known value that the button has to replace. In the row with an empty
    // second box, 25 must survive there while the others become 30, 90 and 5.
    for (int r = 0; r < AlarmDialog::RowCount; ++r)
        dialog->thresholdBox(r)->setValue(25);
    dialog->takeLimitsButton()->click();
    for (int r = 0; r < AlarmDialog::RowCount; ++r)
        QCOMPARE(dialog->thresholdBox(r)->value(), thresholds.at(r));
    // The form's boxes are only read.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(edits[i]->text(), boxes.at(i));
}

void TestAlarmWindow::statusFieldRaisedAndCleared()
{
    // Raised above 30 and, with a hysteresis of 1, cleared only below 29.
    Shell shell({QStringLiteral("temperature_c>30:hyst=1")});
    const QString title = shell.window->windowTitle();
    ElidedLabel *field = shell.alarmField();
    shell.read(2900);
    // The field is expected not to change, so there is nothing in it to wait for; the length of
    // the live series shows that the reading has arrived.
    QTRY_COMPARE(shell.window->trend().liveSeries().size(), qsizetype(1));
    QVERIFY(!field->isVisibleTo(shell.window.get()));

    shell.read(3120);
    QTRY_VERIFY(field->isVisibleTo(shell.window.get()));
    // The reading carries the real time, so only its form can be checked. The field shows two
    // decimals, 31.20, where the alarm list has 31.2.
    QVERIFY2(QRegularExpression(QStringLiteral("^温度过高 31\\.20 ℃ 自 \\d\\d:\\d\\d:\\d\\d$"))
                 .match(field->text())
                 .hasMatch(),
             qPrintable(field->text()));
    QCOMPARE(field->palette().color(QPalette::WindowText), QColor(0xc0, 0, 0));
    QCOMPARE(shell.window->windowTitle(), title);
    QCOMPARE(shell.window->diagnostics().alarmList()->count(), 1);
    QVERIFY(shell.window->diagnostics().alarmList()->item(0)->text().contains(
        QStringLiteral("温度过高 报警 31.2")));

    // Within the hysteresis it stays; below it, the field goes.
    shell.read(2950);
    // 29.50 is under the threshold but not under 29, so the alarm holds. Again the series is
    // awaited because the field must stay as it is.
    QTRY_COMPARE(shell.window->trend().liveSeries().size(), qsizetype(3));
    QVERIFY(field->isVisibleTo(shell.window.get()));
    shell.read(2890);
    QTRY_VERIFY(!field->isVisibleTo(shell.window.get()));
    QCOMPARE(field->text(), QString());
    // Four readings but two entries: only the raising and the clearing are listed, not the
    // readings in between.
    QCOMPARE(shell.window->diagnostics().alarmList()->count(), 2);
    QVERIFY(shell.window->diagnostics().alarmList()->item(1)->text().contains(
        QStringLiteral("温度过高 解除 28.9")));
}

void TestAlarmWindow::beepAtMostOnceAMinute_data()
{
    QTest::addColumn<QList<int>>("seconds");    // readings at these times
    QTest::addColumn<QList<double>>("values");  // of these temperatures
    QTest::addColumn<QList<int>>("beepsAfter"); // beeps counted after each
    // The first beep is at 0 and the next ones at 60 and 120, each once a full minute has passed
    // since the last. The gap up to 300 brings one beep, not three.
    QTest::newRow("one long alarm")
        << QList<int>{0, 10, 59, 60, 61, 119, 120, 300}
        << QList<double>{31, 31, 31, 31, 31, 31, 31, 31} << QList<int>{1, 1, 1, 2, 2, 2, 3, 4};
    // The minute runs from the last beep, not from the alarm. Cleared at 10 and raised again at
    // 20, it stays silent until 61, more than 60 s after the beep at 0.
    QTest::newRow("raised again within the minute")
        << QList<int>{0, 10, 20, 30, 61} << QList<double>{31, 20, 31, 31, 31}
        << QList<int>{1, 1, 1, 1, 2};
    QTest::newRow("never raised") << QList<int>{0, 60, 120} << QList<double>{20, 20, 20}
                                  << QList<int>{0, 0, 0};
}

void TestAlarmWindow::beepAtMostOnceAMinute()
{
    QFETCH(QList<int>, seconds);
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, beepsAfter);
    AlarmMonitor monitor;
    qint64 nowUs = 0;
    // Both clocks read the same variable by reference, so setting nowUs moves elapsed time and
    // time of day together and no real waiting is needed.
    monitor.setClock([&nowUs] { return nowUs; },
                     [&nowUs] { return QDateTime::fromMSecsSinceEpoch(nowUs / 1000); });
    int beeped = 0;
    // Counts in place of making a sound, so the test can compare the number after each step.
    monitor.setBeeper([&beeped] { ++beeped; });
    monitor.setSoundEnabled(true);
    QString error;
    // The parse result is dereferenced unchecked, which is allowed only because this text is a
    // valid rule.
    monitor.setRules(
        {*alarmrule::parse(QStringLiteral("temperature_c>30"), alarmQuantityKeys(), &error)});
    for (int i = 0; i < seconds.size(); ++i) {
        // Set before take(), so the monitor's clock and the time in the reading agree.
        nowUs = qint64(seconds.at(i)) * 1000000;
        monitor.take(readingAt(nowUs, values.at(i)));
        QCOMPARE(beeped, beepsAfter.at(i));
        // The 1 s timer's look changes nothing on the count.
        monitor.advance();
        QCOMPARE(beeped, beepsAfter.at(i));
    }
    QCOMPARE(monitor.beeps(), quint64(beeped));
}

void TestAlarmWindow::eventsFileWhileRecording()
{
    Shell shell({QStringLiteral("temperature_c>30")});
    const QString record = shell.dir.filePath(QStringLiteral("run.csv"));
    const QString events = shell.dir.filePath(QStringLiteral("run.events.csv"));
    QVERIFY(shell.window->startRecording(record, false));
    // The file is there from the start of the recording, before any alarm has been raised.
    QVERIFY(QFile::exists(events));
    shell.read(2500);
    // Each reading is awaited before the next is asked for, so the events come in a known order:
    // raised by the second, cleared by the third.
    QTRY_COMPARE(shell.window->recording().rows(), quint64(1));
    shell.read(3150);
    QTRY_COMPARE(shell.window->recording().rows(), quint64(2));
    shell.read(2000);
    QTRY_COMPARE(shell.window->recording().rows(), quint64(3));
    shell.window->stopRecording();
    // Not recording: events go on in the window, not into the file.
    shell.read(3300);
    // The list has three events while the file keeps two, as the one at 33 °C came after the
    // recording was stopped.
    QTRY_COMPARE(shell.window->diagnostics().alarmList()->count(), 3);

    const QList<QByteArray> lines = fileLines(events);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("time,address,rule,state,value,threshold\r"));
    QVERIFY(!lines.at(2).endsWith('\r'));
    // Milliseconds, then an offset or Z: the time zone of the machine running the test is not
    // known.
    const QRegularExpression time(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z),"));
    for (int i = 1; i < 3; ++i)
        QVERIFY2(time.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
    // The rule temperature_c>30 appears under its name, temperature_c_high, with value and
    // threshold written without trailing zeros.
    QVERIFY2(lines.at(1).endsWith(",1,temperature_c_high,raised,31.5,30\r"), lines.at(1));
    QVERIFY2(lines.at(2).endsWith(",1,temperature_c_high,cleared,20,30"), lines.at(2));

    // Recording again with append: the same file goes on, no second header.
    QVERIFY(shell.window->startRecording(record, true));
    // The alarm raised at 33 °C between the recordings is still on, so 20 °C clears it. The file
    // therefore gets a cleared row with no raised row before it: a header and three events, four
    // lines.
    shell.read(2000);
    QTRY_COMPARE(shell.window->diagnostics().alarmList()->count(), 4);
    shell.window->stopRecording();
    const QList<QByteArray> after = fileLines(events);
    QCOMPARE(after.size(), 4);
    QVERIFY2(after.at(3).endsWith(",1,temperature_c_high,cleared,20,30"), after.at(3));
}

void TestAlarmWindow::eventsFileRefusedRecordGoesOn()
{
    Shell shell({QStringLiteral("temperature_c>30")});
    const QString record = shell.dir.filePath(QStringLiteral("run.csv"));
    // A folder where the events file would go: not a regular file.
    QVERIFY(QDir(shell.dir.path()).mkdir(QStringLiteral("run.events.csv")));
    // Must still succeed: losing the events file may cost a message in the status bar, but not the
    // record.
    QVERIFY(shell.window->startRecording(record, false));
    QVERIFY2(shell.window->statusBar()->currentMessage().startsWith(
                 QStringLiteral("报警事件文件未打开：")),
             qPrintable(shell.window->statusBar()->currentMessage()));
    shell.read(3150);
    QTRY_COMPARE(shell.window->recording().rows(), quint64(1));
    // The alarm is still shown and listed; the folder is left as it was.
    QTRY_VERIFY(shell.alarmField()->isVisibleTo(shell.window.get()));
    QCOMPARE(shell.window->diagnostics().alarmList()->count(), 1);
    QVERIFY(QFileInfo(shell.dir.filePath(QStringLiteral("run.events.csv"))).isDir());
}

void TestAlarmWindow::badRuleInFileLeftOutAndKept()
{
    const QString bad = QStringLiteral("pressure_hpa>1000");
    Shell shell({bad, QStringLiteral("temperature_c>30")});
    QCOMPARE(shell.window->alarms().rules().size(), std::size_t(1));
    QCOMPARE(shell.window->alarms().rules().front().name(), QStringLiteral("temperature_c_high"));
    // The dialog shows what it can and writes the rest back untouched.
    AlarmDialog *dialog = shell.window->showAlarmSettings();
    QVERIFY(dialog->enabledBox(AlarmDialog::TemperatureHigh)->isChecked());
    dialog->accept();
    // The order changes: rules the dialog can show come first, and the one it could not read
    // follows, letter for letter.
    QCOMPARE(shell.stored(QStringLiteral("alarms/rules")),
             QStringList({QStringLiteral("temperature_c>30"), bad}));
}

void TestAlarmWindow::trendDrawsThresholdsAndSpans()
{
    // Three rules but two lines: the stale rule has no value that could be drawn on an axis.
    Shell shell({QStringLiteral("temperature_c>30"), QStringLiteral("humidity_rh<20"),
                 QStringLiteral("stale=30s")});
    TrendWindow &trend = shell.window->trend();
    QCustomPlot *plot = trend.plot();
    // One line per value rule, on its quantity's axis, at its threshold.
    QCOMPARE(trend.alarmLines().size(), std::size_t(2));
    // The lines come in the order of the rules, so index 0 is temperature and 1 is humidity.
    QCPItemStraightLine *temperature = trend.alarmLines().at(0);
    QCPItemStraightLine *humidity = trend.alarmLines().at(1);
    QCOMPARE(temperature->point1->valueAxis(), trend.temperatureGraph()->valueAxis());
    QCOMPARE(temperature->point1->coords().y(), 30.0);
    QCOMPARE(humidity->point1->valueAxis(), trend.humidityGraph()->valueAxis());
    QCOMPARE(humidity->point2->coords().y(), 20.0);
    QVERIFY(plot->hasItem(temperature) && plot->hasItem(humidity));

    QVERIFY(trend.alarmSpans().empty());
    shell.read(3100);
    QTRY_COMPARE(trend.alarmSpans().size(), std::size_t(1));
    QCPItemRect *span = trend.alarmSpans().front();
    // A reference, so it keeps growing with each reading and lastTime() below is the latest one.
    const readings::TrendSeries &live = trend.liveSeries();
    const double start = span->topLeft->coords().x();
    // The series counts in milliseconds and the plot's axis in seconds, hence the division.
    QCOMPARE(start, live.lastTime() / 1000.0);
    // Open, it reaches to the latest reading, taken once the clock has moved on.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > live.lastTime());
    shell.read(3200);
    QTRY_COMPARE(live.size(), qsizetype(2));
    // The same span item is stretched as readings arrive. Had both readings fallen in one
    // millisecond, its right edge would equal its start and this would fail.
    QVERIFY(span->bottomRight->coords().x() > start);
    QCOMPARE(span->bottomRight->coords().x(), live.lastTime() / 1000.0);
    shell.read(2000);
    QTRY_COMPARE(shell.window->diagnostics().alarmList()->count(), 2);
    const double end = span->bottomRight->coords().x();
    // The reading that clears the alarm still belongs to the span, which ends at its time.
    QCOMPARE(end, live.lastTime() / 1000.0);
    // Closed: later readings leave it where it ended.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > live.lastTime());
    shell.read(2000);
    QTRY_COMPARE(live.size(), qsizetype(4));
    QCOMPARE(span->bottomRight->coords().x(), end);

    // A rule changed in the dialog takes its line with it.
    AlarmDialog *dialog = shell.window->showAlarmSettings();
    // Only the humidity row is switched off, so the one line left must be the temperature's at 30.
    dialog->enabledBox(AlarmDialog::HumidityLow)->setChecked(false);
    dialog->accept();
    QCOMPARE(trend.alarmLines().size(), std::size_t(1));
    QCOMPARE(trend.alarmLines().at(0)->point1->coords().y(), 30.0);
}

void TestAlarmWindow::windowsMadeLaterShowTheAlarms()
{
    Shell shell({QStringLiteral("temperature_c>30")});
    // Raised, still raised, cleared, raised again and still raised, while
    // 趋势图 and 通信诊断 were never opened; each reading a millisecond apart.
    const readings::LinkStatistics &statistics = shell.window->statistics();
    for (int value : {3100, 3200, 2000, 3300, 3400}) {
        // Progress is read from the statistics, because asking for trend() or diagnostics() here
        // would defeat a test about windows first used afterwards.
        const quint64 before = statistics.total();
        shell.read(value);
        QTRY_COMPARE(statistics.total(), before + 1);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Waits for the clock to pass this millisecond, so no two readings share a time and each
        // edge of a span points to just one of them.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > now);
    }

    // Opened now, they show what they would have shown had they been open.
    TrendWindow &trend = shell.window->trend();
    const readings::TrendSeries &live = trend.liveSeries();
    QCOMPARE(live.size(), qsizetype(5));
    QCOMPARE(trend.alarmLines().size(), std::size_t(1));
    // Readings 0 and 1 are above 30 and reading 2 clears, giving a closed span from 0 to 2.
    // Reading 3 raises again and 4 holds it, giving an open span from 3 to 4.
    QCOMPARE(trend.alarmSpans().size(), std::size_t(2));
    const auto at = [&live](int k) { return live.timeAt(k) / 1000.0; };
    const QCPItemRect *closed = trend.alarmSpans().front();
    QCOMPARE(closed->topLeft->coords().x(), at(0));
    QCOMPARE(closed->bottomRight->coords().x(), at(2));
    const QCPItemRect *open = trend.alarmSpans().back();
    QCOMPARE(open->topLeft->coords().x(), at(3));
    QCOMPARE(open->bottomRight->coords().x(), at(4));
    // And it goes on from there.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > live.lastTime());
    shell.read(3500);
    QTRY_COMPARE(live.size(), qsizetype(6));
    // The span rebuilt from past readings must still be the live one, reaching on to the sixth
    // reading.
    QCOMPARE(open->bottomRight->coords().x(), at(5));

    QListWidget *list = shell.window->diagnostics().alarmList();
    // Five readings make three entries, since 32 °C and 34 °C only continue an alarm already
    // raised.
    QCOMPARE(list->count(), 3);
    QVERIFY(list->item(0)->text().contains(QStringLiteral("温度过高 报警 31")));
    QVERIFY(list->item(1)->text().contains(QStringLiteral("温度过高 解除 20")));
    QVERIFY(list->item(2)->text().contains(QStringLiteral("温度过高 报警 33")));
}

// Real widgets are shown and clicked, so this needs the full application object.
QTEST_MAIN(TestAlarmWindow)
#include "tst_alarmwindow.moc"
