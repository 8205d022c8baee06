#pragma once

#include "common/settingslocation.h"
#include "desktop/alarmmonitor.h"
#include "desktop/autoreconnect.h"
#include "desktop/desktopsettings.h"
#include "desktop/recordingcontroller.h"
#include "desktop/transactionlogmodel.h"
#include "readings/decodecache.h"
#include "readings/linkstatistics.h"
#include "readings/livetrendseries.h"
#include "readings/transactiontracker.h"
#include "serial/portcatalog.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeviceCommPort;
class DiagnosticsWindow;
class FrmMain;
class MessageSeam;
class PortMapDialog;
class QAction;
class QMenu;
class QSystemTrayIcon;
class AlarmDialog;
class SerialDevice;
class StatusPanel;
class TapDevice;
class TrendWindow;
struct PortLease;
class UserGuideWindow;
struct StartOptions;

// The shell around the stored window: FrmMain unchanged as the central
// widget, a menu bar and a status bar around it, and the serial chain
// device → tap → comm port with the transaction tracker on the tap.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Asked for the file to record to, given the suggested path; empty: cancelled.
    using FileChooser = std::function<QString(const QString &suggestion)>;

    // device is the line under the tap (a QSerialDevice when null); taken over.
    MainWindow(MessageSeam &messages, const SettingsLocation &settings,
               SerialDevice *device = nullptr, QWidget *parent = nullptr);
    // A folder given outright, as --settings gives one.
    MainWindow(MessageSeam &messages, const QString &settingsDir, SerialDevice *device = nullptr,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // The stored window's Load event, before the first show.
    void load();
    // What the command line asked for, once the window is up: polling first,
    // so that the record's header carries its period.
    void applyStartOptions(const StartOptions &options);

    // Puts the text into the period box and presses 循环, checks and messages included.
    void startPolling(const QString &periodText);
    // False (after a message box) when the file cannot be opened.
    bool startRecording(const QString &path, bool append);
    void stopRecording();
    // The record's metadata as the window stands now.
    readings::RecordHeader recordHeader() const;
    // th5061e-YYYYMMDD-HHMMSS.csv in the last record folder, else in Documents.
    QString suggestedRecordPath() const;
    void setRecordFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // The catalog 串口映射 lists (the system's when not set), e.g. over a fake tree.
    using CatalogMaker = std::function<std::unique_ptr<PortCatalog>()>;
    void setPortMapCatalog(CatalogMaker make) { m_makePortMapCatalog = std::move(make); }

    FrmMain &frmMain() { return *m_frm; }
    TapDevice &tap() { return *m_tap; }
    DeviceCommPort &commPort() { return *m_port; }
    readings::TransactionTracker &tracker() { return m_tracker; }
    readings::LinkStatistics &statistics() { return m_statistics; }
    RecordingController &recording() { return m_recording; }
    DesktopSettings &settings() { return m_settings; }
    StatusPanel &statusPanel() { return *m_status; }
    // Made when first asked for (通信诊断 or here); the log behind it collects from the start.
    DiagnosticsWindow &diagnostics();
    TransactionLogModel &transactionLog() { return m_log; }
    // Made when first asked for (趋势图, a record opened, or here); the readings
    // behind it collect from the start.
    TrendWindow &trend();
    AutoReconnect &autoReconnect() { return m_reconnect; }
    AlarmMonitor &alarms() { return m_alarms; }
    // 工具 → 报警设置…, opened (not blocking) and returned; null until first chosen.
    AlarmDialog *showAlarmSettings();
    AlarmDialog *alarmDialog() const;
    // The rules in th5061e.ini into the monitor, the trend and the events file.
    void applyAlarmSettings();
    // Null until 工具 → 串口映射… is first chosen.
    PortMapDialog *portMapDialog() const { return m_portMap.get(); }
    QString settingsDir() const { return m_settingsDir; }
    SettingsLocation settingsLocation() const { return m_location; }
    // 设置文件夹：<dir>（why that folder）, for the status bar and 关于.
    QString settingsFolderText() const;

    // How 查找设备 and 修改设备地址 borrow the window's port.
    PortLease portLease();
    // The four limit boxes as read, in hundredths, as the trend window takes them.
    std::array<std::optional<double>, 4> limits() const;
    void showTrend();
    // 文件 → 打开记录… with the files chosen.
    void openRecords(const QStringList &files);
    // 使用此设备: the rate and address into the boxes, then the port opened as a pick does.
    void useDevice(int baudRate, int address);

    QAction *startRecordAction() const { return m_startRecord; }
    QAction *stopRecordAction() const { return m_stopRecord; }
    QAction *quitAction() const { return m_quit; }
    QAction *diagnosticsAction() const { return m_showDiagnostics; }
    QAction *userGuideAction() const { return m_showGuide; }
    QAction *aboutAction() const { return m_showAbout; }
    QAction *trendAction() const { return m_showTrend; }
    QAction *openRecordAction() const { return m_openRecord; }
    QAction *scanAction() const { return m_showScan; }
    QAction *addressChangeAction() const { return m_showAddressChange; }
    QMenu *toolsMenu() const { return m_tools; }
    QAction *portMapAction() const { return m_showPortMap; }
    QAction *autoReconnectAction() const { return m_autoReconnect; }
    QAction *alarmSettingsAction() const { return m_showAlarms; }

    QString aboutText() const;
    // The box of the last write error of the record, while it is shown.
    QMessageBox *recordFailureBox() const { return m_recordFailure; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void connectStatus();
    void chooseRecordFile();
    void updateRecordActions();
    void showRecordFailure(const QString &text);
    void showDiagnostics();
    void showUserGuide();
    void showAbout();
    void showPortMap();
    void chooseRecords();
    void showScan();
    void showAddressChange();
    void updateTrendLimits();
    void setAutoReconnect(bool on);
    void updatePortMapPolling();
    // After the form's own handler of a port pick or save.
    void afterPortPick();
    void reportFailedOpen();
    // After the form's own save handler: a comm.set it would not write through a link.
    void afterSave();
    void reportSettingsProblem(const SettingsFileProblem &problem, bool writing);
    void refreshPortTips();
    void deviceLost();
    void reconnectWaitingChanged(bool waiting);
    void reopenPort(int port);
    QString portPath(int port) const;
    readings::DecodeSettings decodeSettings() const;
    // A measurement transaction's reading into the record and the trend.
    void takeReading(const readings::Transaction &transaction);
    void alarmEvent(const AlarmEvent &event);
    void acceptAlarmDialog();
    // The events file beside the record follows the recording and the rules.
    void updateEventsFile();

    SettingsLocation m_location;
    QString m_settingsDir;
    DesktopSettings m_settings;
    // Owned by the comm port.
    TapDevice *m_tap;
    std::unique_ptr<DeviceCommPort> m_port;
    readings::TransactionTracker m_tracker;
    readings::LinkStatistics m_statistics;
    // The offset boxes' values, read again only when their texts change.
    readings::DecodeCache m_decodeCache;
    // What 通信诊断 shows, collected whether or not the window was ever opened;
    // nothing is formatted until it is.
    TransactionLogModel m_log;
    // The alarm list's lines, for a diagnostics window made later.
    std::deque<QString> m_alarmLines;
    // What 趋势图 draws, collected whether or not the window was ever opened,
    // with the alarm events and rules it needs when made later.
    readings::LiveTrendSeries m_liveTrend;
    std::deque<AlarmEvent> m_trendEvents;
    std::vector<AlarmRule> m_rulesInForce;
    // The central widget; deleted first, as it refers to the port.
    FrmMain *m_frm;
    RecordingController m_recording;
    AlarmMonitor m_alarms;
    std::unique_ptr<StatusPanel> m_status;
    FileChooser m_chooseFile;
    CatalogMaker m_makePortMapCatalog;
    // What COM1 to COM16 reach, for Combo1's tooltips.
    PortCatalog m_catalog;
    AutoReconnect m_reconnect;
    // The reopen of 自动重连 is running the form's port pick.
    bool m_reopening = false;
    bool m_showingWait = false;
    // The settings file the red settings field is about; empty while hidden.
    QString m_settingsProblemPath;

    QAction *m_startRecord = nullptr;
    QAction *m_stopRecord = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_showDiagnostics = nullptr;
    QAction *m_showGuide = nullptr;
    QAction *m_showAbout = nullptr;
    QMenu *m_tools = nullptr;
    QAction *m_showPortMap = nullptr;
    QAction *m_autoReconnect = nullptr;
    QAction *m_showTrend = nullptr;
    QAction *m_openRecord = nullptr;
    QAction *m_showScan = nullptr;
    QAction *m_showAddressChange = nullptr;
    QAction *m_showAlarms = nullptr;
    QPointer<AlarmDialog> m_alarmDialog;
    // Only while notifications are on and the desktop has a tray.
    QSystemTrayIcon *m_tray = nullptr;

    // Windows of their own that refer to the members above: they go first.
    std::unique_ptr<DiagnosticsWindow> m_diagnostics;
    std::unique_ptr<TrendWindow> m_trend;
    // The recorder, the trend and the status bar: each takes every reading.
    std::vector<readings::ReadingSink *> m_sinks;
    std::unique_ptr<UserGuideWindow> m_guide;
    std::unique_ptr<PortMapDialog> m_portMap;
    QPointer<QMessageBox> m_recordFailure;
};
