// th5061e: the stored window in its shell. With no option it starts exactly
// as the stored program; see --help for the options and exit codes.
#include "app/dialogmessages.h"
#include "common/settingslocation.h"
#include "desktop/buildinfo.h"
#include "desktop/commandline.h"
#include "desktop/heaptrim.h"
#include "desktop/mainwindow.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdio>

namespace {

int finish(const commandline::Parsed &parsed)
{
    std::fputs(parsed.output.toLocal8Bit().constData(), *parsed.exitCode == 0 ? stdout : stderr);
    return *parsed.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(buildinfo::programName());
    QCoreApplication::setApplicationVersion(buildinfo::version());
    // --help and --version answer without a display. Qt's own options
    // (-platform ...) are only known once QApplication has taken them, so
    // anything else is judged after that.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    if (commandline::parse(raw).exitCode == 0) {
        QCoreApplication core(argc, argv);
        return finish(commandline::parse(QCoreApplication::arguments()));
    }

    QApplication app(argc, argv);
    const commandline::Parsed parsed = commandline::parse(QCoreApplication::arguments());
    if (parsed.exitCode)
        return finish(parsed);
    const StartOptions &options = parsed.options;
    const SettingsLocation location =
        SettingsLocation::choose(options.settingsDir, QCoreApplication::applicationDirPath());
    const QString &dir = location.dir;
    if (location.source != SettingsLocation::Source::BesideExecutable) {
        QString error;
        if (!commandline::prepareSettingsDir(dir, &error)) {
            std::fputs(error.toLocal8Bit().constData(), stderr);
            // A folder asked for must be there; without the default one the
            // window still works, and saving reports its own failure.
            if (location.source == SettingsLocation::Source::Given)
                return commandline::ExitUsage;
        }
    }

    DialogMessages messages;
    MainWindow window(messages, location);
    messages.setParent(&window);
    window.load();
    window.layout()->activate();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    QTimer::singleShot(0, &window, [&window, &options] { window.applyStartOptions(options); });
    // A run of days would otherwise keep every page its passing allocations freed.
    HeapTrim trim;
    return app.exec();
}
