#pragma once

#include "common/settingsfile.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

// The desktop shell's own settings: th5061e.ini in the settings folder,
// beside comm.set (which keeps its one line and is never touched here).
// Every setter writes through at once, so a crash loses nothing.
//
// A file larger than settingsfile::MaxSize (or not a regular file) is not
// read at all: the run starts with defaults and never writes it, so nothing
// in it is lost. A file that is a symbolic link is read through the link but
// never written; a value set then holds for this run only.
class DesktopSettings
{
public:
    static constexpr const char *FileName = "th5061e.ini";

    // Called when a setter's value could not be written (the problem), and
    // again with a problem that is ok() once a write succeeds after that.
    using WriteReport = std::function<void(const SettingsFileProblem &problem)>;

    explicit DesktopSettings(const QString &settingsDir);

    QString filePath() const;
    // Why the file was not read at start; ok() when it was, or was missing.
    const SettingsFileProblem &readProblem() const { return m_readProblem; }
    void setWriteReport(WriteReport report) { m_writeReport = std::move(report); }

    // The folder the last record was started in; empty when none yet.
    QString lastRecordFolder() const;
    void setLastRecordFolder(const QString &folder);

    // 工具 → 自动重连: reopen a lost port when its device comes back. Off
    // unless chosen.
    bool autoReconnect() const;
    void setAutoReconnect(bool on);

    // 工具 → 报警设置…: the rules in force and those kept but switched off,
    // each in the text form th5061e-log takes (e.g. "temperature_c>30:hyst=0.5").
    QStringList alarmRules() const;
    void setAlarmRules(const QStringList &rules);
    QStringList disabledAlarmRules() const;
    void setDisabledAlarmRules(const QStringList &rules);
    // A beep while an alarm is raised; a desktop notification at each raise.
    bool alarmSound() const;
    void setAlarmSound(bool on);
    bool alarmNotification() const;
    void setAlarmNotification(bool on);

    // A window's QWidget::saveGeometry() blob, by a name of the caller's
    // choosing (e.g. "diagnostics"); empty when never saved.
    QByteArray windowGeometry(const QString &name) const;
    void setWindowGeometry(const QString &name, const QByteArray &geometry);

private:
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    void store(const QString &key, const QVariant &value);

    QString m_path;
    SettingsFileProblem m_readProblem;
    // Null when the file was not read: it is then not written either.
    std::unique_ptr<QSettings> m_settings;
    // Values of this run that could not be written.
    QVariantMap m_unsaved;
    SettingsFileProblem m_lastWrite;
    WriteReport m_writeReport;
};
