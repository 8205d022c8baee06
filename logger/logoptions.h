#pragma once

#include "alarms/alarmrule.h"
#include "logger/influxsettings.h"
#include "logger/metricsendpoint.h"
#include "logger/mqttsettings.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

// When the record starts a new file: never, or each local hour or day.
enum class Rotation
{
    None,
    Hour,
    Day
};

// What th5061e-log is asked to do, checked and with the port resolved.
struct LogOptions
{
    QString port;        // as given: a device path, COMn or tcp://HOST:PORT
    QString device;      // the path it resolves to (a tcp:// address as it is)
    QString settingsDir; // where COMn finds ports/COMn
    // COMn without its link ports/COMn, so device is /dev/ttyS(n-1): the link.
    QString missingLink;
    int baudRate = 9600;
    int address = 1;
    // -a in polling order, one or more; address is the first.
    std::vector<quint8> addresses{1};
    int intervalMs = 1000;
    std::optional<quint64> count;    // requests to send
    std::optional<qint64> durationS; // seconds to run
    int allowanceMs = 100;
    QString temperatureOffset = QStringLiteral("0");
    QString humidityOffset = QStringLiteral("0");
    QString output; // empty: standard output
    bool append = false;
    Rotation rotation = Rotation::None;
    bool reconnect = true;
    // --mqtt and the options beside it.
    std::optional<MqttSettings> mqtt;
    // --influx and the options beside it.
    std::optional<InfluxSettings> influx;
    // Where MQTT and InfluxDB keep what they could not deliver (--spool;
    // the settings folder unless given: each output a folder of its own
    // under it, see spoolfolder.h), and each output's bound (--spool-max).
    QString spoolRoot;
    qint64 spoolMaxBytes = 64 * 1024 * 1024;
    // --alarm rules, applied to every address; --events file (added to with
    // --append); --on-alarm as program and arguments.
    std::vector<AlarmRule> alarms;
    QString eventsFile;
    QStringList onAlarm;
    // --metrics: where the exporter serves /metrics.
    std::optional<MetricsEndpoint> metrics;
    // For standard error before the run, without the program's name.
    QStringList warnings;
    // --scan: find the instruments on the port instead of logging; the
    // rate given is tried first, addresses 1-35 or with --all-addresses 1-247.
    bool scan = false;
    bool allAddresses = false;
};

struct ParsedLogOptions
{
    enum class Outcome
    {
        Run,
        ShowHelp,
        ShowVersion,
        Error
    };
    Outcome outcome = Outcome::Error;
    LogOptions options;
    // The help or version text, or the error naming the option, its value
    // and what is allowed.
    QString text;
};

// Whether a run has an output that delivers over the network and so keeps
// what it cannot deliver in a spool.
bool hasNetworkOutput(const LogOptions &options);

// For standard error when -p COMn opened /dev/ttyS(n-1) for want of its
// link, e.g. "COM1 is /dev/ttyS0: there is no link /x/ports/COM1"; empty
// when it did not.
QString fallbackNotice(const LogOptions &options);

// The program's name and version as the record and --version give them.
QString loggerProgram();
QString loggerVersion();

// Reads the command line (arguments[0] is the program). defaultSettingsDir
// is where COMn looks for ports/ unless --settings says otherwise.
ParsedLogOptions parseLogOptions(const QStringList &arguments, const QString &defaultSettingsDir);
