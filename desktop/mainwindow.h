#pragma once

#include "desktop/desktopsettings.h"
#include "desktop/recordingcontroller.h"
#include "readings/linkstatistics.h"
#include "readings/transactiontracker.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class DeviceCommPort;
class DiagnosticsWindow;
class FrmMain;
class MessageSeam;
class QAction;
class SerialDevice;
class StatusPanel;
class TapDevice;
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
    RecordHeader recordHeader() const;
    // th5061e-YYYYMMDD-HHMMSS.csv in the last record folder, else in Documents.
    QString suggestedRecordPath() const;
    void setRecordFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    FrmMain &frmMain() { return *m_frm; }
    TapDevice &tap() { return *m_tap; }
    DeviceCommPort &commPort() { return *m_port; }
    TransactionTracker &tracker() { return m_tracker; }
    LinkStatistics &statistics() { return m_statistics; }
    RecordingController &recording() { return m_recording; }
    DesktopSettings &settings() { return m_settings; }
    StatusPanel &statusPanel() { return *m_status; }
    DiagnosticsWindow &diagnostics() { return *m_diagnostics; }
    QString settingsDir() const { return m_settingsDir; }

    QAction *startRecordAction() const { return m_startRecord; }
    QAction *stopRecordAction() const { return m_stopRecord; }
    QAction *quitAction() const { return m_quit; }
    QAction *diagnosticsAction() const { return m_showDiagnostics; }
    QAction *userGuideAction() const { return m_showGuide; }
    QAction *aboutAction() const { return m_showAbout; }

    static QString aboutText();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void connectStatus();
    void chooseRecordFile();
    void updateRecordActions();
    void showDiagnostics();
    void showUserGuide();
    void showAbout();
    DecodeSettings decodeSettings() const;

    QString m_settingsDir;
    DesktopSettings m_settings;
    // Owned by the comm port.
    TapDevice *m_tap;
    std::unique_ptr<DeviceCommPort> m_port;
    TransactionTracker m_tracker;
    LinkStatistics m_statistics;
    // The central widget; deleted first, as it refers to the port.
    FrmMain *m_frm;
    RecordingController m_recording;
    std::unique_ptr<StatusPanel> m_status;
    FileChooser m_chooseFile;

    QAction *m_startRecord = nullptr;
    QAction *m_stopRecord = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_showDiagnostics = nullptr;
    QAction *m_showGuide = nullptr;
    QAction *m_showAbout = nullptr;

    // Windows of their own that refer to the members above: they go first.
    std::unique_ptr<DiagnosticsWindow> m_diagnostics;
    std::unique_ptr<UserGuideWindow> m_guide;
};
