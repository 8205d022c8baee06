#pragma once

#include "desktop/linkhealth.h"
#include "readings/reading.h"
#include "readings/readingsink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

class CommPort;
class ElidedLabel;
class QLabel;
class QStatusBar;
class RecordingController;
class TapDevice;

namespace readings {
class LinkStatistics;
struct Transaction;
} // namespace readings

// The status bar's permanent fields: port and device, time of the last ok
// reading, last response time, failed transactions, the record, the red
// no-reply field while polling goes unanswered, and the red field that says
// why the port is not open: in the port field's place, and the last ok,
// no-reply and response fields make room for it while it is shown; and a red field that says why a
// settings file was not read or not written. Changes are coalesced: a
// change of state (port, record, polling, a problem) is shown within
// RefreshMs; what every transaction changes (last ok, response, failed, the
// record's rows) at most every LineRefreshMs, a rate a person can read; the
// no-reply field when its whole seconds change. The refresh timer runs only
// while something changed or the no-reply field is shown. The line's fields
// have a fixed size, so a new text repaints that field alone and never lays
// out the bar.
class StatusPanel : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    static constexpr int RefreshMs = 100;
    static constexpr int LineRefreshMs = 500;

    StatusPanel(QStatusBar *bar, const TapDevice &tap, const CommPort &port,
                const readings::LinkStatistics &statistics, const RecordingController &recording,
                const QTimer &pollTimer, QObject *parent = nullptr);

    // The statistics have already taken the transaction.
    void transactionClosed(const readings::Transaction &transaction);
    // A measurement's reading: the last ok one's derived quantities go in
    // the last-ok field's tooltip.
    void takeReading(const readings::Reading &reading);
    void take(const readings::Reading &reading) override { takeReading(reading); }
    // Polling may have started, stopped or changed its period.
    void pollingMayHaveChanged();
    // Anything else shown changed (port, record).
    void markChanged();
    // What each transaction or record row changes: shown at the line's rate.
    void markLineChanged();
    // Rewrites every field now.
    void refresh();

    // What the selected port reaches (its device, a link's target), for the
    // port field's tooltip.
    void setPortReach(const QString &reach);
    // Which settings folder the run uses and why, the port field's tooltip's last line.
    void setSettingsFolder(const QString &text);
    // Why the port is not open: text in the red field, detail in its tooltip.
    void showPortProblem(const QString &text, const QString &detail);
    void clearPortProblem();
    // Why a settings file was not read or not written: red, detail in its tooltip.
    void showSettingsProblem(const QString &text, const QString &detail);
    void clearSettingsProblem();
    // The alarms raised, red; hidden when text is empty.
    void showAlarms(const QString &text);

    ElidedLabel *portField() const { return m_portField; }
    QLabel *lastOkField() const { return m_lastOk; }
    QLabel *responseField() const { return m_response; }
    QLabel *failedField() const { return m_failed; }
    QLabel *silentField() const { return m_silent; }
    ElidedLabel *recordField() const { return m_record; }
    ElidedLabel *portProblemField() const { return m_portProblem; }
    ElidedLabel *settingsProblemField() const { return m_settingsProblem; }
    ElidedLabel *alarmField() const { return m_alarm; }
    // Field rewrites so far, for tests of the coalescing.
    quint64 refreshes() const { return m_refreshes; }
    bool refreshPending() const { return m_refreshTimer.isActive(); }

private:
    qint64 nowMs() const;
    // A refresh within ms, unless one is due sooner.
    void scheduleRefresh(int ms);
    void scheduleQuietCheck();
    void updateDerivedTip();
    QString portText() const;
    QString recordText() const;

    const TapDevice &m_tap;
    const CommPort &m_port;
    const readings::LinkStatistics &m_statistics;
    const RecordingController &m_recording;
    const QTimer &m_pollTimer;

    LinkHealth m_health;
    QDateTime m_lastOkTime;
    std::optional<double> m_lastResponseMs;
    // The last ok reading, its derived quantities formatted for the tooltip
    // only when the fields are rewritten.
    std::optional<decltype(readings::Reading::values)> m_lastOkValues;
    bool m_derivedDirty = false;
    QStringList m_lastDerived;

    ElidedLabel *m_portField;
    ElidedLabel *m_portProblem;
    QString m_portReach;
    QString m_settingsFolder;
    QLabel *m_lastOk;
    QLabel *m_response;
    QLabel *m_failed;
    QLabel *m_silent;
    ElidedLabel *m_record;
    ElidedLabel *m_settingsProblem;
    ElidedLabel *m_alarm;
    bool m_recordFailedShown = false;

    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
    // Wakes the panel when the no-reply field is due to appear.
    QTimer m_quietTimer;
    quint64 m_refreshes = 0;
};
