/*
 * Turns the arguments of th5061e-log into a LogOptions value to run with, or into a text that says
 * why there is nothing to run. parseLogOptions() declares the options, lets Qt split the command
 * line, then checks the values group by group; the first check that fails ends it with a message.
 * The helpers above it return nullopt and fill an error string, which the caller hands on through
 * its fail() lambda. The order of the checks matters: the settings folder is fixed before COMn is
 * looked up in it, the record's name before the options that need one, and the alarm rules and
 * network outputs before what depends on them.
 */
#include "logger/logoptions.h"
#include "common/programmessage.h"

#include "alarms/alarmsample.h"
#include "common/numberreading.h"
#include "logger/addresslist.h"
#include "modbus/instrumentframes.h"
#include "serial/portnames.h"
#include "serial/tcpdevice.h"
#include "spool/spoolsize.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <initializer_list>

namespace {

// The help text of --interval spells out this range, 50 to 60000, and does not follow these
// constants: change both together.
constexpr int MinIntervalMs = 50;
constexpr int MaxIntervalMs = 60000;
// Also written out in the help text of --allowance. Like the interval's upper limit it keeps the
// value well inside an int, to which it is cast after the check.
constexpr int MaxAllowanceMs = 60000;
constexpr qint64 MaxCount = 1000000000;
// Ten years of 366 days, 316224000 s. That fits 32 bits as seconds, but not as milliseconds
// (316224000000), so arithmetic on the duration has to stay in 64 bits.
constexpr qint64 MaxDurationS = 10LL * 366 * 24 * 3600;
constexpr int MaxComPort = 256;
// Takes the place of --allowance's default of 100 when --scan is given and --allowance is not.
constexpr int ScanAllowanceMs = 50;

// Goes through QString::fromLatin1(), so a character outside Latin-1 would come out wrong. The
// line breaks are part of the text, and the exit codes, the default rate and the option names in
// it are plain words that have to be kept in step with the code by hand.
const char *const Description =
    "Reads temperature and humidity from a TH5061E over Modbus RTU at a fixed\n"
    "interval and writes every request as a row of a CSV record, without a\n"
    "window. Ends after --count requests or --duration seconds, or on SIGINT or\n"
    "SIGTERM, when the open request has been answered or has expired; a summary\n"
    "goes to standard error.\n"
    "\n"
    "Exit codes:\n"
    "  0  done, or ended by a signal\n"
    "  1  a failure while running: the record cannot be written, or the port\n"
    "     was lost with --no-reconnect; or an output cannot start (a broker\n"
    "     set-up refused, the --metrics port in use)\n"
    "  2  a bad option (the message names the option, the value and what is\n"
    "     allowed), or -o names a pipe, a device or, with --append, a file\n"
    "     that is not a record of this format (left as it is)\n"
    "  3  the port cannot be opened: no such device, busy, or permission denied\n"
    "  4  --scan found no instrument\n"
    "\n"
    "With --scan it finds the instruments on the port instead: the address read\n"
    "at each of the four rates (--baud first), then a measurement read at every\n"
    "address at each rate where nobody answered it; each find is confirmed by a\n"
    "second read. Through a tcp:// gateway, which sets the line's rate itself,\n"
    "only --baud is tried (default 9600). Standard output gets baud,address,\n"
    "temperature_c,humidity_rh,found_by and a line per instrument; progress and\n"
    "faulty answers go to standard error. A signal ends the scan early.";

// A whole number within [lo, hi]; on failure the message names the option,
// the value and the range.
std::optional<qint64> wholeNumber(const QString &option, const QString &text, qint64 lo, qint64 hi,
                                  const QString &unit, QString *error)
{
    // Built before the checks because both failures end with it: for --interval it reads "allowed:
    // 50 to 60000 ms". With an empty unit, as for --count, nothing follows the upper limit, not
    // even a space.
    const QString allowed = QStringLiteral("allowed: %1 to %2%3")
                                .arg(lo)
                                .arg(hi)
                                .arg(unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
    // Tells text that is no number from a number that is too big, so that each gets its own
    // message. 1e3 and 1.5 stop here; 99999999999999999999 passes, overflows in toLongLong() below
    // and is reported as out of range. Being static, the pattern is compiled once.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    // The messages fill their places with one arg() call of several strings, which replaces them
    // in a single pass: a %1 typed by the user stays as typed instead of being taken for a place
    // to fill.
    if (!digits.match(text).hasMatch()) {
        *error =
            QStringLiteral("%1: %2 is not a whole number; %3").arg(option, quoted(text), allowed);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // ok is false when the digits do not fit 64 bits; the value is then 0 and must not be compared
    // alone, since 0 is within the range of --allowance.
    if (!ok || value < lo || value > hi) {
        *error = QStringLiteral("%1: %2 is out of range; %3").arg(option, text, allowed);
        return std::nullopt;
    }
    return value;
}

// Checks that the text reads as a finite number but returns the text, not the number, so the
// offset is passed on just as it was typed. The infinity and NaN test is apart from the reading
// because either one would spoil each value it is added to.
std::optional<QString> offsetText(const QString &option, const QString &text, QString *error)
{
    const std::optional<double> value = numbers::readDouble(text);
    if (!value || !std::isfinite(*value)) {
        *error = QStringLiteral("%1: %2 is not a number; allowed: a decimal number such as -0.5")
                     .arg(option, quoted(text));
        return std::nullopt;
    }
    return text;
}

// COMn goes through the settings folder as in the window; a name without a
// folder is one under /dev, as the serial layer would take it.
std::optional<QString> resolvePort(const QString &port, const QString &settingsDir,
                                   QString *missingLink, QString *error)
{
    // Anchored at both ends, so com3 is a COM name while /dev/COM3 and COM3x are not and go on as
    // device names below.
    static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(port);
    if (match.hasMatch()) {
        // COM0 and COM257 match the pattern and are refused here with the range, instead of
        // falling through to /dev/COM0. ok covers a run of digits too long for an int; leading
        // zeros do no harm, COM03 is port 3.
        bool ok = false;
        const int n = match.captured(1).toInt(&ok);
        if (!ok || n < 1 || n > MaxComPort) {
            *error = QStringLiteral("--port: %1 is out of range; allowed: COM1 to COM%2 or a "
                                    "device path")
                         .arg(quoted(port))
                         .arg(MaxComPort);
            return std::nullopt;
        }
        // missingLink is written on this path alone. For a device path it stays empty, and that is
        // how fallbackNotice() knows there is nothing to tell.
        const PortNames names(settingsDir);
        *missingLink = names.missingLink(n);
        return names.deviceFor(n);
    }
#ifdef Q_OS_WIN
    // Windows has no /dev folder to add, so a name that is not COMn is handed on as typed.
    return port;
#else
    // ttyUSB0 becomes /dev/ttyUSB0. A device file in the current folder therefore has to be given
    // with a slash, as ./name.
    if (!port.contains(QLatin1Char('/')))
        return QStringLiteral("/dev/") + port;
    // Makes a relative path absolute, so it still names the same file if the working folder
    // changes later. Links are not resolved: a name under /dev/serial/by-id stays that name and
    // goes on following the device it points to. Whether the file exists is not checked here.
    return QFileInfo(port).absoluteFilePath();
#endif
}

// The name of the first of these options that is given, empty when none is.
QString firstGiven(const QCommandLineParser &parser,
                   std::initializer_list<const QCommandLineOption *> options)
{
    // The order of the list decides which option a message names when several are given, not their
    // order on the command line.
    for (const QCommandLineOption *option : options) {
        // Options with a short and a long form are declared with the long one last, so the last
        // name is the one to put after "--" in a message. Keep that order when adding an option:
        // {"p", "port"} gives port.
        if (parser.isSet(*option))
            return option->names().constLast();
    }
    return QString();
}

} // namespace

// Tells the user that a COMn name had no link in the settings folder and which device is used
// instead. It is empty when there was a link or when the port was not given as COMn. The name is
// put in capitals because com3 is accepted too; with the fallback the help names, the text starts
// "COM3 is /dev/ttyS2".
QString fallbackNotice(const LogOptions &options)
{
    if (options.missingLink.isEmpty())
        return QString();
    return QStringLiteral("%1 is %2: there is no link %3")
        .arg(options.port.toUpper(), options.device, options.missingLink);
}

QString loggerProgram()
{
    return QStringLiteral("th5061e-log");
}

// TH5061E_VERSION has to be a quoted string at compile time, since QStringLiteral takes nothing
// but a literal.
QString loggerVersion()
{
    return QStringLiteral(TH5061E_VERSION);
}

// Expects the program's name as the first argument, as QCoreApplication::arguments() gives it,
// because QCommandLineParser skips that entry. The options are filled in as the checks go on, so
// they are complete only when the outcome is Run; with Error they hold whatever was set before the
// check that failed.
ParsedLogOptions parseLogOptions(const QStringList &arguments, const QString &defaultSettingsDir)
{
    ParsedLogOptions result;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // The help and version options are kept so that parse() can be followed by a look at each:
    // with parse(), unlike process(), Qt does not act on them itself.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Serial device path, or COMn (ports/COMn in the "
                                                 "settings folder, else /dev/ttyS(n-1)), or "
                                                 "tcp://HOST:PORT for a serial-to-Ethernet "
                                                 "gateway that passes the RTU frames through."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("Folder whose ports/ links name the COMn devices (default, as for the "
                       "window: the executable's folder, or ~/.config/th5061e when that folder "
                       "cannot be written)."),
        QStringLiteral("DIR"));
    // Options with a default, like this one, can be read without asking whether they were given:
    // value() returns the default and it passes the same check as a typed value. isSet() stays
    // false for a default, which the --scan checks rely on.
    const QCommandLineOption baud({QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Baud rate: 4800, 9600, 14400 or 19200 (default "
                                                 "9600)."),
                                  QStringLiteral("RATE"), QStringLiteral("9600"));
    const QCommandLineOption address(
        {QStringLiteral("a"), QStringLiteral("address")},
        QStringLiteral(
            "Bus address, 1 to 247 (default 1), or several on one line, polled in turn "
            "once per interval (or, when a cycle runs over it, as fast as the line allows): a list "
            "such as 1,2,7 or ranges such as 1-35. Of "
            "several, one that has not answered three times in a row is asked once "
            "per backoff period (one cycle, doubling up to 30 s) until it answers."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption interval({QStringLiteral("i"), QStringLiteral("interval")},
                                      QStringLiteral("Milliseconds between requests, 50 to 60000 "
                                                     "(default 1000)."),
                                      QStringLiteral("MS"), QStringLiteral("1000"));
    // No default here or for --duration: leaving them out means no limit, so they are read only
    // when given.
    const QCommandLineOption count({QStringLiteral("n"), QStringLiteral("count")},
                                   QStringLiteral("Cycles of requests (one to each address, a "
                                                  "backed-off one aside), then end (default: "
                                                  "until interrupted)."),
                                   QStringLiteral("N"));
    const QCommandLineOption duration({QStringLiteral("d"), QStringLiteral("duration")},
                                      QStringLiteral("Seconds to run, then end (default: until "
                                                     "interrupted)."),
                                      QStringLiteral("S"));
    // The default is the one for logging. The scan's shorter one is put in after the check,
    // because a QCommandLineOption has a single default whatever else is given.
    const QCommandLineOption allowance(
        QStringLiteral("allowance"),
        QStringLiteral("Milliseconds a reply may take beyond its wire time before the request "
                       "counts as unanswered, 0 to 60000 (default 100, with --scan 50)."),
        QStringLiteral("MS"), QStringLiteral("100"));
    const QCommandLineOption tempOffset(QStringLiteral("temp-offset"),
                                        QStringLiteral("Added to positive temperatures, as in "
                                                       "the window (default 0)."),
                                        QStringLiteral("X"), QStringLiteral("0"));
    const QCommandLineOption humOffset(QStringLiteral("hum-offset"),
                                       QStringLiteral("Added to positive humidities, as in the "
                                                      "window (default 0)."),
                                       QStringLiteral("X"), QStringLiteral("0"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Record file, a regular file (default, or -: standard "
                       "output)."),
        QStringLiteral("FILE"));
    const QCommandLineOption append(QStringLiteral("append"),
                                    QStringLiteral("Add to an existing record (its metadata "
                                                   "again, no second header row); needs -o. "
                                                   "Only a record of this format is added to; "
                                                   "a last row cut short is cut off first."));
    const QCommandLineOption rotate(
        QStringLiteral("rotate"),
        QStringLiteral("Start a new file each local hour or day, named FILE-yyyyMMdd-HH.csv or "
                       "FILE-yyyyMMdd.csv (before FILE's extension); an existing one is added "
                       "to. Needs -o."),
        QStringLiteral("hour|day"));
    const QCommandLineOption noReconnect(
        QStringLiteral("no-reconnect"),
        QStringLiteral("End with exit code 1 when the port is lost, instead of reopening it "
                       "every second."));
    const QCommandLineOption scan(QStringLiteral("scan"),
                                  QStringLiteral("Find the instruments on the port, at every rate "
                                                 "and address, and list them; no record."));
    const QCommandLineOption allAddresses(
        QStringLiteral("all-addresses"),
        QStringLiteral("With --scan: addresses 1 to 247 instead of the instrument's 1 to 35."));
    // An option that is declared but not added here or in the calls below would be refused by
    // parse() as unknown. The help lists the options in the order in which they are added.
    parser.addOptions({port, settings, baud, address, interval, count, duration, allowance,
                       tempOffset, humOffset, output, append, rotate, noReconnect});
    parser.addOptions({scan, allAddresses});
    const QCommandLineOption spool(
        QStringLiteral("spool"),
        QStringLiteral("Where MQTT and InfluxDB keep what they cannot deliver while the broker "
                       "or the database is away, delivered in order when it is back, after a "
                       "restart too: a folder of each output's own under DIR/spool/ (default: "
                       "the settings folder, or in a systemd service its StateDirectory)."),
        QStringLiteral("DIR"));
    const QCommandLineOption spoolMax(
        QStringLiteral("spool-max"),
        QStringLiteral("The most each output's spool holds on disk, e.g. 64M (the default) or "
                       "2G; past it the oldest readings are dropped and counted."),
        QStringLiteral("SIZE"));
    parser.addOptions({spool, spoolMax});
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Also publish every reading to an MQTT broker at "
                       "mqtt://[user[:password]@]HOST[:PORT]/PREFIX (mqtts:// for TLS), as JSON "
                       "to PREFIX/<address>/state (QoS 1, retained), with PREFIX/availability "
                       "online or offline. A password in the URL is visible to other users: use "
                       "--mqtt-password-file or TH5061E_MQTT_PASSWORD."),
        QStringLiteral("URL"));
    const QCommandLineOption mqttCa(QStringLiteral("mqtt-ca"),
                                    QStringLiteral("With mqtts://: the CA certificates to trust "
                                                   "(default: the system's)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption mqttPasswordFile(
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("The broker password: the first line of FILE, which must not be empty "
                       "(exit code 2); a warning when other users can read FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption haDiscovery(
        QStringLiteral("ha-discovery"),
        QStringLiteral("With --mqtt: announce each address that answers to Home Assistant "
                       "(temperature, humidity, status, response time) under "
                       "homeassistant/sensor/, and again when homeassistant/status says "
                       "online (homeassistant: see --ha-prefix)."));
    const QCommandLineOption haPrefix(
        QStringLiteral("ha-prefix"),
        QStringLiteral("With --ha-discovery: Home Assistant's discovery prefix, when it is not "
                       "homeassistant."),
        QStringLiteral("PREFIX"));
    parser.addOptions({mqtt, mqttCa, mqttPasswordFile, haDiscovery, haPrefix});
    const QCommandLineOption influx(
        QStringLiteral("influx"),
        QStringLiteral("Also write every reading to InfluxDB as line protocol: "
                       "http://HOST:PORT/?db=NAME (1.x) or http://HOST:PORT/?org=ORG&bucket=B "
                       "(2.x, which needs a token), https:// for TLS. Measurement th5061e, tags "
                       "address and port, a field for each valid quantity, status and "
                       "response_ms, at the reading's time in ms; in batches, at most one "
                       "request a second. What the database does not take is kept in the spool "
                       "(see --spool); lines it rejects as bad data are dropped and counted."),
        QStringLiteral("URL"));
    const QCommandLineOption influxTokenFile(
        QStringLiteral("influx-token-file"),
        QStringLiteral("The InfluxDB token, sent as \"Authorization: Token ...\": the first line "
                       "of FILE, which must not be empty (exit code 2); a warning when other "
                       "users can read FILE. Else TH5061E_INFLUX_TOKEN when set."),
        QStringLiteral("FILE"));
    const QCommandLineOption influxCa(QStringLiteral("influx-ca"),
                                      QStringLiteral("With https://: the CA certificates to trust "
                                                     "(PEM; default: the system's)."),
                                      QStringLiteral("FILE"));
    parser.addOptions({influx, influxTokenFile, influxCa});
    const QCommandLineOption alarm(
        QStringLiteral("alarm"),
        QStringLiteral("An alarm rule for every address, repeatable: QUANTITY>N or QUANTITY<N "
                       "with :hyst=N, :on=DURATION, :off=DURATION, :name=NAME, or "
                       "stale=DURATION, e.g. temperature_c>30:hyst=0.5:on=60s or stale=30s "
                       "(see docs/alarms.md). Each raise and clear is a line on standard "
                       "error; with --mqtt PREFIX/<address>/alarm/<rule> is ON or OFF "
                       "(retained), with --ha-discovery a problem binary_sensor."),
        QStringLiteral("RULE"));
    const QCommandLineOption events(
        QStringLiteral("events"),
        QStringLiteral("With --alarm: write the raises and clears to FILE as CSV "
                       "(time,address,rule,state,value,threshold), a regular file; "
                       "--append adds to an existing one."),
        QStringLiteral("FILE"));
    const QCommandLineOption onAlarm(
        QStringLiteral("on-alarm"),
        QStringLiteral("With --alarm: run CMD (no shell; split as a command line) on every "
                       "raise and clear, with TH_ADDRESS, TH_RULE, TH_STATE (raised or "
                       "cleared), TH_VALUE, TH_THRESHOLD and TH_TIME set. One run per rule at "
                       "a time; an event meanwhile waits, only the latest per address, and "
                       "runs after. A run is killed after 30 s; its exit status goes to "
                       "standard error."),
        QStringLiteral("CMD"));
    parser.addOptions({alarm, events, onAlarm});
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        QStringLiteral("Serve /metrics for Prometheus (OpenMetrics when the scraper asks for it) "
                       "on PORT or :PORT at 127.0.0.1, or on HOST:PORT, e.g. 0.0.0.0:9561 or "
                       "[::1]:9561: each quantity while fresh (at most two cycles old), "
                       "th5061e_up, transactions by status, response times and alarms, labelled "
                       "by address and port."),
        QStringLiteral("[HOST:]PORT"));
    parser.addOption(metrics);

    // Lets a failed check be a single return statement. It returns a copy of result, so the
    // message and outcome go out together.
    const auto fail = [&result](const QString &message) {
        result.outcome = ParsedLogOptions::Outcome::Error;
        result.text = message;
        return result;
    };

    // parse() reports an unknown option or a missing value through its result, where process()
    // would print the text and end the program; the caller keeps control of the output and exit
    // code.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Before the checks of the values, so --help works without --port and beside a bad value.
    // Given together with --version, help wins.
    if (parser.isSet(help)) {
        result.outcome = ParsedLogOptions::Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = ParsedLogOptions::Outcome::ShowVersion;
        result.text = loggerProgram() + QLatin1Char(' ') + loggerVersion() + QLatin1Char('\n');
        return result;
    }
    // Left-over words are refused rather than ignored, because they are often a slip in an option:
    // "-a 1, 2" reaches the program as the address list "1," and a loose 2, which stops here.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1; everything is given as an option, "
                                   "see --help")
                        .arg(quoted(parser.positionalArguments().constFirst())));

    LogOptions &o = result.options;
    QString error;

    // Has to come before the port, as COMn is looked up in this folder. A folder the user named
    // must exist; the default is taken as the caller passed it.
    o.settingsDir = parser.isSet(settings) ? parser.value(settings) : defaultSettingsDir;
    if (parser.isSet(settings) && !QFileInfo(o.settingsDir).isDir())
        return fail(QStringLiteral("--settings: %1 is not a folder").arg(quoted(o.settingsDir)));

    if (!parser.isSet(port))
        return fail(QStringLiteral("--port is needed: a device path such as /dev/ttyUSB0, or "
                                   "COMn"));
    o.port = parser.value(port);
    if (o.port.isEmpty())
        return fail(QStringLiteral("--port: the name is empty; allowed: a device path or COMn"));
    // Asked first because resolvePort() would not know such a name: outside Windows its slashes
    // would make it a relative file path. The device becomes the URL written back from the parsed
    // endpoint, while o.port keeps what the user typed.
    if (TcpDevice::isTcpName(o.port)) {
        const std::optional<TcpEndpoint> endpoint = TcpDevice::parseName(o.port, &error);
        if (!endpoint)
            return fail(QStringLiteral("--port: ") + error);
        o.device = endpoint->url();
    } else {
        // Fills missingLink as well as the device; fallbackNotice() turns both into its message
        // later.
        const std::optional<QString> device =
            resolvePort(o.port, o.settingsDir, &o.missingLink, &error);
        if (!device)
            return fail(error);
        o.device = *device;
    }

    const QString baudText = parser.value(baud);
    bool baudOk = false;
    // Text that is no number gives 0 with baudOk false. The rates come from instrumentBaudRates(),
    // but the message and the help text list them in words, so a new rate has to be added in all
    // of these places.
    o.baudRate = baudText.toInt(&baudOk);
    if (!baudOk || !modbus::instrumentBaudRates().contains(o.baudRate))
        return fail(QStringLiteral("--baud: %1 is not allowed; allowed: 4800, 9600, 14400 or "
                                   "19200")
                        .arg(quoted(baudText)));

    // Reads one option through wholeNumber() under its long name. It leaves the message in error,
    // so the caller has to return fail(error) before another check writes there.
    const auto number = [&](const QCommandLineOption &option, qint64 lo, qint64 hi,
                            const QString &unit) {
        return wholeNumber(QStringLiteral("--") + option.names().constLast(), parser.value(option),
                           lo, hi, unit, &error);
    };
    const std::optional<std::vector<quint8>> addressList =
        parseAddressList(parser.value(address), &error);
    if (!addressList)
        return fail(QStringLiteral("--address: ") + error);
    o.addresses = *addressList;
    // The first address of the list, also when there is just one. front() needs an entry, so
    // parseAddressList() must never succeed with an empty list.
    o.address = o.addresses.front();
    const std::optional<qint64> intervalValue =
        number(interval, MinIntervalMs, MaxIntervalMs, QStringLiteral("ms"));
    if (!intervalValue)
        return fail(error);
    // The cast cannot lose anything: the range check has already kept the value to 60000 at most.
    o.intervalMs = int(*intervalValue);
    // Without --count the field keeps the value LogOptions starts with. The lower limit of 1 also
    // makes the cast to unsigned sound, and it refuses --count 0 instead of leaving open whether
    // that means none or no limit.
    if (parser.isSet(count)) {
        const std::optional<qint64> value = number(count, 1, MaxCount, QString());
        if (!value)
            return fail(error);
        o.count = quint64(*value);
    }
    if (parser.isSet(duration)) {
        const std::optional<qint64> value =
            number(duration, 1, MaxDurationS, QStringLiteral("seconds"));
        if (!value)
            return fail(error);
        o.durationS = *value;
    }
    const std::optional<qint64> allowanceValue =
        number(allowance, 0, MaxAllowanceMs, QStringLiteral("ms"));
    if (!allowanceValue)
        return fail(error);
    o.allowanceMs = int(*allowanceValue);

    const std::optional<QString> temp =
        offsetText(QStringLiteral("--temp-offset"), parser.value(tempOffset), &error);
    if (!temp)
        return fail(error);
    o.temperatureOffset = *temp;
    const std::optional<QString> hum =
        offsetText(QStringLiteral("--hum-offset"), parser.value(humOffset), &error);
    if (!hum)
        return fail(error);
    o.humidityOffset = *hum;

    if (parser.isSet(output)) {
        o.output = parser.value(output);
        // Tested before "-" is turned into an empty name below, so an empty argument, such as an
        // unset shell variable in quotes, is an error and does not quietly send the record to
        // standard output.
        if (o.output.isEmpty())
            return fail(QStringLiteral("--output: the file name is empty"));
        if (QFileInfo(o.output).isDir())
            return fail(QStringLiteral("--output: %1 is a folder; allowed: a file name")
                            .arg(quoted(o.output)));
        // "-" is standard output, as with most tools.
        if (o.output == QLatin1String("-"))
            o.output.clear();
    }
    o.append = parser.isSet(append);
    // An empty name means standard output from here on, so "-o - --append" is refused like
    // --append alone. The same goes for --rotate.
    if (o.append && o.output.isEmpty())
        return fail(QStringLiteral("--append needs --output FILE"));
    if (parser.isSet(rotate)) {
        // Compared exactly, capitals included: Hour is refused. The value is judged before the
        // need for --output, so a wrong word is reported first.
        const QString mode = parser.value(rotate);
        if (mode == QLatin1String("hour"))
            o.rotation = Rotation::Hour;
        else if (mode == QLatin1String("day"))
            o.rotation = Rotation::Day;
        else
            return fail(QStringLiteral("--rotate: %1 is not allowed; allowed: hour or day")
                            .arg(quoted(mode)));
        if (o.output.isEmpty())
            return fail(QStringLiteral("--rotate needs --output FILE"));
    }
    o.reconnect = !parser.isSet(noReconnect);

    o.scan = parser.isSet(scan);
    o.allAddresses = parser.isSet(allAddresses);
    if (o.allAddresses && !o.scan)
        return fail(QStringLiteral("--all-addresses needs --scan"));
    // The options that make sense for a record alone are refused, not ignored. isSet() is false
    // for the defaults of --address and --interval, so a plain --scan passes. --mqtt, --influx,
    // --alarm and --metrics make the same check themselves further down.
    if (o.scan) {
        for (const QCommandLineOption *logging :
             {&address, &interval, &count, &duration, &output, &append, &rotate, &noReconnect}) {
            if (parser.isSet(*logging))
                return fail(QStringLiteral("--%1 is for logging; --scan takes --port, --baud, "
                                           "--settings, --allowance and --all-addresses")
                                .arg(logging->names().constLast()));
        }
        // A value the user typed is kept, even one equal to the default: --scan --allowance 100
        // waits 100 ms, --scan alone 50 ms.
        if (!parser.isSet(allowance))
            o.allowanceMs = ScanAllowanceMs;
    }

    if (parser.isSet(mqtt)) {
        if (o.scan)
            return fail(QStringLiteral("--mqtt is for logging, not for --scan"));
        // Gathers what was given, files and environment included, without choosing between them:
        // which password counts and what does not fit together is for parseMqttSettings() to say.
        // value() gives an empty string for a file option that was not used.
        MqttSettingsInput input;
        input.url = parser.value(mqtt);
        input.caFile = parser.value(mqttCa);
        input.passwordFile = parser.value(mqttPasswordFile);
        // Asks whether the variable is set, not whether it has text, so a variable set to nothing
        // is passed on as an empty password and can be told from one that is not there.
        if (qEnvironmentVariableIsSet("TH5061E_MQTT_PASSWORD"))
            input.environmentPassword = qEnvironmentVariable("TH5061E_MQTT_PASSWORD");
        input.haDiscovery = parser.isSet(haDiscovery);
        // Passed on only when given, so that otherwise the input keeps its own initial prefix; an
        // empty value typed by the user still reaches parseMqttSettings() to be judged.
        if (parser.isSet(haPrefix))
            input.discoveryPrefix = parser.value(haPrefix);
        const ParsedMqttSettings parsedMqtt = parseMqttSettings(input);
        if (!parsedMqtt.settings)
            return fail(parsedMqtt.error);
        o.mqtt = parsedMqtt.settings;
        // Warnings do not stop the run. They are collected in the options, those for InfluxDB
        // after these, for the caller to show.
        o.warnings << parsedMqtt.warnings;
    } else if (const QString needsMqtt =
                   firstGiven(parser, {&mqttCa, &mqttPasswordFile, &haDiscovery, &haPrefix});
               !needsMqtt.isEmpty()) {
        // An option that would have no effect without --mqtt is an error, so that a forgotten URL
        // does not pass unnoticed. With several given, the first in the list above is named.
        return fail(QStringLiteral("--%1 needs --mqtt URL").arg(needsMqtt));
    }

    if (parser.isSet(influx)) {
        if (o.scan)
            return fail(QStringLiteral("--influx is for logging, not for --scan"));
        // Built the same way as the MQTT input: the token file and the environment's token are
        // both handed over, and parseInfluxSettings() decides.
        InfluxSettingsInput input;
        input.url = parser.value(influx);
        input.tokenFile = parser.value(influxTokenFile);
        if (qEnvironmentVariableIsSet("TH5061E_INFLUX_TOKEN"))
            input.environmentToken = qEnvironmentVariable("TH5061E_INFLUX_TOKEN");
        input.caFile = parser.value(influxCa);
        const ParsedInfluxSettings parsedInflux = parseInfluxSettings(input);
        if (!parsedInflux.settings)
            return fail(parsedInflux.error);
        o.influx = parsedInflux.settings;
        o.warnings << parsedInflux.warnings;
    } else if (const QString needsInflux = firstGiven(parser, {&influxTokenFile, &influxCa});
               !needsInflux.isEmpty()) {
        return fail(QStringLiteral("--%1 needs --influx URL").arg(needsInflux));
    }

    // Keeps the list of rules empty during a scan, so --events and --on-alarm, which need a rule,
    // cannot be used with --scan either.
    if (parser.isSet(alarm) && o.scan)
        return fail(QStringLiteral("--alarm is for logging, not for --scan"));
    // --alarm may be repeated; values() returns the rules in the order typed, and none when it was
    // not given. The message quotes the rule that failed, since the option's name alone would not
    // tell which one it was.
    for (const QString &text : parser.values(alarm)) {
        const std::optional<AlarmRule> rule = alarmrule::parse(text, alarmQuantityKeys(), &error);
        if (!rule)
            return fail(QStringLiteral("--alarm: %1: %2").arg(quoted(text), error));
        o.alarms.push_back(*rule);
    }
    // Needs the whole list, so it runs after the loop. The name is what tells rules apart later:
    // by the help text it ends the MQTT topic PREFIX/<address>/alarm/<rule>, which two rules of
    // one name would share.
    const QString twice = alarmrule::duplicateName(o.alarms);
    if (!twice.isEmpty())
        return fail(QStringLiteral("--alarm: ") + twice);
    if (parser.isSet(events)) {
        if (o.alarms.empty())
            return fail(QStringLiteral("--events needs --alarm RULE"));
        o.eventsFile = parser.value(events);
        if (o.eventsFile.isEmpty())
            return fail(QStringLiteral("--events: the file name is empty"));
        if (QFileInfo(o.eventsFile).isDir())
            return fail(QStringLiteral("--events: %1 is a folder; allowed: a file name")
                            .arg(quoted(o.eventsFile)));
        // Compared as absolute paths, so log.csv and its full path count as the same file; two
        // writers on it would mix events into the record. With the record on standard output there
        // is no file to compare.
        if (!o.output.isEmpty() &&
            QFileInfo(o.eventsFile).absoluteFilePath() == QFileInfo(o.output).absoluteFilePath())
            return fail(QStringLiteral("--events: %1 is the record; allowed: another file")
                            .arg(quoted(o.eventsFile)));
    }
    if (parser.isSet(onAlarm)) {
        if (o.alarms.empty())
            return fail(QStringLiteral("--on-alarm needs --alarm RULE"));
        // Splits at spaces and keeps double-quoted parts whole: notify-send "High humidity" gives
        // two entries. No shell is involved, so a pipe or $NAME is an ordinary argument. The test
        // for empty comes after the split because a command of blanks alone also leaves no entry.
        o.onAlarm = QProcess::splitCommand(parser.value(onAlarm));
        if (o.onAlarm.isEmpty())
            return fail(QStringLiteral("--on-alarm: the command is empty; allowed: a program "
                                       "and its arguments, e.g. \"notify-send Alarm\""));
    }

    if (parser.isSet(metrics)) {
        if (o.scan)
            return fail(QStringLiteral("--metrics is for logging, not for --scan"));
        // Assigned before the test: on failure o.metrics is empty and error holds the reason.
        o.metrics = metricsendpoint::parse(parser.value(metrics), &error);
        if (!o.metrics)
            return fail(QStringLiteral("--metrics: ") + error);
    }
    // A systemd service's StateDirectory= (its first folder) is where a
    // service keeps such state; elsewhere the settings folder.
    o.spoolRoot = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    // Covers a variable that is not set as well as one that is empty, since both read as an empty
    // string.
    if (o.spoolRoot.isEmpty())
        o.spoolRoot = o.settingsDir;
    // Comes last, so a folder given by the user wins over the service's and the settings folder.
    if (parser.isSet(spool)) {
        o.spoolRoot = parser.value(spool);
        if (o.spoolRoot.isEmpty())
            return fail(QStringLiteral("--spool: the folder name is empty"));
        // A folder that does not exist yet is accepted, as the message says it is made when
        // missing; what is refused is an existing file or device of that name.
        if (QFileInfo::exists(o.spoolRoot) && !QFileInfo(o.spoolRoot).isDir())
            return fail(QStringLiteral("--spool: %1 is not a folder; allowed: a folder, made "
                                       "when missing")
                            .arg(quoted(o.spoolRoot)));
    }
    // Without the option the limit LogOptions starts with stays in force; the 64M in the help text
    // has to match it.
    if (parser.isSet(spoolMax)) {
        const std::optional<qint64> bytes = spoolsize::parse(parser.value(spoolMax), &error);
        if (!bytes)
            return fail(QStringLiteral("--spool-max: ") + error);
        o.spoolMaxBytes = *bytes;
    }
    // Can be checked only after --mqtt and --influx have been read, because hasNetworkOutput()
    // looks at the parsed settings. A spool folder chosen by default does not count here, only the
    // two options themselves.
    const QString needsNetwork = firstGiven(parser, {&spool, &spoolMax});
    if (!needsNetwork.isEmpty() && !hasNetworkOutput(o))
        return fail(QStringLiteral("--%1 needs --mqtt URL or --influx URL").arg(needsNetwork));

    // Set nowhere else, so a caller that sees Run knows that the checks above have passed.
    result.outcome = ParsedLogOptions::Outcome::Run;
    return result;
}

// True when at least one output that uses the spool is set up. The two settings are filled only
// after their URL and files have been accepted, so during parsing this gives a final answer only
// once both blocks are done.
bool hasNetworkOutput(const LogOptions &options)
{
    return options.mqtt.has_value() || options.influx.has_value();
}
