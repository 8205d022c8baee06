/*
 * Picks the settings folder by trying three places in order: the given one, the executable's own,
 * the user's configuration folder. Only the middle one is tested for writing.
 */
#include "common/settingslocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

SettingsLocation SettingsLocation::choose(const QString &given, const QString &executableDir,
                                          const QString &installedDir)
{
    if (!given.isEmpty())
        return {given, Source::Given};
    // Both paths are made absolute and cleaned before comparing, so "/usr/bin/" equals "/usr/bin".
    // Symbolic links are not resolved.
    const QString exe = QDir::cleanPath(QFileInfo(executableDir).absoluteFilePath());
    const bool installed = !installedDir.isEmpty() &&
                           exe == QDir::cleanPath(QFileInfo(installedDir).absoluteFilePath());
    // Root may write in /usr/bin, but settings there would belong to no package.
    if (!installed && canCreateFilesIn(exe))
        return {executableDir, Source::BesideExecutable};
    return {userConfigDir(), Source::UserConfig};
}

QString SettingsLocation::userConfigDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/th5061e");
}

QString SettingsLocation::installedBinDir()
{
    return QStringLiteral(TH_INSTALL_BINDIR);
}

bool SettingsLocation::canCreateFilesIn(const QString &dir)
{
    if (!QFileInfo(dir).isDir())
        return false;
    // The XXXXXX is replaced by a unique ending, so the probe cannot overwrite an existing file.
    QTemporaryFile probe(dir + QStringLiteral("/.th5061e-write-test-XXXXXX"));
    return probe.open(); // removed again when it goes out of scope
}
