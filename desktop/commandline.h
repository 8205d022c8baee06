#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of a run; nothing set runs the stored program.
struct StartOptions
{
    // Folder of comm.set, ports/ and th5061e.ini; empty: SettingsLocation's default.
    QString settingsDir;
    // Absolute; empty: no recording at start.
    QString recordFile;
    // Put into the period box as given; the window checks it as it would.
    std::optional<QString> pollPeriod;
    // Show 趋势图 at start.
    bool trend = false;
    // Records to show in 趋势图 at start, absolute, in the order given.
    QStringList openRecords;
};

// th5061e [--record FILE] [--poll MS] [--settings DIR] [--trend]
// [--open-record FILE...], --help, --version.
namespace commandline {

// Exit codes besides 0.
constexpr int ExitUsage = 2;

struct Parsed
{
    StartOptions options;
    // Set when the program ends here: print `output` (to standard output
    // for exit code 0, else to standard error) and return the code.
    std::optional<int> exitCode;
    QString output;
};

// arguments as QCoreApplication::arguments() gives them (program first).
Parsed parse(const QStringList &arguments);

// Makes the folder if it is missing; false with a message naming it when it
// cannot be made or is not a folder.
bool prepareSettingsDir(const QString &dir, QString *error);

} // namespace commandline
