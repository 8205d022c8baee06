#include "common/programmessage.h"
#include "common/settingslocation.h"
#include "common/signalwatcher.h"
#include "logger/addresslist.h"
#include "logger/alarmsink.h"
#include "logger/exitcodes.h"
#include "logger/influxsink.h"
#include "logger/linethread.h"
#include "logger/logoptions.h"
#include "logger/logsession.h"
#include "logger/logsummary.h"
#include "logger/metricssink.h"
#include "logger/mqttsink.h"
#include "logger/pollcycle.h"
#include "logger/rotatingrecord.h"
#include "logger/scanrun.h"
#include "logger/spoolfolder.h"
#include "serial/portproblem.h"
#include "serial/qserialdevice.h"
#include "serial/tcpdevice.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// At the end, how long queued readings may take to reach the broker.
constexpr int MqttFinishMs = 2000;
// The same for the lines waiting for InfluxDB; the rest stays in the spool.
constexpr int InfluxFinishMs = 2000;
// How long a signal may wait for the event loop before the run ends anyway.
constexpr int SignalGraceMs = 700;

void printError(const QString &line)
{
    printProgramMessage("th5061e-log", line);
}

SessionSettings sessionSettings(const LogOptions &o)
{
    SessionSettings s;
    s.device = o.device;
    s.baudRate = o.baudRate;
    s.address = quint8(o.address);
    s.addresses = o.addresses;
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

readings::RecordHeader recordHeader(const LogOptions &o, const QDateTime &start)
{
    readings::RecordHeader h;
    h.program = loggerProgram();
    h.version = loggerVersion();
    h.port = o.port;
    // A tcp:// address is its own device.
    h.device = o.device == o.port ? QString() : o.device;
    h.baudRate = o.baudRate;
    h.address = o.address;
    if (o.addresses.size() > 1)
        h.addresses = addressListText(o.addresses);
    h.intervalMs = o.intervalMs;
    h.allowanceMs = o.allowanceMs;
    h.temperatureOffset = o.temperatureOffset;
    h.humidityOffset = o.humidityOffset;
    h.start = start;
    if (o.mqtt)
        h.extra.emplace_back(QStringLiteral("mqtt"), o.mqtt->displayUrl());
    if (o.influx)
        h.extra.emplace_back(QStringLiteral("influx"), o.influx->displayUrl());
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

    const ParsedLogOptions parsed = parseLogOptions(
        app.arguments(), SettingsLocation::choose({}, QCoreApplication::applicationDirPath()).dir);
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
    // Opening a port, a gateway or a broker may block the main thread for
    // seconds; a signal then ends the run at once, like one in the loop.
    signalWatcher.endIfUnheard(SignalGraceMs, logexit::Done,
                               "th5061e-log: ended by a signal while the main thread was busy "
                               "(opening a port, a gateway or a file); no summary\n");

    if (options.scan)
        return runScanCommand(options, signalWatcher);

    for (const QString &warning : options.warnings)
        printError(warning);

    const bool overTcp = TcpDevice::isTcpName(options.device);
    // The run's outputs, each given every reading. Publishing comes before
    // the record, so that a broker set-up libmosquitto refuses leaves none.
    RotatingRecord record(options.output, options.rotation, options.append);
    std::unique_ptr<MqttSink> mqtt;
    std::vector<readings::ReadingSink *> sinks;
    if (options.mqtt) {
        MqttSettings mqttSettings = *options.mqtt;
        for (const AlarmRule &rule : options.alarms)
            mqttSettings.alarmRules << rule.name();
        // The spool folder is named for the line and the broker and prefix,
        // never the password.
        const QString target =
            QStringLiteral("%1://%2:%3/%4")
                .arg(mqttSettings.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"),
                     mqttSettings.host)
                .arg(mqttSettings.port)
                .arg(mqttSettings.prefix);
        mqtt = std::make_unique<MqttSink>(
            mqttSettings, MqttFinishMs,
            spoolfolder::path(options.spoolRoot, QStringLiteral("mqtt"), options.port, target),
            options.spoolMaxBytes);
        // Its notices come from its own thread; printed from the event loop.
        QObject::connect(&mqtt->publisher(), &MqttPublisher::notice, &app, &printError,
                         Qt::QueuedConnection);
        sinks.push_back(mqtt.get());
    }
    std::unique_ptr<InfluxSink> influx;
    if (options.influx) {
        influx = std::make_unique<InfluxSink>(
            *options.influx, options.port,
            spoolfolder::path(options.spoolRoot, QStringLiteral("influx"), options.port,
                              options.influx->displayUrl()),
            options.spoolMaxBytes, InfluxFinishMs);
        QObject::connect(influx.get(), &InfluxSink::notice, &printError);
        sinks.push_back(influx.get());
    }
    // Before the record too: an events file refused leaves no record.
    std::unique_ptr<AlarmSink> alarms;
    if (!options.alarms.empty()) {
        alarms = std::make_unique<AlarmSink>(options.alarms, options.addresses, options.eventsFile,
                                             options.append, options.onAlarm,
                                             mqtt ? &mqtt->publisher() : nullptr);
        QObject::connect(alarms.get(), &AlarmSink::notice, &printError);
        // An event is its own line, as the events file's time starts it.
        QObject::connect(alarms.get(), &AlarmSink::eventLine, [](const QString &line) {
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        });
        sinks.push_back(alarms.get());
    }
    // Before the record: a port that cannot be listened on leaves no record.
    // The cycle the line needs: how long a reading stays fresh for the exporter.
    const qint64 plannedCycleUs =
        cycleUs(int(options.addresses.size()), options.baudRate, options.intervalMs);
    std::unique_ptr<MetricsSink> metrics;
    if (options.metrics) {
        metrics = std::make_unique<MetricsSink>(*options.metrics, options.addresses, plannedCycleUs,
                                                loggerVersion());
        if (alarms) {
            const AlarmEngine &engine = alarms->engine();
            metrics->setAlarmSource([&engine] {
                std::vector<MetricsAlarm> states;
                for (const int address : engine.addresses()) {
                    for (const AlarmRule &rule : engine.rules()) {
                        const AlarmStatus *status = engine.status(address, rule.name());
                        states.push_back({quint8(address), rule.name(), status && status->raised});
                    }
                }
                return states;
            });
        }
        sinks.push_back(metrics.get());
    }
    sinks.push_back(&record);
    QObject::connect(&record, &RotatingRecord::notice, &printError);

    // A serial port's exchange runs on a thread of its own, off Qt's loop; a
    // gateway's stays on the loop. Either way the sinks run here.
    std::unique_ptr<LogSession> onLoop;
    std::unique_ptr<LineThread> line;
    if (overTcp)
        onLoop = std::make_unique<LogSession>(new TcpDevice, sessionSettings(options), sinks);
    else
        line = std::make_unique<LineThread>(new QSerialDevice, sessionSettings(options), sinks);
    // The exporter shows a value for two cycles after its reading: at short
    // intervals readings must reach it well within that, at the cost of
    // more wake-ups of this thread.
    if (line && metrics) {
        line->setHandOverMs(
            int(std::clamp<qint64>(plannedCycleUs / 2000, 1, LineThread::HandOverMs)));
    }
    // Rows come from the line in batches: each goes to the record in one
    // write, and the record's sync rides on a later batch instead of waking
    // this thread once a second by itself.
    if (line)
        record.setBatches(1000 + 2 * LineThread::HandOverMs);
    const LogSession &session = line ? line->session() : *onLoop;
    // The port first: a port that does not open must not leave an emptied record.
    if (!(line ? line->openPort() : onLoop->openPort())) {
        if (overTcp) {
            printError(
                QStringLiteral("cannot open %1: %2").arg(options.device, session.openError()));
        } else {
            PortProblem problem = diagnosePort(options.device, session.openError());
            problem.missingLink = options.missingLink;
            printError(problem.message());
        }
        return logexit::PortFailed;
    }
    if (!options.missingLink.isEmpty())
        printError(fallbackNotice(options));
    const readings::RecordHeader header = recordHeader(options, QDateTime::currentDateTime());
    for (readings::ReadingSink *sink : sinks) {
        if (!sink->start(header)) {
            printError(sink->errorString());
            // A file that is no record to write (a pipe, a device, another
            // format) is a bad --output, and it is left as it was.
            const bool refused = (sink == &record && record.refused()) ||
                                 (alarms && sink == alarms.get() && alarms->refused());
            return refused ? logexit::BadOption : logexit::Failure;
        }
    }

    const auto whenFinished = [&](int exitCode) {
        // The last started first: the record is closed before the broker gets its last seconds.
        for (auto sink = sinks.rbegin(); sink != sinks.rend(); ++sink)
            (*sink)->finish();
        const SessionCounts counts{session.skippedTicks(), session.ticksWithoutPort(),
                                   session.portLosses(), session.unexpectedBytes()};
        QStringList lines = summaryLines(session.statistics(), counts);
        const PollPlan &plan = session.pollPlan();
        for (std::size_t i = 0; i < session.addresses().size(); ++i)
            lines << addressSummaryLine(
                session.addresses()[i], session.addressStatistics(i),
                AddressPolling{plan.isBackedOff(i), plan.periodUs(i), plan.rejoins(i)});
        for (const readings::ReadingSink *sink : sinks)
            lines << sink->summaryLines();
        printError(QStringLiteral("summary"));
        for (const QString &line : lines)
            std::fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        QCoreApplication::exit(exitCode);
    };
    if (line) {
        QObject::connect(line.get(), &LineThread::notice, &printError);
        QObject::connect(&signalWatcher, &SignalWatcher::received, line.get(), &LineThread::stop);
        QObject::connect(line.get(), &LineThread::finished, &app, whenFinished);
        line->begin();
    } else {
        QObject::connect(onLoop.get(), &LogSession::notice, &printError);
        QObject::connect(&signalWatcher, &SignalWatcher::received, onLoop.get(), &LogSession::stop);
        QObject::connect(onLoop.get(), &LogSession::finished, &app, whenFinished);
        onLoop->start();
    }
    return app.exec();
}
