#include "common/signalwatcher.h"
#include "logger/exitcodes.h"
#include "logger/logoptions.h"
#include "logger/logsession.h"
#include "logger/logsummary.h"
#include "logger/rotatingrecord.h"
#include "serial/portproblem.h"
#include "serial/qserialdevice.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

void printError(const QString &line)
{
    std::fprintf(stderr, "th5061e-log: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

SessionSettings sessionSettings(const LogOptions &o)
{
    SessionSettings s;
    s.device = o.device;
    s.baudRate = o.baudRate;
    s.address = quint8(o.address);
    s.intervalMs = o.intervalMs;
    s.allowanceMs = o.allowanceMs;
    s.count = o.count;
    if (o.durationS)
        s.durationMs = *o.durationS * 1000;
    s.decode.temperatureOffset = o.temperatureOffset;
    s.decode.humidityOffset = o.humidityOffset;
    s.reconnect = o.reconnect;
    return s;
}

RecordHeader recordHeader(const LogOptions &o, const QDateTime &start)
{
    RecordHeader h;
    h.program = loggerProgram();
    h.version = loggerVersion();
    h.port = o.port;
    h.device = o.device;
    h.baudRate = o.baudRate;
    h.address = o.address;
    h.intervalMs = o.intervalMs;
    h.allowanceMs = o.allowanceMs;
    h.temperatureOffset = o.temperatureOffset;
    h.humidityOffset = o.humidityOffset;
    h.start = start;
    return h;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread exists, so that none of them takes the signals instead.
    SignalWatcher::blockWatchedSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(loggerProgram());
    QCoreApplication::setApplicationVersion(loggerVersion());

    const ParsedLogOptions parsed =
        parseLogOptions(app.arguments(), QCoreApplication::applicationDirPath());
    switch (parsed.outcome) {
    case ParsedLogOptions::Outcome::ShowHelp:
    case ParsedLogOptions::Outcome::ShowVersion:
        std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
        return logexit::Done;
    case ParsedLogOptions::Outcome::Error:
        printError(parsed.text);
        printError(QStringLiteral("see th5061e-log --help"));
        return logexit::BadOption;
    case ParsedLogOptions::Outcome::Run:
        break;
    }
    const LogOptions &options = parsed.options;

    SignalWatcher signalWatcher;
    if (!signalWatcher.isValid())
        printError(QStringLiteral("cannot watch signals; SIGINT and SIGTERM end the run at once"));

    RotatingRecord record(options.output, options.rotation, options.append);
    LogSession session(new QSerialDevice, sessionSettings(options), &record);
    // The port first: a port that does not open must not leave an emptied record.
    if (!session.openPort()) {
        printError(diagnosePort(options.device, session.openError()).message());
        return logexit::PortFailed;
    }
    if (!record.open(recordHeader(options, QDateTime::currentDateTime()))) {
        printError(record.errorString());
        return logexit::Failure;
    }

    QObject::connect(&session, &LogSession::notice, &printError);
    QObject::connect(&signalWatcher, &SignalWatcher::received, &session, &LogSession::stop);
    QObject::connect(&session, &LogSession::finished, &app, [&](int exitCode) {
        const SessionCounts counts{session.skippedTicks(), session.ticksWithoutPort(),
                                   session.portLosses(), session.unexpectedBytes()};
        printError(QStringLiteral("summary"));
        for (const QString &line : summaryLines(session.statistics(), counts))
            std::fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        QCoreApplication::exit(exitCode);
    });
    session.start();
    return app.exec();
}
