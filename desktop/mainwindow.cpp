/*
 * Wraps the form in a shell with menus and a status bar and passes on what happens on its serial
 * line. The tracker is attached to the tap device; its transactions go to the statistics and the
 * log, and those that decode to a reading go on through m_sinks to the record, the live trend, the
 * status panel and the alarms. Port picks and polling are driven through the form's own controls,
 * so its handlers run first and the shell's follow. The secondary windows are made on first use
 * and caught up from data kept here.
 */
#include "desktop/mainwindow.h"

#include "alarms/alarmsample.h"
#include "app/commsetfile.h"
#include "app/form.h"
#include "app/frmmain.h"
#include "app/messageseam.h"
#include "common/numberreading.h"
#include "common/programmessage.h"
#include "desktop/addresschangedialog.h"
#include "desktop/alarmdialog.h"
#include "desktop/buildinfo.h"
#include "desktop/commandline.h"
#include "desktop/diagnosticswindow.h"
#include "desktop/portmapdialog.h"
#include "desktop/portproblemtext.h"
#include "desktop/portreach.h"
#include "desktop/scandialog.h"
#include "desktop/settingsproblemtext.h"
#include "desktop/statuspanel.h"
#include "desktop/trendwindow.h"
#include "desktop/userguidewindow.h"
#include "scan/devicescanner.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/portproblem.h"
#include "serial/qserialdevice.h"
#include "serial/tapdevice.h"

#include "ui_frmmain.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>

namespace {

// How long the status bar tells what starting a record did to the file.
constexpr int RecordNoticeMs = 10000;

// A line on standard error, where a terminal or a service's journal sees it.
void say(const QString &line)
{
    printProgramMessage("th5061e", line);
}

QString comName(int port)
{
    return QStringLiteral("COM") + QString::number(port);
}

} // namespace

// A bare folder counts as Given, so settingsFolderText() names --settings as its origin.
MainWindow::MainWindow(MessageSeam &messages, const QString &settingsDir, SerialDevice *device,
                       QWidget *parent)
    : MainWindow(messages, SettingsLocation{settingsDir, SettingsLocation::Source::Given}, device,
                 parent)
{
}

// The members are built on one another: the port is given the tap, and the form is given the port.
// The signal connections in the body rely on Qt calling slots in the order they were connected, so
// moving one can change what a later slot sees.
MainWindow::MainWindow(MessageSeam &messages, const SettingsLocation &location,
                       SerialDevice *device, QWidget *parent)
    : QMainWindow(parent), m_location(location), m_settingsDir(location.dir),
      m_settings(m_settingsDir), m_tap(new TapDevice(device ? device : new QSerialDevice)),
      m_port(std::make_unique<DeviceCommPort>(m_tap, PortNames(m_settingsDir))),
      m_frm(new FrmMain(*m_port, messages, m_settingsDir)), m_recording(messages),
      m_reconnect([this](int port) { return portPath(port); })
{
    m_tracker.attach(m_tap);
    // Connected ahead of the statistics and the log, so the sinks have already taken a reading
    // when its transaction is counted and logged.
    connect(&m_tracker, &readings::TransactionTracker::transactionClosed, this,
            &MainWindow::takeReading);
    connect(&m_tracker, &readings::TransactionTracker::transactionClosed, this,
            [this](const readings::Transaction &transaction) { m_statistics.add(transaction); });
    // A late reply is counted apart from the closed transactions, but it gets a row in the same
    // log.
    connect(&m_tracker, &readings::TransactionTracker::lateReplyReceived, this,
            [this] { m_statistics.addLateReply(); });
    connect(&m_tracker, &readings::TransactionTracker::transactionClosed, this,
            [this](const readings::Transaction &transaction) { m_log.append(transaction); });
    connect(&m_tracker, &readings::TransactionTracker::lateReplyReceived, this,
            [this](const readings::Transaction &transaction) { m_log.append(transaction); });

    // The stored window's frame: title, icon, and no maximise button.
    setWindowFlags(m_frm->windowFlags());
    setWindowTitle(m_frm->windowTitle());
    setWindowIcon(m_frm->windowIcon());
    // The form starts on its read button; keep that across the move into the shell.
    QWidget *startFocus = m_frm->focusWidget();
    setCentralWidget(m_frm);
    if (startFocus)
        startFocus->setFocus();

    statusBar()->setSizeGripEnabled(false);
    // The panel reads the form's Timer2 and the statistics by reference, so it can be built only
    // once the form exists, and the destructor has to drop it before the form.
    m_status = std::make_unique<StatusPanel>(statusBar(), *m_tap, *m_port, m_statistics,
                                             m_recording, m_frm->form().Timer2);
    m_status->setSettingsFolder(settingsFolderText());
    m_settings.setWriteReport(
        [this](const SettingsFileProblem &problem) { reportSettingsProblem(problem, true); });
    // The menus come first: connectStatus() ties recordingChanged to updateRecordActions(), which
    // dereferences the record actions made here.
    buildMenus();
    connectStatus();
    // The form has a fixed size; the shell is exactly as large as it needs.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Held as a function object so that the file picker can be replaced. chooseRecordFile() treats
    // an unset one like a cancelled dialog.
    m_chooseFile = [this](const QString &suggestion) {
        return QFileDialog::getSaveFileName(this, tr("开始记录"), suggestion,
                                            tr("CSV 记录 (*.csv);;所有文件 (*)"));
    };
    Ui::frmMain &ui = m_frm->ui();
    // A stop of polling and a closed port each end a run of readings, so both mark a break in the
    // live trend.
    connect(ui.cmdStopOnce, &QPushButton::clicked, this, [this] { m_liveTrend.markBreak(); });
    connect(m_tap, &TapDevice::closed, this, [this] { m_liveTrend.markBreak(); });
    // After the form's own handlers: the limit as it was written.
    for (QPushButton *set : {ui.cmdSet_0, ui.cmdSet_1, ui.cmdSet_2, ui.cmdSet_3})
        connect(set, &QPushButton::clicked, this, &MainWindow::updateTrendLimits);
    updateTrendLimits();
    // Where each reading goes, in this order.
    m_sinks = {&m_recording, &m_liveTrend, m_status.get(), &m_alarms};
    connect(&m_alarms, &AlarmMonitor::eventHappened, this, &MainWindow::alarmEvent);
    connect(&m_alarms, &AlarmMonitor::raisedChanged, m_status.get(),
            [this] { m_status->showAlarms(m_alarms.statusText()); });
    connect(&m_alarms, &AlarmMonitor::eventsWriteFailed, this, [this](const QString &message) {
        statusBar()->showMessage(message, RecordNoticeMs);
        say(message);
    });
    // The events file lies beside the record and follows it, so each start or stop of a record has
    // it looked at again.
    connect(&m_recording, &RecordingController::recordingChanged, this,
            &MainWindow::updateEventsFile);
    // Run after the alarm connections are in place and while m_status exists, since it writes the
    // alarm text to the panel straight away.
    applyAlarmSettings();

    // The condition is a function and not a value because the form's messages come and go while
    // the reconnect logic is running.
    m_reconnect.setHeld([this] { return m_frm->form().messages.isShowing(); });
    m_reconnect.setEnabled(m_settings.autoReconnect());
    connect(&m_reconnect, &AutoReconnect::reopenDue, this, &MainWindow::reopenPort);
    connect(&m_reconnect, &AutoReconnect::waitingChanged, this,
            &MainWindow::reconnectWaitingChanged);
}

// The order matters. The windows are reset by hand while the settings, statistics, log and live
// trend they were given still exist, whatever the order in which the members are declared.
MainWindow::~MainWindow()
{
    // The sinks are plain pointers to objects about to go; with the list empty, a transaction that
    // closes during the teardown reaches none of them.
    m_sinks.clear();
    m_alarms.closeEvents();
    m_portMap.reset();
    // Turned off while the panel is still there, because reconnectWaitingChanged() uses m_status
    // without a check.
    m_reconnect.setEnabled(false);
    m_recording.stop();
    m_guide.reset();
    m_trend.reset();
    m_diagnostics.reset();
    // From here on reportSettingsProblem() returns at once, as it tests m_status first.
    m_status.reset();
    // The form works on *m_port, so it is deleted here and not left to the base class, which would
    // delete its children only after the members, the port among them, are gone.
    delete takeCentralWidget();
    // eventFilter() tests this pointer before it asks for the form's list.
    m_frm = nullptr;
}

void MainWindow::load()
{
    // Either file refused starts the run with defaults, as a missing one does.
    if (!m_settings.readProblem().ok())
        reportSettingsProblem(m_settings.readProblem(), false);
    // comm.set is checked on its own, since m_settings reports only on its own file. When both are
    // refused, m_settingsProblemPath ends up naming comm.set, the later of the two.
    const SettingsFileProblem commSet = settingsfile::checkRead(commset::pathIn(m_settingsDir));
    if (!commSet.ok())
        reportSettingsProblem(commSet, false);
    m_frm->load();
    refreshPortTips();
    // Follows the form's load, which is where the start-up attempt to open the port is made;
    // before it there would be no outcome to report.
    reportFailedOpen();
    // The load fills the limit boxes from the settings.
    updateTrendLimits();
    m_status->markChanged();
}

void MainWindow::applyStartOptions(const StartOptions &options)
{
    // Polling starts before the record, because recordHeader() takes the interval from the running
    // timer and would write 0 if the record came first.
    if (options.pollPeriod)
        startPolling(*options.pollPeriod);
    // A record named at the start is appended to, while one picked from the menu is started with
    // append off.
    if (!options.recordFile.isEmpty())
        startRecording(options.recordFile, true);
    // openRecords() shows the trend window itself, so the plain trend option matters only when
    // there are no files to open.
    if (!options.openRecords.isEmpty())
        openRecords(options.openRecords);
    else if (options.trend)
        showTrend();
}

// Goes through the period box and its button, so the form's own handling of the text applies. A
// click on a disabled button does nothing, and no result is returned.
void MainWindow::startPolling(const QString &periodText)
{
    m_frm->ui().txtTimerSet->setText(periodText);
    m_frm->ui().cmdOneM->click();
}

bool MainWindow::startRecording(const QString &path, bool append)
{
    // The folder is remembered only after a successful start, so a path that failed does not
    // become the next suggestion.
    if (!m_recording.start(path, recordHeader(), append))
        return false;
    m_settings.setLastRecordFolder(QFileInfo(path).absolutePath());
    return true;
}

void MainWindow::stopRecording()
{
    m_recording.stop();
}

// Describes the line at the moment the record starts. With the port open, device and rate are
// those of the tap; with it closed, they are the mapped path and the form's rate, that is, what an
// open would use.
readings::RecordHeader MainWindow::recordHeader() const
{
    const Form &f = m_frm->form();
    const int port = m_port->commPort();
    readings::RecordHeader header;
    header.program = buildinfo::programName();
    header.version = buildinfo::version();
    header.port = comName(port);
    header.device = m_port->portOpen() ? m_tap->deviceName() : portPath(port);
    header.baudRate = m_port->portOpen() ? m_tap->baudRate() : f.s.CommRate;
    // An address box that gives no value is recorded as address 0.
    header.address =
        static_cast<int>(numbers::readFloor(f.c.txtStationID->text(), 0, 255).value_or(0));
    // An interval of 0 stands for a record started while no polling was running.
    header.intervalMs = f.Timer2.isActive() ? f.Timer2.interval() : 0;
    header.allowanceMs = m_tracker.allowanceMs();
    header.temperatureOffset = f.c.txtTAdj->text();
    header.humidityOffset = f.c.txtHAdj->text();
    header.start = QDateTime::currentDateTime();
    return header;
}

QString MainWindow::suggestedRecordPath() const
{
    // The remembered folder may have been deleted or be on a drive that is no longer mounted, so
    // it is used only if it is still a folder; otherwise the documents folder is suggested.
    QString folder = m_settings.lastRecordFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The time runs from year down to second, so suggested names sort in the order they were made,
    // and two are equal only within the same second.
    const QString name = QStringLiteral("th5061e-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".csv");
    return QDir(folder).filePath(name);
}

readings::DecodeSettings MainWindow::decodeSettings() const
{
    const FormControls &c = m_frm->form().c;
    return readings::DecodeSettings{c.txtStartID->text(), c.txtTAdj->text(), c.txtHAdj->text()};
}

void MainWindow::takeReading(const readings::Transaction &transaction)
{
    // Decoded with the boxes as they are now, so the record and the trend show what they show.
    const std::optional<readings::Reading> reading =
        readings::readingFor(transaction, m_decodeCache.valuesFor(decodeSettings()));
    // A transaction that yields no reading stops here. The statistics and the log still get it,
    // through their own connections.
    if (!reading)
        return;
    // Direct calls, one after the other: a sink that takes long holds up those behind it as well
    // as the event loop.
    for (readings::ReadingSink *sink : m_sinks)
        sink->take(*reading);
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("文件(&F)"));
    m_startRecord = file->addAction(tr("开始记录(&R)…"), this, &MainWindow::chooseRecordFile);
    m_startRecord->setObjectName(QStringLiteral("actionStartRecord"));
    m_startRecord->setShortcut(QKeySequence(tr("Ctrl+R")));
    // Checked while a record is being written.
    m_startRecord->setCheckable(true);
    m_stopRecord = file->addAction(tr("停止记录(&T)"), this, &MainWindow::stopRecording);
    m_stopRecord->setObjectName(QStringLiteral("actionStopRecord"));
    file->addSeparator();
    m_openRecord = file->addAction(tr("打开记录(&O)…"), this, &MainWindow::chooseRecords);
    m_openRecord->setObjectName(QStringLiteral("actionOpenRecord"));
    m_openRecord->setShortcut(QKeySequence(tr("Ctrl+O")));
    file->addSeparator();
    m_quit = file->addAction(tr("退出(&X)"), this, &QWidget::close);
    m_quit->setObjectName(QStringLiteral("actionQuit"));
    m_quit->setShortcut(QKeySequence(tr("Ctrl+Q")));

    QMenu *view = menuBar()->addMenu(tr("视图(&V)"));
    m_showDiagnostics = view->addAction(tr("通信诊断(&D)"), this, &MainWindow::showDiagnostics);
    m_showDiagnostics->setObjectName(QStringLiteral("actionDiagnostics"));
    m_showDiagnostics->setShortcut(QKeySequence(tr("Ctrl+D")));
    m_showTrend = view->addAction(tr("趋势图(&T)"), this, &MainWindow::showTrend);
    m_showTrend->setObjectName(QStringLiteral("actionTrend"));
    m_showTrend->setShortcut(QKeySequence(tr("Ctrl+T")));

    m_tools = menuBar()->addMenu(tr("工具(&T)"));
    m_showPortMap = m_tools->addAction(tr("串口映射(&M)…"), this, &MainWindow::showPortMap);
    m_showPortMap->setObjectName(QStringLiteral("actionPortMap"));
    m_autoReconnect = m_tools->addAction(tr("自动重连(&A)"));
    m_autoReconnect->setObjectName(QStringLiteral("actionAutoReconnect"));
    m_autoReconnect->setCheckable(true);
    // Set before toggled is connected, so that showing the stored choice does not write it back to
    // the settings.
    m_autoReconnect->setChecked(m_settings.autoReconnect());
    m_autoReconnect->setToolTip(tr("串口的设备拔出后又插回时，自动重新打开该串口"));
    connect(m_autoReconnect, &QAction::toggled, this, &MainWindow::setAutoReconnect);
    m_tools->addSeparator();
    m_showScan = m_tools->addAction(tr("查找设备(&F)…"), this, &MainWindow::showScan);
    m_showScan->setObjectName(QStringLiteral("actionScan"));
    m_showAddressChange =
        m_tools->addAction(tr("修改设备地址(&C)…"), this, &MainWindow::showAddressChange);
    m_showAddressChange->setObjectName(QStringLiteral("actionAddressChange"));
    m_tools->addSeparator();
    m_showAlarms = m_tools->addAction(tr("报警设置(&L)…"), this, [this] { showAlarmSettings(); });
    m_showAlarms->setObjectName(QStringLiteral("actionAlarmSettings"));

    QMenu *help = menuBar()->addMenu(tr("帮助(&H)"));
    m_showGuide = help->addAction(tr("使用说明(&U)"), this, &MainWindow::showUserGuide);
    m_showGuide->setObjectName(QStringLiteral("actionUserGuide"));
    m_showAbout = help->addAction(tr("关于(&A)"), this, &MainWindow::showAbout);
    m_showAbout->setObjectName(QStringLiteral("actionAbout"));
    // Gives the record actions their first state; both have to exist by now.
    updateRecordActions();
}

void MainWindow::connectStatus()
{
    // The panel is the receiver throughout, so nothing reaches it once it is gone.
    StatusPanel *status = m_status.get();
    // Made after the constructor's connections, so when the panel hears of a transaction the
    // statistics already include it.
    connect(&m_tracker, &readings::TransactionTracker::transactionClosed, status,
            &StatusPanel::transactionClosed);
    connect(m_tap, &TapDevice::opened, status, &StatusPanel::markChanged);
    connect(m_tap, &TapDevice::closed, status, &StatusPanel::markChanged);

    // After the form's own handlers, which were connected first.
    Ui::frmMain &ui = m_frm->ui();
    connect(ui.Combo1, &QComboBox::activated, status, &StatusPanel::markChanged);
    connect(ui.cmdCom, &QPushButton::clicked, status, &StatusPanel::markChanged);
    connect(ui.cmdOneM, &QPushButton::clicked, status, &StatusPanel::pollingMayHaveChanged);
    connect(ui.cmdStopOnce, &QPushButton::clicked, status, &StatusPanel::pollingMayHaveChanged);
    // The timer's ticks are followed as well as the two buttons, so a change the form makes during
    // a tick reaches the panel without a click.
    connect(&m_frm->form().Timer2, &QTimer::timeout, status, &StatusPanel::pollingMayHaveChanged);

    // Also after the form's handlers: what a pick opened, or why it did not.
    connect(ui.Combo1, &QComboBox::activated, this, &MainWindow::afterPortPick);
    connect(ui.cmdCom, &QPushButton::clicked, this, &MainWindow::afterPortPick);
    // The save button has three slots here, run in this order: the panel is marked, the port's
    // outcome is reported, then the file is checked.
    connect(ui.cmdCom, &QPushButton::clicked, this, &MainWindow::afterSave);
    // OnComm covers several events; only the loss of the device concerns the shell, and the rest
    // are left to the form.
    connect(m_port.get(), &CommPort::OnComm, this, [this] {
        if (m_port->commEvent() == CommPort::EvDeviceLost)
            deviceLost();
    });
    connect(m_tap, &TapDevice::opened, this, [this] {
        // Inside the open: the comm port calls itself open only once it returns.
        m_showingWait = false;
        m_status->clearPortProblem();
        m_reconnect.opened(m_port->commPort());
    });
    connect(m_tap, &TapDevice::closed, this, &MainWindow::refreshPortTips);
    // The tooltips are read when the list opens; nothing is looked at before.
    ui.Combo1->view()->installEventFilter(this);
    connect(ui.cmdOneM, &QPushButton::clicked, this, &MainWindow::updatePortMapPolling);
    connect(ui.cmdStopOnce, &QPushButton::clicked, this, &MainWindow::updatePortMapPolling);
    connect(&m_frm->form().Timer2, &QTimer::timeout, this, &MainWindow::updatePortMapPolling);

    connect(&m_recording, &RecordingController::recordingChanged, this,
            &MainWindow::updateRecordActions);
    connect(&m_recording, &RecordingController::recordingChanged, status,
            &StatusPanel::markChanged);
    connect(&m_recording, &RecordingController::rowWritten, status, &StatusPanel::markLineChanged);
    connect(&m_recording, &RecordingController::failed, this, &MainWindow::showRecordFailure);
    // A notice disappears after RecordNoticeMs, 10 seconds, whereas a failure gets a box that
    // stays until it is closed.
    connect(&m_recording, &RecordingController::notice, this,
            [this](const QString &text) { statusBar()->showMessage(text, RecordNoticeMs); });
}

// The box deletes itself when closed, so m_recordFailure must be a pointer that turns null with
// it; the test below then makes a new one. A further failure while the box is open replaces its
// text and opens no second box.
void MainWindow::showRecordFailure(const QString &text)
{
    // Not modal: the polling and its counters go on while it is shown; the
    // status bar's red record field stays after it is closed.
    if (!m_recordFailure) {
        m_recordFailure =
            new QMessageBox(QMessageBox::Warning, tr("记录"), QString(), QMessageBox::Ok, this);
        m_recordFailure->setObjectName(QStringLiteral("recordFailureBox"));
        m_recordFailure->setAttribute(Qt::WA_DeleteOnClose);
        m_recordFailure->setWindowModality(Qt::NonModal);
    }
    m_recordFailure->setText(text);
    m_recordFailure->show();
}

void MainWindow::chooseRecordFile()
{
    // The entry is checkable; its mark follows the recording, not the click.
    updateRecordActions();
    // An empty path means that the dialog was cancelled; the actions have already been put right
    // above.
    const QString path = m_chooseFile ? m_chooseFile(suggestedRecordPath()) : QString();
    if (path.isEmpty())
        return;
    startRecording(path, false);
}

void MainWindow::updateRecordActions()
{
    const bool recording = m_recording.isRecording();
    m_startRecord->setChecked(recording);
    // Start and stop are never enabled together, so from the menu a running record has to be
    // stopped before another can begin.
    m_startRecord->setEnabled(!recording);
    m_stopRecord->setEnabled(recording);
}

DiagnosticsWindow &MainWindow::diagnostics()
{
    if (!m_diagnostics) {
        // Its widgets and fonts cost megabytes: made only when wanted.
        m_diagnostics =
            std::make_unique<DiagnosticsWindow>(m_tracker, m_statistics, m_log, m_settings, this);
        // A widget with a parent is normally drawn inside it; the flag makes this one a window of
        // its own, while the parent still owns it. It is set before the first show because
        // changing window flags hides a visible widget.
        m_diagnostics->setWindowFlag(Qt::Window, true);
        // Alarm lines from before the window existed are replayed from m_alarmLines; later ones
        // come through alarmEvent(). The log needs no such step, as m_log has been filling all
        // along.
        for (const QString &line : m_alarmLines)
            m_diagnostics->addAlarmEvent(line);
    }
    return *m_diagnostics;
}

void MainWindow::showDiagnostics()
{
    DiagnosticsWindow &window = diagnostics();
    // show() alone leaves a window that is already open behind the others; raise() and
    // activateWindow() bring it to the front.
    window.show();
    window.raise();
    window.activateWindow();
}

void MainWindow::showUserGuide()
{
    if (!m_guide)
        m_guide = std::make_unique<UserGuideWindow>(m_settings, this);
    m_guide->show();
    m_guide->raise();
    m_guide->activateWindow();
}

QString MainWindow::aboutText() const
{
    // All values go into one arg() call, which replaces the markers in a single pass, so a folder
    // name containing something like %1 is not expanded again. The folder text is escaped because
    // a path may hold & or <, which the rich text would take as markup.
    return tr("<h3>%1 %2</h3>"
              "<p>TH5061E 温湿度仪表通信工具（Modbus RTU）。</p>"
              "<p>许可证：%3</p>"
              "<p>趋势图使用 QCustomPlot（GPL-3.0-or-later）绘制。</p>"
              "<p>Qt 版本：%4</p>"
              "<p>%5</p>")
        .arg(buildinfo::programName(), buildinfo::version(), buildinfo::licence(),
             QString::fromLatin1(qVersion()), settingsFolderText().toHtmlEscaped());
}

QString MainWindow::settingsFolderText() const
{
    QString why;
    switch (m_location.source) {
    case SettingsLocation::Source::BesideExecutable:
        why = tr("程序所在文件夹");
        break;
    case SettingsLocation::Source::UserConfig:
        why = tr("用户配置文件夹，已安装的程序");
        break;
    case SettingsLocation::Source::Given:
        why = tr("--settings 指定");
        break;
    }
    return tr("设置文件夹：%1（%2）").arg(QDir::toNativeSeparators(m_settingsDir), why);
}

// Read from the boxes on each call and not cached, so callers get the text as it stands. A box
// holding 2550 is passed on as 2550, which means 25.50.
std::array<std::optional<double>, 4> MainWindow::limits() const
{
    std::array<std::optional<double>, 4> limits;
    const auto &boxes = m_frm->form().c.txtsetValue;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        // In hundredths as written to the instrument; the trend window scales them.
        limits[i] = numbers::readDouble(boxes[i]->text());
    }
    return limits;
}

void MainWindow::updateTrendLimits()
{
    // Without a trend window there is nothing to update; trend() reads the limits itself when it
    // makes one.
    if (m_trend)
        m_trend->setLimits(limits());
}

TrendWindow &MainWindow::trend()
{
    if (!m_trend) {
        // Its plot costs memory and start-up time: made only when wanted.
        m_trend = std::make_unique<TrendWindow>(m_settings, m_liveTrend, this);
        m_trend->setWindowFlag(Qt::Window, true);
        // Brings the new window up to the present: limits from the boxes, the rules in force, and
        // the alarm events kept since the start. Live readings are in m_liveTrend already, as it
        // is a sink from the beginning.
        m_trend->setLimits(limits());
        m_trend->setAlarmRules(m_rulesInForce);
        m_trend->replayAlarmEvents(m_trendEvents);
    }
    return *m_trend;
}

void MainWindow::showTrend()
{
    TrendWindow &window = trend();
    window.show();
    window.raise();
    window.activateWindow();
}

void MainWindow::chooseRecords()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("打开记录"), m_settings.lastRecordFolder(), tr("CSV 记录 (*.csv);;所有文件 (*)"));
    if (!files.isEmpty())
        openRecords(files);
}

void MainWindow::openRecords(const QStringList &files)
{
    showTrend();
    trend().openRecords(files);
}

// Lets a dialog borrow the serial port: release() frees it, makeDevice() and deviceFor() supply a
// device and its path, and reacquire() picks the form's port again. The functions capture this
// window, so a lease must not be used after it is gone.
PortLease MainWindow::portLease()
{
    PortLease lease;
    lease.release = [this] {
        // As the stop button does it, with its own checks and the status bar after it.
        if (m_frm->form().Timer2.isActive())
            m_frm->ui().cmdStopOnce->click();
        // Tested separately from the timer, since the port can be open without polling.
        // CloseOnComm() goes first, while the port is still open.
        if (m_port->portOpen()) {
            m_frm->CloseOnComm();
            m_port->setPortOpen(false);
        }
    };
    // A plain device and not the tap, so the borrower's traffic does not pass through m_tracker
    // and is not counted in m_statistics.
    lease.makeDevice = []() -> SerialDevice * { return new QSerialDevice; };
    lease.deviceFor = [this](int port) { return portPath(port); };
    lease.reacquire = [this] {
        // What a pick of the current entry does, the form's handler first.
        QComboBox *combo = m_frm->ui().Combo1;
        // Index -1 means no port is picked, so there is nothing to reopen. The signal is emitted
        // by hand because QComboBox sends activated only for a choice made by the user. Nothing
        // here restarts the polling that release() stopped.
        if (combo->currentIndex() >= 0)
            emit combo->activated(combo->currentIndex());
    };
    return lease;
}

void MainWindow::useDevice(int baudRate, int address)
{
    Ui::frmMain &ui = m_frm->ui();
    // findText() gives -1 for a rate the list does not offer; the rate then stays as it was, and
    // only the address is taken over.
    const int rateIndex = ui.Combo2->findText(QString::number(baudRate));
    if (rateIndex >= 0) {
        ui.Combo2->setCurrentIndex(rateIndex);
        // The port pick opens at the form's rate; 保存 is what takes it from
        // the list, so it is taken here without writing comm.set.
        m_frm->form().s.CommRate = static_cast<qint16>(baudRate);
    }
    ui.txtStationID->setText(QString::number(address));
    QComboBox *combo = ui.Combo1;
    // Comes last, so that the handlers of the pick find the new rate and address already in place.
    if (combo->currentIndex() >= 0)
        emit combo->activated(combo->currentIndex());
}

void MainWindow::showScan()
{
    // With the port open the rate in use counts, as the form's setting may differ from it.
    const int baudRate = m_port->portOpen() ? m_tap->baudRate() : m_frm->form().s.CommRate;
    auto *dialog = new ScanDialog(portLease(), m_port->commPort(), baudRate, this);
    dialog->setObjectName(QStringLiteral("scanDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ScanDialog::useDevice, this, &MainWindow::useDevice);
    // The scan's requests into the log of 通信诊断; its statistics stay the window's own.
    connect(dialog, &ScanDialog::scanStarted, this, [this](DeviceScanner *scanner) {
        connect(&scanner->tracker(), &readings::TransactionTracker::transactionClosed, &m_log,
                [this](const readings::Transaction &transaction) { m_log.append(transaction); });
        connect(&scanner->tracker(), &readings::TransactionTracker::lateReplyReceived, &m_log,
                [this](const readings::Transaction &transaction) { m_log.append(transaction); });
    });
    // open() returns at once, so polling and the event loop go on; the dialog deletes itself when
    // it is closed.
    dialog->open();
}

void MainWindow::showAddressChange()
{
    const int baudRate = m_port->portOpen() ? m_tap->baudRate() : m_frm->form().s.CommRate;
    const int address =
        static_cast<int>(numbers::readFloor(m_frm->ui().txtStationID->text(), 0, 255).value_or(0));
    auto *dialog =
        new AddressChangeDialog(portLease(), m_port->commPort(), baudRate, address, this);
    dialog->setObjectName(QStringLiteral("addressChangeDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // This slot only puts the new address in the box; it does not write comm.set.
    connect(dialog, &AddressChangeDialog::addressChanged, this, [this](int newAddress) {
        m_frm->ui().txtStationID->setText(QString::number(newAddress));
    });
    dialog->open();
}

void MainWindow::showAbout()
{
    // Window-modal but not blocking: polling and recording go on under it.
    auto *box = new QMessageBox(QMessageBox::NoIcon, tr("关于 %1").arg(buildinfo::programName()),
                                aboutText(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(windowIcon().pixmap(48, 48));
    box->open();
}

void MainWindow::showPortMap()
{
    if (!m_portMap) {
        m_portMap = std::make_unique<PortMapDialog>(
            m_settingsDir, m_makePortMapCatalog ? m_makePortMapCatalog() : nullptr, this);
        m_portMap->setObjectName(QStringLiteral("portMapDialog"));
        // Stored by eventFilter() when the dialog is hidden, which is why the filter is installed
        // below. Nothing stored leaves the dialog at its default place.
        const QByteArray geometry = m_settings.windowGeometry(QStringLiteral("portMap"));
        if (!geometry.isEmpty())
            m_portMap->restoreGeometry(geometry);
        m_portMap->installEventFilter(this);
        // A link made or removed there changes what the ports reach.
        connect(m_portMap.get(), &PortMapDialog::listsChanged, this, &MainWindow::refreshPortTips);
    }
    // Done at each opening and not just at creation, so the dialog starts with the current period.
    updatePortMapPolling();
    m_portMap->show();
    m_portMap->raise();
    m_portMap->activateWindow();
}

void MainWindow::updatePortMapPolling()
{
    if (!m_portMap)
        return;
    const QTimer &timer = m_frm->form().Timer2;
    // A period of 0 tells the dialog that no polling is running, because a stopped QTimer still
    // keeps its last interval.
    m_portMap->setPollingPeriodMs(timer.isActive() ? timer.interval() : 0);
}

void MainWindow::setAutoReconnect(bool on)
{
    m_settings.setAutoReconnect(on);
    m_reconnect.setEnabled(on);
}

// Builds a new PortNames for each call and keeps none, so no answer depends on a copy held from
// earlier. The reconnect logic and the port lease both look paths up through here.
QString MainWindow::portPath(int port) const
{
    return PortNames(m_settingsDir).deviceFor(port);
}

void MainWindow::afterPortPick()
{
    refreshPortTips();
    // A pick by the user ends any wait for a lost device. reopenPort() emits the same signal, and
    // without the flag an automatic reopen would cancel the wait it is serving.
    if (!m_reopening)
        m_reconnect.cancel();
    // After the cancel, since the end of a wait clears the panel's port field and would wipe a
    // failure reported before it.
    reportFailedOpen();
}

void MainWindow::reportFailedOpen()
{
    // Only right after the form's own open attempt: a pick or a save (or
    // the start-up) that set PortReady and left the port closed.
    const int port = m_port->commPort();
    // A port that is open, no port number, no PortReady or no entry picked each mean that there is
    // no failed attempt to explain.
    if (m_port->portOpen() || port < 1 || m_frm->form().s.PortReady != -1 ||
        m_frm->ui().Combo1->currentIndex() < 0)
        return;
    PortProblem problem = diagnosePort(portPath(port), m_tap->openError());
    problem.missingLink = PortNames(m_settingsDir).missingLink(port);
    // The field now tells of a failed open and no longer of a wait, so the end of a wait must not
    // clear it.
    m_showingWait = false;
    m_status->showPortProblem(portproblemtext::brief(port, problem),
                              portproblemtext::detail(problem));
    say(comName(port) + QStringLiteral(": ") + problem.message());
}

void MainWindow::afterSave()
{
    // Without a port picked the save stopped before the file.
    if (m_frm->ui().Combo1->currentIndex() < 0)
        return;
    const QString path = commset::pathIn(m_settingsDir);
    // The writer refuses a link, and the stored handler has shown its failure box.
    const SettingsFileProblem problem = settingsfile::checkWrite(path);
    // A refused write is always reported. A good one matters only if the field is about comm.set
    // and the file now reads well: the ok problem passed on then clears the field.
    if (!problem.ok())
        reportSettingsProblem(problem, true);
    else if (m_settingsProblemPath == path && settingsfile::checkRead(path).ok())
        reportSettingsProblem(problem, true);
}

void MainWindow::reportSettingsProblem(const SettingsFileProblem &problem, bool writing)
{
    // A window closing as the shell goes may still save its place.
    if (!m_status)
        return;
    if (problem.ok()) {
        // Written again: the field goes if it was about this file.
        if (m_settingsProblemPath == problem.path) {
            m_status->clearSettingsProblem();
            m_settingsProblemPath.clear();
        }
        return;
    }
    using settingsproblemtext::Stage;
    const Stage stage = writing ? Stage::Writing : Stage::Reading;
    m_status->showSettingsProblem(settingsproblemtext::brief(problem, stage),
                                  settingsproblemtext::detail(problem, stage));
    m_settingsProblemPath = problem.path;
    say(settingsproblemtext::line(problem, stage));
}

void MainWindow::refreshPortTips()
{
    const QList<PortCatalog::Mapping> mappings = m_catalog.mappings(m_settingsDir);
    QComboBox *combo = m_frm->ui().Combo1;
    // Row i is port i + 1 in both lists; the loop ends with the shorter one, so entries without a
    // mapping keep their tooltip.
    for (int i = 0; i < combo->count() && i < mappings.size(); ++i) {
        const QString tip = portreach::describe(mappings.at(i));
        // An unchanged tooltip is not written again: a change of the current
        // entry's data rewrites the list's edit text.
        if (combo->itemData(i, Qt::ToolTipRole).toString() != tip)
            combo->setItemData(i, tip, Qt::ToolTipRole);
    }
    const int port = m_port->commPort();
    // Port numbers start at 1: port 3 reads mappings.at(2). A port outside the list gives an empty
    // text.
    m_status->setPortReach(port >= 1 && port <= mappings.size()
                               ? portreach::describe(mappings.at(port - 1))
                               : QString());
}

void MainWindow::deviceLost()
{
    // The tips are brought up to date first; lost() can begin a wait, whose message then goes to
    // the panel last.
    refreshPortTips();
    m_reconnect.lost();
}

void MainWindow::reconnectWaitingChanged(bool waiting)
{
    const int port = m_reconnect.port();
    if (!waiting) {
        // Clears the field only if it still shows the wait. An open or a failed open resets
        // m_showingWait first, so what they left there stays.
        if (m_showingWait)
            m_status->clearPortProblem();
        m_showingWait = false;
        return;
    }
    const QString name = m_reconnect.identity().name;
    m_status->showPortProblem(
        tr("%1 的设备已断开，等待它回来…").arg(comName(port)),
        tr("自动重连：%1 重新出现后，像选择端口一样重新打开 %2。").arg(name, comName(port)));
    m_showingWait = true;
    say(QStringLiteral("%1: the device went away; waiting for %2 to come back")
            .arg(comName(port), name));
}

void MainWindow::reopenPort(int port)
{
    QComboBox *combo = m_frm->ui().Combo1;
    // The list starts at COM1, so port 4 is index 3. A port the list does not hold counts as a
    // failed reopen.
    const int index = port - 1;
    if (index < 0 || index >= combo->count()) {
        m_reconnect.reopenFailed();
        return;
    }
    // Exactly what a pick in the list does, the form's handler first.
    m_reopening = true;
    // setCurrentIndex() does not send activated, so the signal is emitted by hand. Its slots run
    // before the emit returns, so m_reopening covers afterPortPick() and the port's state can be
    // tested straight after.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    m_reopening = false;
    if (m_port->portOpen())
        say(QStringLiteral("%1: %2 is back; port opened again")
                .arg(comName(port), m_reconnect.identity().name));
    else
        m_reconnect.reopenFailed();
}

// Like the failure box, the dialog deletes itself on closing, so m_alarmDialog must turn null with
// it. The limits are passed as a function, so the dialog can ask for the boxes' present values.
AlarmDialog *MainWindow::showAlarmSettings()
{
    if (!m_alarmDialog) {
        m_alarmDialog = new AlarmDialog([this] { return limits(); }, this);
        m_alarmDialog->setObjectName(QStringLiteral("alarmDialog"));
        m_alarmDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_alarmDialog, &QDialog::accepted, this, &MainWindow::acceptAlarmDialog);
    }
    // Filled from the settings on each call, whether the dialog is new or already there.
    m_alarmDialog->setRules(m_settings.alarmRules(), m_settings.disabledAlarmRules());
    m_alarmDialog->setSound(m_settings.alarmSound());
    m_alarmDialog->setNotification(m_settings.alarmNotification());
    m_alarmDialog->open();
    return m_alarmDialog;
}

AlarmDialog *MainWindow::alarmDialog() const
{
    return m_alarmDialog;
}

void MainWindow::acceptAlarmDialog()
{
    // WA_DeleteOnClose defers the deletion to the event loop, so the values can still be read
    // while accepted is being handled.
    if (!m_alarmDialog)
        return;
    // Rules switched off are stored in a list of their own, so they are kept for the dialog while
    // applyAlarmSettings() reads only the enabled ones.
    m_settings.setAlarmRules(m_alarmDialog->enabledRules());
    m_settings.setDisabledAlarmRules(m_alarmDialog->disabledRules());
    m_settings.setAlarmSound(m_alarmDialog->sound());
    m_settings.setAlarmNotification(m_alarmDialog->notification());
    applyAlarmSettings();
}

// Puts the stored settings into force: it parses the rules, hands them to the monitor, the panel
// and an existing trend window, then adjusts the tray icon and the events file. It can be repeated
// at any time, as each step replaces the earlier state.
void MainWindow::applyAlarmSettings()
{
    std::vector<AlarmRule> rules;
    for (const QString &text : m_settings.alarmRules()) {
        QString error;
        const std::optional<AlarmRule> rule = alarmrule::parse(text, alarmQuantityKeys(), &error);
        // A rule the file holds that does not read is left out, and said so.
        if (!rule) {
            say(QStringLiteral("%1: alarm rule '%2' ignored: %3")
                    .arg(m_settings.filePath(), text, error));
            continue;
        }
        rules.push_back(*rule);
    }
    // A name used twice drops the whole set, not just the second rule. Of three texts with one
    // unreadable, two remain; if those two share a name, none is in force.
    const QString duplicate = alarmrule::duplicateName(rules);
    if (!duplicate.isEmpty()) {
        say(QStringLiteral("%1: alarm rules ignored: %2").arg(m_settings.filePath(), duplicate));
        rules.clear();
    }
    m_alarms.setRules(rules);
    m_alarms.setSoundEnabled(m_settings.alarmSound());
    m_status->showAlarms(m_alarms.statusText());
    // Kept for a trend window made later, which takes the rules from here.
    m_rulesInForce = rules;
    if (m_trend)
        m_trend->setAlarmRules(rules);
    // An icon is wanted only if notifications are on, at least one rule is in force and the
    // desktop has a tray. It is then made or removed only when that answer changes, so saving the
    // dialog again does not make it flicker.
    const bool notify = m_settings.alarmNotification() && !rules.empty() &&
                        QSystemTrayIcon::isSystemTrayAvailable();
    if (notify && !m_tray) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(windowTitle());
        m_tray->show();
    } else if (!notify && m_tray) {
        delete m_tray;
        m_tray = nullptr;
    }
    // The change of rules may have brought the first one or taken the last one away, which decides
    // whether a running record needs an events file.
    updateEventsFile();
}

void MainWindow::updateEventsFile()
{
    const bool wanted = m_recording.isRecording() && m_alarms.hasRules();
    const QString path = wanted ? AlarmMonitor::eventsPathFor(m_recording.path()) : QString();
    // A file already open at the right path is kept. When none is wanted the path is empty and so
    // matches no open file, which is then closed below.
    if (m_alarms.events().isOpen() && m_alarms.events().path() == path)
        return;
    m_alarms.closeEvents();
    if (!wanted)
        return;
    // A failure here is only reported; the record itself goes on without its events file.
    if (!m_alarms.openEvents(path)) {
        const QString message = m_alarms.events().errorString();
        statusBar()->showMessage(tr("报警事件文件未打开：%1").arg(message), RecordNoticeMs);
        say(message);
    } else if (!m_alarms.events().notice().isEmpty()) {
        say(m_alarms.events().notice());
    }
}

void MainWindow::alarmEvent(const AlarmEvent &event)
{
    const QString line = m_alarms.eventText(event);
    // As many as the window's list keeps.
    constexpr std::size_t MaxAlarmLines = 1000;
    // The oldest line makes room first, so the list never exceeds 1000. Lines are kept whether or
    // not the window exists, because diagnostics() replays them when it makes one.
    if (m_alarmLines.size() >= MaxAlarmLines)
        m_alarmLines.pop_front();
    m_alarmLines.push_back(line);
    if (m_diagnostics)
        m_diagnostics->addAlarmEvent(line);
    // Enough for the spans the window keeps, and the alarms still open among them.
    constexpr std::size_t MaxTrendEvents = 4000;
    if (m_trendEvents.size() >= MaxTrendEvents)
        m_trendEvents.pop_front();
    m_trendEvents.push_back(event);
    // An existing window gets the event directly; a later one finds it in m_trendEvents.
    if (m_trend)
        m_trend->addAlarmEvent(event);
    // Only a raise is notified, not a clear. The text is the overall alarm status, so it can name
    // more than this one event.
    if (m_tray && event.state == AlarmEvent::State::Raised)
        m_tray->showMessage(tr("报警"), m_alarms.statusText(), QSystemTrayIcon::Warning);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // m_frm is tested because the filter can still be called while the form is being torn down.
    if (event->type() == QEvent::Show && m_frm && watched == m_frm->ui().Combo1->view())
        refreshPortTips();
    else if (event->type() == QEvent::Hide && m_portMap && watched == m_portMap.get())
        m_settings.setWindowGeometry(QStringLiteral("portMap"), m_portMap->saveGeometry());
    // Both cases only observe; the event goes on to the base class, so the watched widget handles
    // it as usual.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Ends the record as the window closes. The destructor stops it again for a window destroyed
    // without being closed.
    m_recording.stop();
    QMainWindow::closeEvent(event);
}
