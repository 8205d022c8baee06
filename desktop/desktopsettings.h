#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

// The desktop shell's own settings: th5061e.ini in the settings folder,
// beside comm.set (which keeps its one line and is never touched here).
// Every setter writes through at once, so a crash loses nothing.
class DesktopSettings
{
public:
    static constexpr const char *FileName = "th5061e.ini";

    explicit DesktopSettings(const QString &settingsDir);

    QString filePath() const;

    // The folder the last record was started in; empty when none yet.
    QString lastRecordFolder() const;
    void setLastRecordFolder(const QString &folder);

    // 工具 → 自动重连: reopen a lost port when its device comes back. Off
    // unless chosen.
    bool autoReconnect() const;
    void setAutoReconnect(bool on);

    // A window's QWidget::saveGeometry() blob, by a name of the caller's
    // choosing (e.g. "diagnostics"); empty when never saved.
    QByteArray windowGeometry(const QString &name) const;
    void setWindowGeometry(const QString &name, const QByteArray &geometry);

private:
    QSettings m_settings;
};
