#include "serial/portnames.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

PortNames::PortNames(QString settingsDir) : m_settingsDir(std::move(settingsDir)) {}

QString PortNames::deviceFor(int port) const
{
    if (port < 1)
        return QString();
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + QString::number(port);
#else
    // Absolute, because the serial layer reads a relative name as one
    // under /dev.
    const QString linked = linkPath(port);
    // A dangling link still counts: a pulled adapter must fail to open,
    // not fall back to some other device.
    const QFileInfo info(linked);
    if (info.exists() || info.isSymLink())
        return linked;
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
#endif
}

QString PortNames::missingLink(int port) const
{
#ifdef Q_OS_WIN
    Q_UNUSED(port);
    return QString();
#else
    if (port < 1)
        return QString();
    const QString linked = linkPath(port);
    const QFileInfo info(linked);
    return info.exists() || info.isSymLink() ? QString() : linked;
#endif
}

QString PortNames::linkPath(int port) const
{
    return QDir(m_settingsDir).absoluteFilePath(QStringLiteral("ports/COM%1").arg(port));
}
