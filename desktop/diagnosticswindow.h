#pragma once

#include "desktop/transactionlogmodel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class DesktopSettings;
class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;
class QTableView;

namespace readings {
class LinkStatistics;
class TransactionTracker;
} // namespace readings

// 通信诊断: counts per status and response times from the link statistics,
// and the log of every transaction on the line. A non-modal top-level window;
// its rows are published and the counts refreshed only while it is shown.
// The log is either its own, fed from the tracker (it collects while closed
// for as long as the window lives), or one the owner keeps and feeds, so that
// the window itself need not exist until it is first opened. The owner feeds
// the statistics; this window reads and resets them.
class DiagnosticsWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *GeometryName = "diagnostics";

    DiagnosticsWindow(readings::TransactionTracker &tracker, readings::LinkStatistics &statistics,
                      DesktopSettings &settings, QWidget *parent = nullptr);
    // Shows `log`, which the owner fills and which outlives the window.
    DiagnosticsWindow(readings::TransactionTracker &tracker, readings::LinkStatistics &statistics,
                      TransactionLogModel &log, DesktopSettings &settings,
                      QWidget *parent = nullptr);
    ~DiagnosticsWindow() override;

    TransactionLogModel &model() { return m_model; }
    QTableView *view() const { return m_view; }

    // Writes the rows shown to path through a QSaveFile; on failure a
    // message box tells why and nothing is left at path.
    bool saveCsv(const QString &path);
    // The selected rows to the clipboard, tab-separated.
    void copySelection();
    // Shows the statistics as they are now.
    void refreshStatistics();
    // One raise or clear of an alarm, as a line of the alarm list.
    void addAlarmEvent(const QString &text);
    QListWidget *alarmList() const { return m_alarmList; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    DiagnosticsWindow(readings::TransactionTracker &tracker, readings::LinkStatistics &statistics,
                      std::unique_ptr<TransactionLogModel> own, TransactionLogModel *log,
                      DesktopSettings &settings, QWidget *parent);
    void buildStatistics(QWidget *box);
    void updateLive();
    void updateLogSummary();
    void chooseCsvFile();
    void showFailure(const QString &text);

    std::unique_ptr<TransactionLogModel> m_ownModel;
    TransactionLogModel &m_model;
    readings::LinkStatistics &m_statistics;
    DesktopSettings &m_settings;

    std::array<QLabel *, 9> m_counts{};
    QLabel *m_total = nullptr;
    QLabel *m_loss = nullptr;
    QLabel *m_minMs = nullptr;
    QLabel *m_medianMs = nullptr;
    QLabel *m_p95Ms = nullptr;
    QLabel *m_maxMs = nullptr;
    QLabel *m_lastOk = nullptr;
    QLabel *m_late = nullptr;
    QListWidget *m_alarmList = nullptr;
    QWidget *m_alarmBox = nullptr;
    QLabel *m_logSummary = nullptr;
    QCheckBox *m_failuresOnly = nullptr;
    QPushButton *m_pause = nullptr;
    QTableView *m_view = nullptr;
    QAction *m_copyAction = nullptr;
    QPointer<QMessageBox> m_messageBox;

    // Counts are refreshed at most as often as rows are published.
    QTimer m_refreshTimer;
    bool m_shown = false;
    bool m_followTail = true;
};
