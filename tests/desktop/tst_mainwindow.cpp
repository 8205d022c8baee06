/*
 * Runs the whole main window against a fake serial device and a temporary settings folder. Apart
 * from the settings folder test, the tests build a Shell, which writes comm.set, loads the window
 * and then answers its reads with bytes fed into the device. Message boxes are collected instead
 * of shown. The status fields are rewritten later from the event loop, so a change in them is
 * awaited with the QTRY macros, while state that changes within a call is checked at once.
 */
#include "app/form.h"
#include "app/frmmain.h"
#include "desktop/commandline.h"
#include "desktop/diagnosticswindow.h"
#include "desktop/elidedlabel.h"
#include "desktop/mainwindow.h"
#include "desktop/statuspanel.h"
#include "desktop/trendwindow.h"
#include "desktop/userguidewindow.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "tests/desktop/recordfile.h"
#include "tests/fakes/fakeserialdevice.h"
#include "tests/fakes/recordingcommport.h"
#include "tests/window/recordingmessages.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBrowser>
#include <QtTest>

#include "ui_frmmain.h"

#include <qcustomplot.h>

#include <cmath>
#include <memory>

// The shell over a fake line: the stored form unchanged inside it, the
// menus, the settings folder and the status fields.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clientAreaUnchanged_data();
    void clientAreaUnchanged();
    void settingsFolderHoldsEverything();
    void recordMenuAndCheckMark();
    void shortcutsOpenWindows();
    void aboutNamesBuild();
    void statusFieldsFollowTheLine();
    void statusFieldsCoalesce();
    void closedWindowsShowTheRunWhenOpened();
    void lineFieldsDoNotLayOutTheBar();
    void badPollPeriodShowsTheFormsMessage();
};

namespace {

// A reply of the instrument at address 1: 23.45 C, 60.00 %RH.
const QByteArray GoodReply = QByteArray::fromHex("0103040929177026"
                                                 "73");

// dir and messages are declared before window, so the window is destroyed first, while the folder
// and the message sink it was given still exist. device is handed to the window and not deleted
// here; the pointer is kept for feeding replies.
struct Shell
{
    QTemporaryDir dir;
    RecordingMessages messages;
    FakeSerialDevice *device = new FakeSerialDevice;
    std::unique_ptr<MainWindow> window;

    // An empty commSet writes no comm.set at all, which gives the first start in a fresh folder;
    // the default names port 1 at 19200.
    explicit Shell(const QByteArray &commSet = "1,19200\r\n")
    {
        if (!commSet.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("comm.set")));
            file.open(QIODevice::WriteOnly);
            file.write(commSet);
        }
        window = std::make_unique<MainWindow>(messages, dir.path(), device);
        window->load();
    }
    Ui::frmMain &ui() { return window->frmMain().ui(); }
    StatusPanel &status() { return window->statusPanel(); }
    // One single read answered with reply (nothing when empty).
    void read(const QByteArray &reply = GoodReply)
    {
        // The click sends the request and the reply is fed within the same call, with no event
        // loop between. A read left without a reply stays open until the next request closes it,
        // so a missing reply is counted only after a further read().
        ui().comDoOnce->click();
        if (!reply.isEmpty())
            device->feed(reply);
    }
};

// What can be seen of one control, in terms that compare across two windows: the position is
// relative to the form, so the menu bar above the shell's form does not shift it.
struct ControlPlace
{
    QString name;
    QRect geometry; // relative to the form
    bool visible;
    QString text;
    bool operator==(const ControlPlace &o) const
    {
        return name == o.name && geometry == o.geometry && visible == o.visible && text == o.text;
    }
};

// Widgets other than labels, buttons and line edits give an empty string, so of a combo box itself
// only name, place and visibility are compared.
QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    return QString();
}

// findChildren() walks the whole tree in child order, so two forms built by the same code give
// lists that match index by index. isVisibleTo(form) asks whether a control would show once the
// form does, which keeps the form's own state out of the result.
QList<ControlPlace> placesIn(QWidget *form)
{
    QList<ControlPlace> places;
    for (QWidget *w : form->findChildren<QWidget *>()) {
        places.append(
            {QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName(),
             QRect(w->mapTo(form, QPoint(0, 0)), w->size()), w->isVisibleTo(form), textOf(w)});
    }
    return places;
}

// arg() fills the lowest marker left, so the control's text goes in last: a "%1" within it is then
// not taken for a marker. A hidden label reads like "QLabel name at 10,20 80x16 hidden 'text'".
QString describe(const ControlPlace &p)
{
    return QStringLiteral("%1 at %2,%3 %4x%5%6 '%7'")
        .arg(p.name)
        .arg(p.geometry.x())
        .arg(p.geometry.y())
        .arg(p.geometry.width())
        .arg(p.geometry.height())
        .arg(p.visible ? QString() : QStringLiteral(" hidden"))
        .arg(p.text);
}

template <typename T> T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

} // namespace

// QtTest calls this once before the first test. Qt's test mode points the per-user settings and
// data locations at test folders, which keeps the user's own settings out of the run.
void TestMainWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// The second row records to a file with a long folder and file name, to show that the text in the
// status bar cannot widen the window or push its neighbours out.
void TestMainWindow::clientAreaUnchanged_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("idle") << false;
    QTest::newRow("recording, long names") << true;
}

void TestMainWindow::clientAreaUnchanged()
{
    QFETCH(bool, recording);

    // The stored window on its own, as the stored program shows it.
    QTemporaryDir bareDir;
    RecordingCommPort barePort{PortNames(bareDir.path())};
    RecordingMessages bareMessages;
    FrmMain bare(barePort, bareMessages, bareDir.path());
    bare.load();
    bare.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bare));

    // No comm.set in either folder, so the bare form and the one in the shell start from the same
    // state.
    Shell shell("");
    if (recording) {
        QVERIFY(QDir(shell.dir.path()).mkpath("a-rather-long-folder-name-for-records"));
        QVERIFY(shell.window->startRecording(
            shell.dir.filePath("a-rather-long-folder-name-for-records/"
                               "th5061e-20250101-120000-with-a-long-suffix.csv"),
            false));
    }
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
    // A pending refresh could still change the field texts, and with them the geometry measured
    // below.
    QTRY_VERIFY(!shell.status().refreshPending());
    FrmMain &form = shell.window->frmMain();

    QCOMPARE(form.size(), QSize(660, 534));
    QCOMPARE(form.size(), bare.size());
    QCOMPARE(shell.window->windowTitle(), bare.windowTitle());
    QCOMPARE(shell.window->windowFlags(), bare.windowFlags());
    QCOMPARE(shell.window->windowIcon().pixmap(32).toImage(),
             bare.windowIcon().pixmap(32).toImage());
    // Menu bar above, status bar below, nothing beside.
    QVERIFY(shell.window->menuBar()->isVisible());
    QVERIFY(shell.window->statusBar()->isVisible());
    QCOMPARE(form.mapTo(shell.window.get(), QPoint(0, 0)),
             QPoint(0, shell.window->menuBar()->geometry().bottom() + 1));
    QCOMPARE(shell.window->statusBar()->geometry().top(), form.geometry().bottom() + 1);
    QCOMPARE(shell.window->width(), 660);
    QCOMPARE(shell.window->height(), shell.window->statusBar()->geometry().bottom() + 1);
    QCOMPARE(shell.window->minimumSize(), shell.window->maximumSize());
    if (recording)
        QVERIFY(shell.status().recordField()->isVisible());
    // The status fields sit side by side inside the bar, none over another.
    QList<QWidget *> fields;
    for (QWidget *w : shell.window->statusBar()->findChildren<QWidget *>()) {
        if (w->objectName().startsWith(QLatin1String("status")) && w->isVisible())
            fields.append(w);
    }
    std::sort(fields.begin(), fields.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    QCOMPARE(fields.size(), recording ? 5 : 4);
    for (int i = 0; i < fields.size(); ++i) {
        QVERIFY2(fields[i]->width() >= fields[i]->minimumWidth(),
                 qPrintable(fields[i]->objectName()));
        // right() is the last column inside a field, so a neighbour starting at right() would
        // overlap it by one pixel; hence the strict comparison.
        if (i > 0)
            QVERIFY2(fields[i]->x() > fields[i - 1]->geometry().right(),
                     qPrintable(fields[i]->objectName()));
    }
    QVERIFY(fields.last()->geometry().right() < shell.window->statusBar()->width());

    const QList<ControlPlace> expected = placesIn(&bare);
    const QList<ControlPlace> actual = placesIn(&form);
    QCOMPARE(actual.size(), expected.size());
    // Two empty lists would match too; the lower bound makes sure that there is something to
    // compare.
    QVERIFY(expected.size() > 40);
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(actual[i] == expected[i],
                 qPrintable(describe(actual[i]) + " != " + describe(expected[i])));
}

// Starts in a folder that does not exist yet, two levels deep, and checks that the port settings
// and the last record folder end up in it and not beside the executable.
void TestMainWindow::settingsFolderHoldsEverything()
{
    const QString besideExecutable =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("comm.set"));
    // A comm.set may lie beside the executable already, so its presence is compared before and
    // after instead of asking for its absence.
    const bool wasThere = QFile::exists(besideExecutable);

    QTemporaryDir parent;
    const QString dir = parent.filePath(QStringLiteral("made/here"));
    QString error;
    QVERIFY(commandline::prepareSettingsDir(dir, &error));
    RecordingMessages messages;
    MainWindow window(messages, dir, new FakeSerialDevice);
    window.load();
    // No comm.set yet: the stored start-up complaint.
    QCOMPARE(messages.texts(), QStringList{"请检查串口端口,串口端口0无法打开!"});
    messages.clear();

    Ui::frmMain &ui = window.frmMain().ui();
    // setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so the
    // signal is sent by hand. Index 2 is port 3, the "3," in the saved line.
    ui.Combo1->setCurrentIndex(2);
    emit ui.Combo1->activated(2);
    ui.cmdCom->click();
    QCOMPARE(messages.texts(), QStringList{"串口设置保存成功"});
    QFile commSet(QDir(dir).filePath(QStringLiteral("comm.set")));
    QVERIFY(commSet.open(QIODevice::ReadOnly));
    const QByteArray line = "3," + QByteArray::number(window.frmMain().form().s.CommRate) + "\r\n";
    QCOMPARE(commSet.readAll(), line);
    QCOMPARE(QFile::exists(besideExecutable), wasThere);

    QVERIFY(window.startRecording(parent.filePath(QStringLiteral("r.csv")), false));
    window.stopRecording();
    QSettings ini(QDir(dir).filePath(QStringLiteral("th5061e.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("record/lastFolder")).toString(), parent.path());
    // comm.set keeps its one line.
    commSet.seek(0);
    QCOMPARE(commSet.readAll(), line);
}

void TestMainWindow::recordMenuAndCheckMark()
{
    Shell shell;
    QStringList suggestions;
    QString answer = shell.dir.filePath(QStringLiteral("first.csv"));
    // Replaces the file dialog with a function that notes each suggestion. answer is captured by
    // reference, so clearing it further down turns the next choice into a cancel.
    shell.window->setRecordFileChooser([&](const QString &suggestion) {
        suggestions << suggestion;
        return answer;
    });
    QAction *start = shell.window->startRecordAction();
    QAction *stop = shell.window->stopRecordAction();
    QCOMPARE(start->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    QVERIFY(!start->isChecked());
    QVERIFY(!stop->isEnabled());

    start->trigger();
    QCOMPARE(suggestions.size(), 1);
    const QRegularExpression name(QStringLiteral("/th5061e-\\d{8}-\\d{6}\\.csv$"));
    QVERIFY2(name.match(suggestions[0]).hasMatch(), qPrintable(suggestions[0]));
    QCOMPARE(QFileInfo(suggestions[0]).absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QVERIFY(shell.window->recording().isRecording());
    QVERIFY(start->isChecked());
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled());

    shell.read();
    shell.read();
    QTRY_COMPARE(shell.status().recordField()->text(), QStringLiteral("● 记录 first.csv · 2 行"));
    QVERIFY(!shell.status().recordField()->isHidden());

    stop->trigger();
    QVERIFY(!shell.window->recording().isRecording());
    QVERIFY(!start->isChecked());
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QTRY_VERIFY(shell.status().recordField()->isHidden());
    // One more read after the stop: it must not reach the file, which is checked for 2 rows at the
    // end.
    shell.read();

    // The next suggestion is in the folder of the last record; cancelling starts nothing.
    answer.clear();
    start->trigger();
    QCOMPARE(QFileInfo(suggestions[1]).absolutePath(), shell.dir.path());
    QVERIFY(!shell.window->recording().isRecording());
    QVERIFY(!start->isChecked());

    RecordFile record;
    QVERIFY(record.load(shell.dir.filePath(QStringLiteral("first.csv"))));
    QVERIFY(record.complete());
    QCOMPARE(record.meta.value(QStringLiteral("address")), QStringLiteral("1"));
    QCOMPARE(record.rows.size(), 2);
    QCOMPARE(record.rowsWithStatus(QStringLiteral("ok")).size(), 2);
    QCOMPARE(shell.messages.boxes.size(), 0);
}

// Key clicks go through Qt's shortcut handling, which needs an active window, so the shell is
// activated again each time another window has been closed.
void TestMainWindow::shortcutsOpenWindows()
{
    Shell shell;
    shell.window->show();
    shell.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shell.window.get()));
    // The form starts on its read button, as the stored window does.
    QCOMPARE(QApplication::focusWidget(), shell.ui().comDoOnce);

    QTest::keyClick(shell.window.get(), Qt::Key_D, Qt::ControlModifier);
    DiagnosticsWindow &diagnostics = shell.window->diagnostics();
    QTRY_VERIFY(diagnostics.isVisible());
    QVERIFY(diagnostics.isWindow());
    QVERIFY(!diagnostics.isModal());
    diagnostics.close();

    shell.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shell.window.get()));
    shell.window->userGuideAction()->trigger();
    auto *guide = topLevel<UserGuideWindow>();
    QVERIFY(guide);
    QVERIFY(guide->isWindow());
    const QString text = guide->browser()->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("命令行")), qPrintable(text.left(200)));
    // Rendered from Markdown: no heading marks left in the text.
    QVERIFY(!text.contains(QStringLiteral("# ")));
    guide->close();

    shell.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shell.window.get()));
    QTest::keyClick(shell.window.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!shell.window->isVisible());
}

void TestMainWindow::aboutNamesBuild()
{
    Shell shell;
    shell.window->show();
    // trigger() has to return with the box still open; a box run by exec() would hold the test
    // here until someone closed it.
    shell.window->aboutAction()->trigger();
    auto *box = shell.window->findChild<QMessageBox *>(QStringLiteral("aboutBox"));
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    const QString text = box->text();
    QVERIFY2(text.contains(QStringLiteral("th5061e " TH5061E_VERSION)), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("GPL-3.0-or-later")));
    QVERIFY(text.contains(QString::fromLatin1(qVersion())));
    // Not blocking: the form still reads while the box is up.
    shell.read();
    QTRY_COMPARE(shell.ui().txtValue_0->text(), QStringLiteral("23.45"));
    box->accept();
}

void TestMainWindow::statusFieldsFollowTheLine()
{
    Shell shell;
    StatusPanel &status = shell.status();
    QTRY_COMPARE(status.portField()->text(),
                 QStringLiteral("COM1 → ") + PortNames(shell.dir.path()).deviceFor(1));
    QTRY_COMPARE(status.lastOkField()->text(), QStringLiteral("最后有效 —"));
    QCOMPARE(status.responseField()->text(), QStringLiteral("响应 —"));
    QCOMPARE(status.failedField()->text(), QStringLiteral("失败 0"));
    QVERIFY(status.silentField()->isHidden());
    QVERIFY(status.recordField()->isHidden());

    // A failed read's bytes give no response time.
    QByteArray badCrc = GoodReply;
    // Inverts the last checksum byte, 0x73 to 0x8C, and leaves the data as it is, so only the
    // checksum can give the reply away.
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0xFF);
    shell.read(badCrc);
    QTRY_COMPARE(status.failedField()->text(), QStringLiteral("失败 1"));
    QCOMPARE(status.responseField()->text(), QStringLiteral("响应 —"));

    // The field shows whole seconds: a reading at 12:34:56.7 is shown as 12:34:56, earlier than a
    // start taken at 12:34:56.5. One second of slack covers that.
    const QTime before = QTime::currentTime().addSecs(-1);
    shell.read();
    QTRY_VERIFY(status.lastOkField()->text() != QStringLiteral("最后有效 —"));
    const QTime shown = QTime::fromString(status.lastOkField()->text().mid(5), "HH:mm:ss");
    QVERIFY2(shown.isValid() && shown >= before, qPrintable(status.lastOkField()->text()));
    // The last ok reading's derived quantities in its tooltip (23.45 °C, 60 %RH).
    QTRY_COMPARE(status.lastOkField()->toolTip(),
                 QStringLiteral("最后一次有效读数的时间\n露点 15.24 °C\n绝对湿度 12.62 g/m³"));
    QVERIFY2(QRegularExpression(QStringLiteral("^响应 \\d+\\.\\d ms$"))
                 .match(status.responseField()->text())
                 .hasMatch(),
             qPrintable(status.responseField()->text()));

    // Unanswered reads close when the next request goes out.
    shell.read({});
    shell.read({});
    // The first unanswered read is closed by the second request and the second by this one, which
    // succeeds itself: 1 + 2 = 3 failures.
    shell.read();
    QTRY_COMPARE(status.failedField()->text(), QStringLiteral("失败 3"));

    // The port closes: the field says so.
    shell.ui().Combo1->setCurrentIndex(-1);
    emit shell.ui().Combo1->activated(-1);
    QCOMPARE(shell.messages.texts(), QStringList{"请选择端口"});
    QTRY_COMPARE(status.portField()->text(), QStringLiteral("COM1 未打开"));
}

// No event loop runs between the 25 reads, so they can only ask for a refresh that is already
// pending; the statistics still count each one.
void TestMainWindow::statusFieldsCoalesce()
{
    Shell shell;
    StatusPanel &status = shell.status();
    QTRY_VERIFY(!status.refreshPending());
    // Taken only after the start-up refresh is over, otherwise that one would be counted as well.
    const quint64 before = status.refreshes();
    // A burst within one turn of the event loop is one rewrite.
    for (int i = 0; i < 25; ++i)
        shell.read();
    QVERIFY(status.refreshPending());
    QTRY_VERIFY(!status.refreshPending());
    QCOMPARE(status.refreshes(), before + 1);
    QCOMPARE(status.failedField()->text(), QStringLiteral("失败 0"));
    QCOMPARE(shell.window->statistics().total(), quint64(25));
}

// Counts the layout requests a widget receives.
class LayoutRequests : public QObject
{
public:
    int count = 0;

protected:
    // Returns false so that the event still reaches the bar; returning true would swallow the very
    // layout being counted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

void TestMainWindow::lineFieldsDoNotLayOutTheBar()
{
    Shell shell;
    shell.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
    StatusPanel &status = shell.status();
    QTRY_VERIFY(!status.refreshPending());
    // Delivers layout requests still queued from showing the window, so they are gone before the
    // counting starts.
    QCoreApplication::sendPostedEvents();
    LayoutRequests requests;
    shell.window->statusBar()->installEventFilter(&requests);
    // New texts in the line's fields: each repaints its own field, never the
    // whole bar through a new layout.
    shell.read({});
    shell.read();
    QTRY_COMPARE(status.failedField()->text(), QStringLiteral("失败 1"));
    QTRY_VERIFY(status.lastOkField()->text() != QStringLiteral("最后有效 —"));
    QTRY_VERIFY(status.responseField()->text() != QStringLiteral("响应 —"));
    // Layout requests are posted, not sent at once; without this a count of zero could just mean
    // that one is still waiting in the queue.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(requests.count, 0);
}

// The four reads happen before either window is opened, so the run has to be kept whether or not a
// window is there to show it. The third read gets no reply and is closed as no_reply by the
// fourth.
void TestMainWindow::closedWindowsShowTheRunWhenOpened()
{
    Shell shell;
    shell.window->show();
    // Read while 通信诊断 and 趋势图 were never opened.
    QByteArray badCrc = GoodReply;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0xFF);
    shell.read();
    shell.read(badCrc);
    shell.read({});
    shell.read();
    const QStringList statuses{QStringLiteral("正常 ok"), QStringLiteral("校验错 bad_crc"),
                               QStringLiteral("无应答 no_reply"), QStringLiteral("正常 ok")};

    shell.window->diagnosticsAction()->trigger();
    DiagnosticsWindow &diagnostics = shell.window->diagnostics();
    QTRY_VERIFY(diagnostics.isVisible());
    const QAbstractItemModel *log = diagnostics.view()->model();
    QTRY_COMPARE(log->rowCount(), int(statuses.size()));
    for (int row = 0; row < log->rowCount(); ++row) {
        QCOMPARE(log->index(row, TransactionLogModel::StatusColumn).data().toString(),
                 statuses[row]);
        QCOMPARE(log->index(row, TransactionLogModel::RequestColumn).data().toString(),
                 QStringLiteral("01 03 00 00 00 02 C4 0B"));
    }
    QCOMPARE(log->index(0, TransactionLogModel::ReplyColumn).data().toString(),
             QStringLiteral("01 03 04 09 29 17 70 26 73"));
    // A row that comes while it is open follows the others.
    shell.read();
    QTRY_COMPARE(log->rowCount(), int(statuses.size()) + 1);

    // The trend draws the run's ok readings, with the failed ones as gaps (the
    // readings lie within one pixel column, so their points are merged).
    shell.window->trendAction()->trigger();
    TrendWindow &trend = shell.window->trend();
    QTRY_VERIFY(trend.isVisible());
    trend.refresh();
    QStringList temperatures;
    const QCPGraph *graph = trend.temperatureGraph();
    // A gap is a point whose value is NaN. NaN is unequal even to itself and so no use in a
    // comparison, hence the text "gap". The set drops order and repeats, since the number of
    // points left by the merging is not what is tested.
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        temperatures << (std::isnan(it->value) ? QStringLiteral("gap")
                                               : QString::number(it->value, 'f', 2));
    QCOMPARE(QSet<QString>(temperatures.cbegin(), temperatures.cend()),
             (QSet<QString>{QStringLiteral("23.45"), QStringLiteral("gap")}));
}

// 20 lies below the range of 50 to 60000, so the message appears, polling does not start, and the
// refused value stays in the field for the user to correct.
void TestMainWindow::badPollPeriodShowsTheFormsMessage()
{
    Shell shell;
    StartOptions options;
    options.pollPeriod = QStringLiteral("20");
    shell.window->applyStartOptions(options);
    QCOMPARE(shell.messages.texts(),
             QStringList{"你输入的定时时长格式有误，应该为数字，值范围为50-60000!"});
    QVERIFY(!shell.window->frmMain().form().Timer2.isActive());
    QCOMPARE(shell.ui().txtTimerSet->text(), QStringLiteral("20"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
