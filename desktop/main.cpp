// th5061e: the stored window in its shell. With no option it starts exactly
// as the stored program; see --help for the options and exit codes.
#include "app/dialogmessages.h"
#include "desktop/buildinfo.h"
#include "desktop/commandline.h"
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
    QString dir = QCoreApplication::applicationDirPath();
    if (!options.settingsDir.isEmpty()) {
        QString error;
        if (!commandline::prepareSettingsDir(options.settingsDir, &error)) {
            std::fputs(error.toLocal8Bit().constData(), stderr);
            return commandline::ExitUsage;
        }
        dir = options.settingsDir;
    }

    DialogMessages messages;
    MainWindow window(messages, dir);
    messages.setParent(&window);
    window.load();
    window.layout()->activate();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    QTimer::singleShot(0, &window, [&window, &options] { window.applyStartOptions(options); });
    return app.exec();
}
