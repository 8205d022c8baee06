#pragma once

#include <QString>

// The folder that holds comm.set, ports/ and th5061e.ini for one run.
//
// The stored program keeps them beside its executable, and a copy run from a
// folder it may write in (a build tree, a portable copy) still does. An
// installed copy cannot write where it lives (/usr/bin), so it keeps them in
// the user's configuration folder, ~/.config/th5061e. --settings overrides
// both.
struct SettingsLocation
{
    enum class Source
    {
        Given,            // --settings
        BesideExecutable, // the stored behaviour
        UserConfig,       // an installed copy
    };

    QString dir;
    Source source = Source::BesideExecutable;

    // `given` wins when not empty. Otherwise `executableDir`, unless it is the
    // folder the programs are installed to (installedDir) or no file can be made there, in
    // which case userConfigDir(). Nothing is made here; for UserConfig the
    // caller makes the folder when it needs it.
    static SettingsLocation choose(const QString &given, const QString &executableDir,
                                   const QString &installedDir = installedBinDir());

    // $XDG_CONFIG_HOME/th5061e, by default ~/.config/th5061e: the window's
    // QStandardPaths::AppConfigLocation, and the same folder for the logger,
    // whose application name differs.
    static QString userConfigDir();

    // Where the build installs the programs (CMAKE_INSTALL_FULL_BINDIR).
    static QString installedBinDir();

    // Whether a file can be made in `dir`: one is created and removed, since
    // permission bits alone miss read-only mounts, ACLs and root's exemptions.
    static bool canCreateFilesIn(const QString &dir);
};
