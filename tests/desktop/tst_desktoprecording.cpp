#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/commandline.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "simprocess.h"
#include "tests/desktop/recordfile.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/stuckfifo.h"
#include "tests/window/recordingmessages.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QtTest>

#include "ui_frmmain.h"

#include <csignal>
#include <memory>

#include <sys/resource.h>

// Recording with the real shell, serial device and simulated instrument:
// what the record holds against what the boxes showed.
class TestDesktopRecording : public QObject
{
    Q_OBJECT
private slots:
    void pollAndRecordFromStartOptions();
    void everyButtonRecordsAcrossStop();
    void boxesChangedBetweenReadsApplyAtOnce_data();
    void boxesChangedBetweenReadsApplyAtOnce();
    void fullMediumRefusesTheStart();
    void pipeOrOtherFileRefusesTheStart_data();
    void pipeOrOtherFileRefusesTheStart();
    void appendCutsOffARowCutShort();
    void writeErrorStopsRecordingPollingGoesOn();
    void silentFieldWhileUnanswered();
    void portLostAndPickedAgainSameFile();
};

namespace {

const int Bound = 5000;

struct Desk
{
    SimProcess sim;
    RecordingMessages messages;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir out;
    // What the value boxes showed after each reply, "temperature,humidity".
    QStringList shown;

    bool start(const QStringList &simArguments = {})
    {
        if (!sim.start(simArguments))
            return false;
        QFile file(sim.folder() + QStringLiteral("/comm.set"));
        if (!file.open(QIODevice::WriteOnly) || file.write("1,19200\r\n") != 9)
            return false;
        file.close();
        window = std::make_unique<MainWindow>(messages, sim.folder());
        // After the form's own handler, so the boxes hold the reply's values.
        QObject::connect(&window->commPort(), &CommPort::OnComm, window.get(), [this] {
            if (window->commPort().commEvent() == CommPort::EvReceive)
                shown << ui().txtValue_0->text() + QLatin1Char(',') + ui().txtValue_1->text();
        });
        window->load();
        return window->commPort().portOpen();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    StatusPanel &status() { return window->statusPanel(); }
    QString recordPath() const { return out.filePath(QStringLiteral("record.csv")); }
    int counter() { return ui().lblCounter->text().toInt(); }
    void simCommand(const QString &line)
    {
        sim.command(line);
        sim.stats();
    }
    bool goodRead()
    {
        const int before = shown.size();
        ui().comDoOnce->click();
        return QTest::qWaitFor([&] { return shown.size() > before; }, Bound);
    }
    // Every request has gone out, been answered or not, and been closed.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] {
                return !window->tracker().isOpen() &&
                       sim.stats().received == int(window->tracker().requests());
            },
            Bound);
    }
    QStringList recordedValues(const RecordFile &record)
    {
        QStringList values;
        for (const QStringList &row : record.rowsWithStatus(QStringLiteral("ok")))
            values << row[RecordFile::Temperature] + QLatin1Char(',') + row[RecordFile::Humidity];
        return values;
    }
    // Empty when the ok rows are the values shown, in order; else what
    // differs. Beyond them the boxes may have shown a reply the tracker
    // closed as no_reply (it came past its deadline: at most one for each
    // such row), and a reply that came in two reads shows the boxes
    // unchanged after its first part.
    QString shownAgainstRecord(const RecordFile &record)
    {
        const QStringList recorded = recordedValues(record);
        qsizetype late = record.rowsWithStatus(QStringLiteral("no_reply")).size();
        qsizetype next = 0;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (next < recorded.size() && shown[i] == recorded[next]) {
                ++next;
            } else if (i > 0 && shown[i] == shown[i - 1]) {
                continue;
            } else if (late > 0) {
                --late;
            } else {
                return QStringLiteral("shown %1 (#%2) is in no ok row").arg(shown[i]).arg(i);
            }
        }
        if (next < recorded.size())
            return QStringLiteral("recorded %1 (#%2) was not shown").arg(recorded[next]).arg(next);
        return QString();
    }
};

} // namespace

void TestDesktopRecording::pollAndRecordFromStartOptions()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    StartOptions options;
    options.pollPeriod = QStringLiteral("50");
    options.recordFile = d.recordPath();
    d.window->applyStartOptions(options);
    QVERIFY(d.window->frmMain().form().Timer2.isActive());
    QVERIFY(d.window->recording().isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(d.shown.size() >= 20, Bound);

    d.ui().cmdStopOnce->click();
    QVERIFY(d.settled());
    d.window->stopRecording();

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY(record.complete());
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.meta.value("program"), QStringLiteral("th5061e " TH5061E_VERSION));
    QCOMPARE(record.meta.value("port"), QStringLiteral("COM1 (%1)").arg(d.sim.linkPath()));
    QCOMPARE(record.meta.value("baud_rate"), QStringLiteral("19200"));
    QCOMPARE(record.meta.value("address"), QStringLiteral("1"));
    QCOMPARE(record.meta.value("interval_ms"), QStringLiteral("50"));
    QCOMPARE(record.meta.value("response_allowance_ms"), QStringLiteral("100"));
    QCOMPARE(record.meta.value("temperature_offset"), d.ui().txtTAdj->text());
    QCOMPARE(record.meta.value("humidity_offset"), d.ui().txtHAdj->text());

    // One row per request, with exactly the values shown. A loaded machine
    // (a sanitizer build on two cores) may stall the window past a deadline
    // now and then: that request is a no_reply row, never a lost one.
    QCOMPARE(record.rows.size(), int(d.window->tracker().requests()));
    QCOMPARE(record.rowsWithStatus("ok").size() + record.rowsWithStatus("no_reply").size(),
             record.rows.size());
    const QString differs = d.shownAgainstRecord(record);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(d.shown.last(), d.ui().txtValue_0->text() + "," + d.ui().txtValue_1->text());
    QCOMPARE(d.messages.boxes.size(), 0);
}

void TestDesktopRecording::everyButtonRecordsAcrossStop()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    // Offsets apply to the rows as to the boxes.
    d.ui().txtTAdj->setText("1.5");
    d.ui().txtHAdj->setText("-2");
    QVERIFY(d.window->startRecording(d.recordPath(), false));

    QVERIFY(d.goodRead());
    QVERIFY(d.goodRead());
    d.window->startPolling("50");
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= 6, Bound);
    d.ui().cmdStopOnce->click();
    QVERIFY(d.settled());
    QVERIFY(d.window->recording().isRecording());
    QVERIFY(d.goodRead());
    d.ui().cmdOneM->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= 4, Bound);
    d.ui().cmdStopOnce->click();
    QVERIFY(d.settled());
    QVERIFY(d.window->startRecordAction()->isChecked());
    d.window->stopRecordAction()->trigger();
    // After the stop nothing more is written.
    QVERIFY(d.goodRead());

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY(record.complete());
    QCOMPARE(record.meta.value("interval_ms"), QStringLiteral("none"));
    QCOMPARE(record.meta.value("temperature_offset"), QStringLiteral("1.5"));
    QCOMPARE(record.rows.size(), int(d.window->tracker().requests()) - 1);
    QCOMPARE(record.rowsWithStatus("ok").size(), record.rows.size());
    QCOMPARE(d.recordedValues(record), d.shown.mid(0, d.shown.size() - 1));
    QCOMPARE(d.messages.boxes.size(), 0);
}

void TestDesktopRecording::boxesChangedBetweenReadsApplyAtOnce_data()
{
    // Before each read: "temperature offset|humidity offset" in the boxes.
    // After it, which of the two values the row carries as the box shows it
    // ("T", "H"); one whose offset is no number is empty in the row (the box
    // keeps its text).
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("carried");
    QTest::newRow("offsets changed, then back")
        << QStringList{"0|0", "1.5|-2", "1.5|-2", "0|0"} << QStringList{"TH", "TH", "TH", "TH"};
    QTest::newRow("one offset changed at a time")
        << QStringList{"0|0", "0|3.25", "-0.5|3.25", "-0.5|3.2"}
        << QStringList{"TH", "TH", "TH", "TH"};
    QTest::newRow("an offset that is no number, then one again")
        << QStringList{"2|0", "x|0", "2|y", "2|1"} << QStringList{"TH", "H", "T", "TH"};
}

void TestDesktopRecording::boxesChangedBetweenReadsApplyAtOnce()
{
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, carried);
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    for (const QString &step : boxes) {
        const QStringList texts = step.split(QLatin1Char('|'));
        d.ui().txtTAdj->setText(texts[0]);
        d.ui().txtHAdj->setText(texts[1]);
        QVERIFY(d.goodRead());
    }
    QVERIFY(d.settled());
    d.window->stopRecording();

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    const QList<QStringList> rows = record.rowsWithStatus(QStringLiteral("ok"));
    QCOMPARE(rows.size(), boxes.size());
    QCOMPARE(d.shown.size(), boxes.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList box = d.shown[i].split(QLatin1Char(','));
        const QString t = carried[i].contains(QLatin1Char('T')) ? box[0] : QString();
        const QString h = carried[i].contains(QLatin1Char('H')) ? box[1] : QString();
        QCOMPARE(rows[i][RecordFile::Temperature] + QLatin1Char(',') +
                     rows[i][RecordFile::Humidity],
                 t + QLatin1Char(',') + h);
    }
}

void TestDesktopRecording::fullMediumRefusesTheStart()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->startPolling("50");
    // /dev/full is a device, no record: refused before it is opened.
    QVERIFY(!d.window->startRecording(QStringLiteral("/dev/full"), false));
    QCOMPARE(d.messages.boxes.size(), 1);
    QVERIFY2(d.messages.boxes[0].text.startsWith(QStringLiteral("无法打开记录文件：\n/dev/full")),
             qPrintable(d.messages.boxes[0].text));
    QCOMPARE(d.messages.boxes[0].icon, MessageIcon::Exclamation);
    QVERIFY(!d.window->recording().isRecording());
    QVERIFY(!d.window->startRecordAction()->isChecked());
    // Polling goes on.
    const int counter = d.counter();
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= counter + 3, Bound);
    d.ui().cmdStopOnce->click();
    QCOMPARE(d.messages.boxes.size(), 1);
}

void TestDesktopRecording::pipeOrOtherFileRefusesTheStart_data()
{
    QTest::addColumn<QByteArray>("existing"); // "@fifo": a named pipe nobody reads
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << QByteArray("@fifo")
                                << "it is a named pipe (FIFO), not a regular file";
    QTest::newRow("another header")
        << QByteArray("a,b,c\r\n1,2,3\r\n") << "its header row is \"a,b,c\" (3 columns)";
}

// The window must not hang in the open of a pipe, nor add rows to a file
// they cannot be read back from; polling goes on.
void TestDesktopRecording::pipeOrOtherFileRefusesTheStart()
{
    QFETCH(QByteArray, existing);
    QFETCH(QString, reason);
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->startPolling("50");
    std::unique_ptr<testsupport::StuckFifo> fifo;
    if (existing == "@fifo") {
        fifo = std::make_unique<testsupport::StuckFifo>(d.recordPath(), std::chrono::seconds(5));
        QVERIFY(fifo->made());
    } else {
        QFile file(d.recordPath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(existing) == existing.size());
    }
    // As --record starts it: added to.
    QVERIFY(!d.window->startRecording(d.recordPath(), true));
    if (fifo)
        QVERIFY2(!fifo->freed(), "the window waited for a reader of the pipe");
    QCOMPARE(d.messages.boxes.size(), 1);
    const QString text = d.messages.boxes[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("无法打开记录文件：\n") + d.recordPath()),
             qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY(!d.window->recording().isRecording());
    if (!fifo) {
        QFile file(d.recordPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), existing);
    }
    const int counter = d.counter();
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= counter + 3, Bound);
    d.ui().cmdStopOnce->click();
}

void TestDesktopRecording::appendCutsOffARowCutShort()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    QVERIFY(d.goodRead());
    QVERIFY(d.settled());
    d.window->stopRecording();
    {
        // A crash in the middle of a row.
        QFile file(d.recordPath());
        QVERIFY(file.open(QIODevice::Append));
        file.write("2026-12-31T15:04:05.123+08:00,1.0");
    }
    QVERIFY(d.window->startRecording(d.recordPath(), true));
    QCOMPARE(d.window->statusBar()->currentMessage(),
             QStringLiteral("记录文件 record.csv 的最后一行不完整，已截去 33 字节"));
    QVERIFY(d.goodRead());
    QVERIFY(d.settled());
    d.window->stopRecording();

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY2(record.complete(), record.tail.constData());
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.raw.count("# program:"), 2);
    QCOMPARE(record.rowsWithStatus(QStringLiteral("ok")).size(), 2);
    QCOMPARE(d.messages.boxes.size(), 0);
}

void TestDesktopRecording::writeErrorStopsRecordingPollingGoesOn()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->startPolling("50");
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= 2, Bound);
    QMessageBox *box = nullptr;
    {
        // The medium is full from here but for 30 bytes, part of the next row.
        const testsupport::FileSizeLimit full(QFileInfo(d.recordPath()).size() + 30);
        QTRY_VERIFY_WITH_TIMEOUT((box = d.window->recordFailureBox()) && box->isVisible(), Bound);
    }
    QVERIFY2(box->text().startsWith(QStringLiteral("写入记录文件出错，记录已停止")),
             qPrintable(box->text()));
    QVERIFY2(box->text().contains(d.recordPath()), qPrintable(box->text()));
    QVERIFY2(box->text().contains(QLatin1String("only 30 of ")), qPrintable(box->text()));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // Not modal, and not through the message seam, whose box holds the polling.
    QVERIFY(!box->isModal());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(d.messages.boxes.size(), 0);
    QVERIFY(!d.window->recording().isRecording());
    QVERIFY(!d.window->startRecordAction()->isChecked());
    QVERIFY(d.window->startRecordAction()->isEnabled());
    QTRY_COMPARE(d.status().recordField()->text(), QStringLiteral("记录已停止：写入出错"));
    QVERIFY(!d.status().recordField()->isHidden());

    // The part of the row that went out is cut off again.
    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY2(record.complete(), record.tail.constData());
    QCOMPARE(record.rows.size(), int(d.window->recording().rows()));

    // The window goes on polling and showing replies while the box is open.
    const int counter = d.counter();
    const int replies = d.shown.size();
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= counter + 5 && d.shown.size() >= replies + 5, Bound);
    QVERIFY(box->isVisible());
    d.ui().cmdStopOnce->click();
    QCOMPARE(d.messages.boxes.size(), 0);
    // The last request may still be open; its row belongs to no record now.
    QTRY_VERIFY_WITH_TIMEOUT(!d.window->tracker().isOpen(), Bound);
    QCOMPARE(QFileInfo(d.recordPath()).size(), qint64(record.raw.size()));

    // A new record starts cleanly.
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    QVERIFY(d.goodRead());
    QTRY_COMPARE(d.window->recording().rows(), quint64(1));
    QTRY_COMPARE(d.status().recordField()->text(), QStringLiteral("● 记录 record.csv · 1 行"));
}

void TestDesktopRecording::silentFieldWhileUnanswered()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->show();
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    d.window->startPolling("50");
    QTRY_VERIFY_WITH_TIMEOUT(d.shown.size() >= 3, Bound);
    QLabel *silent = d.status().silentField();
    QVERIFY(silent->isHidden());

    d.simCommand("fault silent");
    // Three periods are 150 ms: the two-second floor rules.
    QTRY_VERIFY_WITH_TIMEOUT(!silent->isHidden(), Bound);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^无有效应答 (\\d+) 秒$")).match(silent->text());
    QVERIFY2(match.hasMatch(), qPrintable(silent->text()));
    QVERIFY(match.captured(1).toInt() >= 2);
    QVERIFY(d.status().lastOkField()->isHidden());
    QCOMPARE(silent->palette().color(QPalette::WindowText), QColor(0xc0, 0, 0));
    // Every field up at once still leaves the form as wide as it was.
    QCOMPARE(d.window->width(), 660);
    QCOMPARE(d.window->frmMain().size(), QSize(660, 534));

    const int replies = d.shown.size();
    d.simCommand("fault none");
    QTRY_VERIFY_WITH_TIMEOUT(silent->isHidden(), Bound);
    QVERIFY(d.shown.size() > replies);
    QVERIFY(!d.status().lastOkField()->isHidden());
    d.ui().cmdStopOnce->click();
    QVERIFY(d.settled());
    d.window->stopRecording();

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY(record.rowsWithStatus("no_reply").size() >= 10);
    QCOMPARE(d.recordedValues(record), d.shown);
}

void TestDesktopRecording::portLostAndPickedAgainSameFile()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    d.window->startPolling("50");
    QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= 4, Bound);

    d.simCommand("hangup");
    QTRY_COMPARE_WITH_TIMEOUT(d.messages.boxes.size(), 1, Bound);
    QCOMPARE(d.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QTRY_COMPARE(d.status().portField()->text(), QStringLiteral("COM1 未打开"));
    QVERIFY(d.window->recording().isRecording());
    const quint64 rowsBefore = d.window->recording().rows();

    d.sim.command("reopen");
    QVERIFY(d.sim.waitForReady());
    d.ui().Combo1->setCurrentIndex(0);
    emit d.ui().Combo1->activated(0);
    QVERIFY(d.window->commPort().portOpen());
    QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= rowsBefore + 4, Bound);
    QTRY_COMPARE(d.status().portField()->text(), QStringLiteral("COM1 → ") + d.sim.linkPath());
    d.ui().cmdStopOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(!d.window->tracker().isOpen(), Bound);
    d.window->stopRecording();

    RecordFile record;
    QVERIFY(record.load(d.recordPath()));
    QVERIFY(record.complete());
    // One file, one header, rows on both sides of the loss.
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.raw.count("# program:"), 1);
    QVERIFY(record.rows.size() >= int(rowsBefore) + 4);
    QCOMPARE(record.rows.last().value(RecordFile::Status), QStringLiteral("ok"));
    QCOMPARE(d.recordedValues(record), d.shown);
    QCOMPARE(d.messages.boxes.size(), 1);
}

QTEST_MAIN(TestDesktopRecording)
#include "tst_desktoprecording.moc"
