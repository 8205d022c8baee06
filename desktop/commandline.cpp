/*
 * Turns the argument list into either start options or an early end with an exit code and a text,
 * and prepares the settings folder. parse() prints nothing and does not end the process itself: it
 * fills a Parsed, and the caller must look at exitCode before using the options. The checks run in
 * a fixed order: syntax, stray files, help, version, repeats, then the options' values; the first
 * failure is the one reported. parse() creates no folder, so prepareSettingsDir() is a separate
 * step for the caller.
 */
#include "desktop/commandline.h"

#include "desktop/buildinfo.h"
#include "readings/regularfile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace commandline {

Parsed parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TH5061E temperature/humidity instrument over Modbus RTU, in a window.\n"
                       "With no option the window starts as it always has.\n\n"
                       "Exit codes: 0 after the window closes (or after --help/--version),\n"
                       "2 for a bad command line or a settings folder that cannot be made."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every reading to FILE (CSV) from start-up on; an existing record "
                       "is added to."),
        QStringLiteral("FILE"));
    const QCommandLineOption poll(
        QStringLiteral("poll"),
        QStringLiteral("Start cyclic reading every MS milliseconds (50 to 60000) after start-up, "
                       "as the cyclic-read button does."),
        QStringLiteral("MS"));
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("Keep comm.set, ports/ and th5061e.ini in DIR (made if missing). Without "
                       "it they are kept beside the executable, or in ~/.config/th5061e when the "
                       "executable's folder cannot be written (an installed copy)."),
        QStringLiteral("DIR"));
    const QCommandLineOption trend(QStringLiteral("trend"),
                                   QStringLiteral("Show the trend window at start-up."));
    const QCommandLineOption openRecord(
        QStringLiteral("open-record"),
        QStringLiteral("Show the record FILE (CSV) in the trend window at start-up. Further "
                       "files may follow it, or the option may be given again."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, record, poll, settings, trend, openRecord});
    parser.addPositionalArgument(QStringLiteral("[FILE...]"),
                                 QStringLiteral("More records for --open-record."));

    Parsed result;
    // A record is a regular file: a pipe would hold the window in its open
    // for good, a device such as /dev/zero be read for ever.
    const auto notRegular = [](const QString &file) {
        // An empty string means the file is accepted; otherwise it is the reason, ready to be put
        // into a message.
        return regularfile::refusal(regularfile::kindOf(file));
    };
    // Writes into the shared result and returns a copy of it. Options filled in before the failing
    // check are still in that copy, so they mean nothing once exitCode is set.
    const auto usageError = [&result](const QString &message) {
        result.exitCode = ExitUsage;
        result.output = QStringLiteral("th5061e: %1\nTry 'th5061e --help'.\n").arg(message);
        return result;
    };
    // parse() rather than process(), which would print the error and end the process by itself. A
    // syntax error is found before --help is looked at, so 'th5061e --help --bogus' ends with code
    // 2.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Files after the options belong to --open-record; without it there is nothing to take them.
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(openRecord))
        return usageError(QStringLiteral("unexpected argument '%1': files are taken only after "
                                         "--open-record")
                              .arg(parser.positionalArguments().constFirst()));
    // Help and version come before the checks on values, so '--record a --record b --help' still
    // prints the help with code 0. Help wins when both are given.
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.output =
            buildinfo::programName() + QLatin1Char(' ') + buildinfo::version() + QLatin1Char('\n');
        return result;
    }
    // value() would quietly take the last of several, so '--poll 100 --poll 200' is refused
    // instead of running at 200. --trend is not checked because repeating a switch changes
    // nothing, nor --open-record because it builds a list.
    for (const QCommandLineOption *option : {&record, &poll, &settings}) {
        if (parser.values(*option).size() > 1)
            return usageError(
                QStringLiteral("--%1 is given more than once").arg(option->names().constFirst()));
    }
    if (parser.isSet(record)) {
        const QString file = parser.value(record);
        if (file.trimmed().isEmpty())
            return usageError(QStringLiteral("--record needs a file name"));
        const QString refusal = notRegular(file);
        if (!refusal.isEmpty())
            return usageError(QStringLiteral("--record: %1: %2").arg(file, refusal));
        // Resolved against the current folder now, so a later change of folder cannot move the
        // record.
        result.options.recordFile = QFileInfo(file).absoluteFilePath();
    }
    // The text goes on unchecked: '--poll 10' gives "10" although the help names 50 as the least.
    // Without the option the optional stays empty, which differs from an empty text.
    if (parser.isSet(poll))
        result.options.pollPeriod = parser.value(poll);
    if (parser.isSet(settings)) {
        const QString dir = parser.value(settings);
        if (dir.trimmed().isEmpty())
            return usageError(QStringLiteral("--settings needs a folder"));
        result.options.settingsDir = QDir(dir).absolutePath();
    }
    result.options.trend = parser.isSet(trend);
    // The option's values and the positional files form one list: in '--open-record a.csv b.csv'
    // the first comes from the option, the second is positional. One refused file ends the parse
    // with a usage error.
    for (const QString &file : parser.values(openRecord) + parser.positionalArguments()) {
        if (file.trimmed().isEmpty())
            return usageError(QStringLiteral("--open-record needs a file name"));
        const QString refusal = notRegular(file);
        if (!refusal.isEmpty())
            return usageError(QStringLiteral("--open-record: %1: %2").arg(file, refusal));
        result.options.openRecords << QFileInfo(file).absoluteFilePath();
    }
    return result;
}

// On failure *error is written, so it must point to a string; on success it is left as it was. An
// existing folder passes, since mkpath() returns true for it.
bool prepareSettingsDir(const QString &dir, QString *error)
{
    const QFileInfo info(dir);
    // Tested first so that a file in the way gets a message of its own; mkpath() would fail on it
    // too.
    if (info.exists() && !info.isDir()) {
        *error = QStringLiteral("th5061e: the settings folder '%1' is a file, not a folder\n")
                     .arg(QDir::toNativeSeparators(dir));
        return false;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("th5061e: cannot make the settings folder '%1'\n")
                     .arg(QDir::toNativeSeparators(dir));
        return false;
    }
    return true;
}

} // namespace commandline
