/*
 * Starts the simulator and runs the event loop until a quit command or a watched signal ends it.
 * Standard input lines go to the simulator as commands. The exit status is 2 for bad arguments, 1
 * when the signal watcher or the simulator cannot start, 0 after help or version, and otherwise
 * the event loop's own.
 */
#include "commandinput.h"
#include "common/signalwatcher.h"
#include "simoptions.h"
#include "simulator.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Before any thread exists, so none of them takes the signals instead.
    SignalWatcher::blockWatchedSignals();
    QCoreApplication app(argc, argv);

    SimOptions options;
    QString message;
    switch (SimOptions::parse(app.arguments(), &options, &message)) {
    case SimOptions::Status::ShowHelp:
    case SimOptions::Status::ShowVersion:
        std::fputs(message.toLocal8Bit().constData(), stdout);
        return 0;
    case SimOptions::Status::Error:
        std::fprintf(stderr, "th5061e-sim: %s\n", message.toLocal8Bit().constData());
        return 2;
    case SimOptions::Status::Run:
        break;
    }

    SignalWatcher signalWatcher;
    if (!signalWatcher.isValid()) {
        std::fputs("th5061e-sim: cannot watch signals\n", stderr);
        return 1;
    }
    Simulator simulator(options);
    QString error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "th5061e-sim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    CommandInput input(STDIN_FILENO);
    // Connected only after start() has succeeded, so no command from standard input reaches a
    // simulator that is not running.
    QObject::connect(&input, &CommandInput::lineReceived, &simulator, &Simulator::executeCommand);
    QObject::connect(&simulator, &Simulator::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&signalWatcher, &SignalWatcher::received, &app, &QCoreApplication::quit);

    const int status = app.exec();
    simulator.shutdown();
    return status;
}
