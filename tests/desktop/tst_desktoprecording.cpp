#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/commandline.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "serial/devicecommport.h"
#include "simprocess.h"
#include "tests/desktop/recordfile.h"
#include "tests/window/recordingmessages.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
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
    void fullMediumRefusesTheStart();
    void writeErrorStopsRecordingPollingGoesOn();
    void silentFieldWhileUnanswered();
    void portLostAndPickedAgainSameFile();
};

namespace {

const int Bound = 5000;

// A full medium for this process: files may not grow past `bytes`, and a
// write that would is refused (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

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
    QTRY_VERIFY_WITH_TIMEOUT(d.window->recording().rows() >= 20, Bound);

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

    // One row per request, every one answered, with exactly the values shown.
    QCOMPARE(record.rows.size(), int(d.window->tracker().requests()));
    QCOMPARE(record.rowsWithStatus("ok").size(), record.rows.size());
    QCOMPARE(d.recordedValues(record), d.shown);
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

void TestDesktopRecording::fullMediumRefusesTheStart()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->startPolling("50");
    // /dev/full takes the open but not the record's first lines.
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

void TestDesktopRecording::writeErrorStopsRecordingPollingGoesOn()
{
    Desk d;
    QVERIFY2(d.start(), qPrintable(d.sim.lastError()));
    d.window->startPolling("50");
    QVERIFY(d.window->startRecording(d.recordPath(), false));
    {
        // The medium is full from here: no file of this process may grow.
        const FileSizeLimit full(QFileInfo(d.recordPath()).size());
        QTRY_COMPARE_WITH_TIMEOUT(d.messages.boxes.size(), 1, Bound);
    }
    const RecordingMessages::Box box = d.messages.boxes[0];
    QVERIFY2(box.text.startsWith(QStringLiteral("写入记录文件出错，记录已停止")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(d.recordPath()), qPrintable(box.text));
    QCOMPARE(box.icon, MessageIcon::Exclamation);
    QVERIFY(!d.window->recording().isRecording());
    QVERIFY(!d.window->startRecordAction()->isChecked());
    QVERIFY(d.window->startRecordAction()->isEnabled());
    QTRY_COMPARE(d.status().recordField()->text(), QStringLiteral("记录已停止：写入出错"));
    QVERIFY(!d.status().recordField()->isHidden());
    QCOMPARE(d.window->recording().rows(), quint64(0));

    // The window goes on polling and showing replies.
    const int counter = d.counter();
    const int replies = d.shown.size();
    QTRY_VERIFY_WITH_TIMEOUT(d.counter() >= counter + 5 && d.shown.size() >= replies + 5, Bound);
    d.ui().cmdStopOnce->click();
    QCOMPARE(d.messages.boxes.size(), 1);
    // The last request may still be open; its row belongs to no record now.
    QTRY_VERIFY_WITH_TIMEOUT(!d.window->tracker().isOpen(), Bound);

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
