/*
 * Keeps the window's own settings in an INI file and guards that file on both reading and writing.
 * The getters go through value() and the setters through store(), so the rules for unwritable
 * files live in those two. The constructor decides once whether the file is used at all; store()
 * checks it again before each write. A value that cannot be written stays in m_unsaved, which
 * value() asks first, so the run still sees what it set.
 */
#include "desktop/desktopsettings.h"

#include <QDir>

namespace {

QString geometryKey(const QString &name)
{
    return QStringLiteral("geometry/") + name;
}

} // namespace

// m_path has to be initialised before m_readProblem, whose check uses it. Without a QSettings
// object the whole run works from m_unsaved and the fallbacks.
DesktopSettings::DesktopSettings(const QString &settingsDir)
    : m_path(QDir(settingsDir).filePath(QString::fromLatin1(FileName))),
      m_readProblem(settingsfile::checkRead(m_path))
{
    // QSettings reads the whole file into memory at its first look.
    if (m_readProblem.ok())
        m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    m_lastWrite.path = m_path;
}

QString DesktopSettings::filePath() const
{
    return m_path;
}

// An unsaved value hides the one in the file, which is older.
QVariant DesktopSettings::value(const QString &key, const QVariant &fallback) const
{
    const auto unsaved = m_unsaved.constFind(key);
    if (unsaved != m_unsaved.cend())
        return *unsaved;
    return m_settings ? m_settings->value(key, fallback) : fallback;
}

// The write report is called from inside the setter, after the value has been placed.
void DesktopSettings::store(const QString &key, const QVariant &value)
{
    if (!m_settings) {
        // Said once at start: this run neither reads nor writes the file.
        m_unsaved.insert(key, value);
        return;
    }
    // QSettings writes through a link, and its sync reads the file again.
    SettingsFileProblem problem = settingsfile::checkWrite(m_path);
    if (problem.ok())
        problem = settingsfile::checkRead(m_path);
    if (!problem.ok()) {
        m_unsaved.insert(key, value);
    } else {
        // A value left from an earlier failed write would otherwise go on hiding the one stored
        // here.
        m_unsaved.remove(key);
        m_settings->setValue(key, value);
        m_settings->sync();
    }
    // Only a change is reported: two setters failing in a row with the same kind, size and link
    // target give one report, not two, and the next good write reports the recovery.
    const bool changed = problem.kind != m_lastWrite.kind || problem.size != m_lastWrite.size ||
                         problem.linkTarget != m_lastWrite.linkTarget;
    m_lastWrite = problem;
    if (changed && m_writeReport)
        m_writeReport(problem);
}

QString DesktopSettings::lastRecordFolder() const
{
    return value(QStringLiteral("record/lastFolder")).toString();
}

void DesktopSettings::setLastRecordFolder(const QString &folder)
{
    store(QStringLiteral("record/lastFolder"), folder);
}

bool DesktopSettings::autoReconnect() const
{
    return value(QStringLiteral("port/autoReconnect"), false).toBool();
}

void DesktopSettings::setAutoReconnect(bool on)
{
    store(QStringLiteral("port/autoReconnect"), on);
}

QByteArray DesktopSettings::windowGeometry(const QString &name) const
{
    return value(geometryKey(name)).toByteArray();
}

void DesktopSettings::setWindowGeometry(const QString &name, const QByteArray &geometry)
{
    store(geometryKey(name), geometry);
}

QStringList DesktopSettings::alarmRules() const
{
    return value(QStringLiteral("alarms/rules")).toStringList();
}

void DesktopSettings::setAlarmRules(const QStringList &rules)
{
    store(QStringLiteral("alarms/rules"), rules);
}

QStringList DesktopSettings::disabledAlarmRules() const
{
    return value(QStringLiteral("alarms/disabled")).toStringList();
}

void DesktopSettings::setDisabledAlarmRules(const QStringList &rules)
{
    store(QStringLiteral("alarms/disabled"), rules);
}

bool DesktopSettings::alarmSound() const
{
    return value(QStringLiteral("alarms/sound"), false).toBool();
}

void DesktopSettings::setAlarmSound(bool on)
{
    store(QStringLiteral("alarms/sound"), on);
}

bool DesktopSettings::alarmNotification() const
{
    return value(QStringLiteral("alarms/notification"), false).toBool();
}

void DesktopSettings::setAlarmNotification(bool on)
{
    store(QStringLiteral("alarms/notification"), on);
}
