#include "desktop/desktopsettings.h"

#include <QDir>

namespace {

QString geometryKey(const QString &name)
{
    return QStringLiteral("geometry/") + name;
}

} // namespace

DesktopSettings::DesktopSettings(const QString &settingsDir)
    : m_settings(QDir(settingsDir).filePath(QString::fromLatin1(FileName)), QSettings::IniFormat)
{
}

QString DesktopSettings::filePath() const
{
    return m_settings.fileName();
}

QString DesktopSettings::lastRecordFolder() const
{
    return m_settings.value(QStringLiteral("record/lastFolder")).toString();
}

void DesktopSettings::setLastRecordFolder(const QString &folder)
{
    m_settings.setValue(QStringLiteral("record/lastFolder"), folder);
    m_settings.sync();
}

bool DesktopSettings::autoReconnect() const
{
    return m_settings.value(QStringLiteral("port/autoReconnect"), false).toBool();
}

void DesktopSettings::setAutoReconnect(bool on)
{
    m_settings.setValue(QStringLiteral("port/autoReconnect"), on);
    m_settings.sync();
}

QByteArray DesktopSettings::windowGeometry(const QString &name) const
{
    return m_settings.value(geometryKey(name)).toByteArray();
}

void DesktopSettings::setWindowGeometry(const QString &name, const QByteArray &geometry)
{
    m_settings.setValue(geometryKey(name), geometry);
    m_settings.sync();
}
