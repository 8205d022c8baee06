#include "logger/logoptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestLogOptions : public QObject
{
    Q_OBJECT

private slots:
    void rejected_data();
    void rejected();
    void accepted();
    void linesAndBrokers();
    void metricsEndpoint_data();
    void metricsEndpoint();
    void portResolution_data();
    void portResolution();
    void helpAndVersion();
};

namespace {

ParsedLogOptions parse(const QStringList &arguments, const QString &settingsDir = QDir::tempPath())
{
    return parseLogOptions(QStringList{QStringLiteral("th5061e-log")} + arguments, settingsDir);
}

} // namespace

void TestLogOptions::rejected_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Every fragment must be in the message: the option, the value, what is allowed.
    QTest::addColumn<QStringList>("fragments");

    const QString p = QStringLiteral("-p");
    const QString dev = QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("no port") << QStringList{} << QStringList{"--port", "COMn"};
    QTest::newRow("empty port") << QStringList{p, ""} << QStringList{"--port", "empty"};
    QTest::newRow("COM0") << QStringList{p, "COM0"} << QStringList{"--port", "COM0", "COM1 to"};
    QTest::newRow("COM huge") << QStringList{p, "COM99999999999"}
                              << QStringList{"--port", "COM99999999999"};
    QTest::newRow("baud 1200") << QStringList{p, dev, "-b", "1200"}
                               << QStringList{"--baud", "1200", "4800, 9600, 14400 or 19200"};
    QTest::newRow("baud text") << QStringList{p, dev, "--baud", "fast"}
                               << QStringList{"--baud", "fast", "19200"};
    QTest::newRow("address 0") << QStringList{p, dev, "-a", "0"}
                               << QStringList{"--address", "0", "1 to 247"};
    QTest::newRow("address 248") << QStringList{p, dev, "--address", "248"}
                                 << QStringList{"--address", "248", "1 to 247"};
    QTest::newRow("address hex") << QStringList{p, dev, "-a", "0x10"}
                                 << QStringList{"--address", "0x10", "whole number"};
    QTest::newRow("interval 49") << QStringList{p, dev, "-i", "49"}
                                 << QStringList{"--interval", "49", "50 to 60000 ms"};
    QTest::newRow("interval 60001")
        << QStringList{p, dev, "-i", "60001"} << QStringList{"--interval", "60001", "50 to 60000"};
    QTest::newRow("interval fraction")
        << QStringList{p, dev, "-i", "100.5"} << QStringList{"--interval", "100.5", "whole number"};
    QTest::newRow("interval negative")
        << QStringList{p, dev, "-i", "-100"} << QStringList{"--interval", "-100", "50 to 60000"};
    QTest::newRow("count 0") << QStringList{p, dev, "-n", "0"}
                             << QStringList{"--count", "0", "1 to"};
    QTest::newRow("count overflow") << QStringList{p, dev, "-n", "99999999999999999999999"}
                                    << QStringList{"--count", "99999999999999999999999"};
    QTest::newRow("duration 0") << QStringList{p, dev, "-d", "0"}
                                << QStringList{"--duration", "0", "seconds"};
    QTest::newRow("duration empty")
        << QStringList{p, dev, "-d", ""} << QStringList{"--duration", "\"\"", "whole number"};
    QTest::newRow("allowance negative") << QStringList{p, dev, "--allowance", "-1"}
                                        << QStringList{"--allowance", "-1", "0 to 60000 ms"};
    QTest::newRow("temp offset text") << QStringList{p, dev, "--temp-offset", "warm"}
                                      << QStringList{"--temp-offset", "warm", "decimal number"};
    QTest::newRow("hum offset comma")
        << QStringList{p, dev, "--hum-offset", "1,5"} << QStringList{"--hum-offset", "1,5"};
    QTest::newRow("offset infinite")
        << QStringList{p, dev, "--temp-offset", "1e999"} << QStringList{"--temp-offset", "1e999"};
    QTest::newRow("rotate week") << QStringList{p, dev, "-o", "r.csv", "--rotate", "week"}
                                 << QStringList{"--rotate", "week", "hour or day"};
    QTest::newRow("rotate to stdout")
        << QStringList{p, dev, "--rotate", "day"} << QStringList{"--rotate", "--output"};
    QTest::newRow("append to stdout")
        << QStringList{p, dev, "--append"} << QStringList{"--append", "--output"};
    QTest::newRow("output folder") << QStringList{p, dev, "-o", QDir::tempPath()}
                                   << QStringList{"--output", QDir::tempPath(), "folder"};
    QTest::newRow("settings missing") << QStringList{p, "COM1", "--settings", "/no/such/dir"}
                                      << QStringList{"--settings", "/no/such/dir"};
    QTest::newRow("unknown option") << QStringList{p, dev, "--colour"} << QStringList{"colour"};
    QTest::newRow("missing value") << QStringList{p, dev, "-i"} << QStringList{"i"};
    QTest::newRow("stray argument") << QStringList{p, dev, "extra"} << QStringList{"\"extra\""};
    QTest::newRow("address twice")
        << QStringList{p, dev, "-a", "1-3,2"} << QStringList{"--address", "2 is given twice"};
    QTest::newRow("address range backwards")
        << QStringList{p, dev, "-a", "7-1"} << QStringList{"--address", "\"7-1\"", "1-35"};
    QTest::newRow("tcp without port") << QStringList{p, "tcp://10.0.0.5"}
                                      << QStringList{"--port", "names no port", "tcp://HOST:PORT"};
    QTest::newRow("mqtt scheme") << QStringList{p, dev, "--mqtt", "http://h/x"}
                                 << QStringList{"--mqtt", "\"http://h/x\"", "mqtt://"};
    QTest::newRow("mqtt password hidden") << QStringList{p, dev, "--mqtt", "mqtt://u:hunter2@h:0/x"}
                                          << QStringList{"--mqtt", "mqtt://u:***@h:0/x"};
    QTest::newRow("discovery without mqtt")
        << QStringList{p, dev, "--ha-discovery"} << QStringList{"--ha-discovery needs --mqtt"};
    QTest::newRow("discovery prefix without mqtt")
        << QStringList{p, dev, "--ha-prefix", "ha"} << QStringList{"--ha-prefix needs --mqtt"};
    QTest::newRow("password file without mqtt") << QStringList{p, dev, "--mqtt-password-file", "pw"}
                                                << QStringList{"--mqtt-password-file needs --mqtt"};
    QTest::newRow("alarm quantity unknown")
        << QStringList{p, dev, "--alarm", "temp>30"}
        << QStringList{"--alarm", "\"temp>30\"", "\"temp\"", "temperature_c, humidity_rh"};
    QTest::newRow("alarm delay without unit")
        << QStringList{p, dev, "--alarm", "temperature_c>30:on=60"}
        << QStringList{"--alarm", "on", "\"60\"", "ms, s, min or h"};
    QTest::newRow("alarm threshold not a number")
        << QStringList{p, dev, "--alarm", "humidity_rh<dry"} << QStringList{"--alarm", "dry"};
    QTest::newRow("alarm names twice")
        << QStringList{p, dev, "--alarm", "stale=5s", "--alarm", "stale=10s"}
        << QStringList{"--alarm", "stale", "name="};
    QTest::newRow("alarm with scan")
        << QStringList{p, dev, "--scan", "--alarm", "stale=5s"} << QStringList{"--alarm", "--scan"};
    QTest::newRow("events without alarm")
        << QStringList{p, dev, "--events", "e.csv"} << QStringList{"--events needs --alarm"};
    QTest::newRow("events is the record")
        << QStringList{p, dev, "--alarm", "stale=5s", "-o", "/tmp/r.csv", "--events", "/tmp/r.csv"}
        << QStringList{"--events", "\"/tmp/r.csv\"", "the record"};
    QTest::newRow("spool without a network output")
        << QStringList{p, dev, "--spool", "/tmp"} << QStringList{"--spool needs --mqtt"};
    QTest::newRow("spool-max without a network output")
        << QStringList{p, dev, "--spool-max", "1G"} << QStringList{"--spool-max needs --mqtt"};
    QTest::newRow("spool is a file")
        << QStringList{p, dev, "--mqtt", "mqtt://h/x", "--spool", "/dev/null"}
        << QStringList{"--spool", "\"/dev/null\"", "not a folder"};
    QTest::newRow("spool-max no size")
        << QStringList{p, dev, "--mqtt", "mqtt://h/x", "--spool-max", "64X"}
        << QStringList{"--spool-max", "\"64X\"", "1M to 1024G"};
    QTest::newRow("spool-max too small")
        << QStringList{p, dev, "--mqtt", "mqtt://h/x", "--spool-max", "100K"}
        << QStringList{"--spool-max", "100K", "out of range", "1M to 1024G"};
    QTest::newRow("influx not a form")
        << QStringList{p, dev, "--influx", "http://h:8086/write"}
        << QStringList{"--influx", "\"http://h:8086/write\"", "?db=NAME", "org=ORG&bucket="};
    QTest::newRow("influx token file without influx")
        << QStringList{p, dev, "--influx-token-file", "t"}
        << QStringList{"--influx-token-file needs --influx"};
    QTest::newRow("influx ca without influx") << QStringList{p, dev, "--influx-ca", "ca.pem"}
                                              << QStringList{"--influx-ca needs --influx"};
    QTest::newRow("influx with scan")
        << QStringList{p, dev, "--scan", "--influx", "http://h:8086/?db=x"}
        << QStringList{"--influx", "--scan"};
    QTest::newRow("on-alarm without alarm")
        << QStringList{p, dev, "--on-alarm", "true"} << QStringList{"--on-alarm needs --alarm"};
    QTest::newRow("on-alarm empty") << QStringList{p, dev, "--alarm", "stale=5s", "--on-alarm", " "}
                                    << QStringList{"--on-alarm", "empty", "a program"};
    const QString allowed = QStringLiteral("PORT 1 to 65535");
    QTest::newRow("metrics port 0") << QStringList{p, dev, "--metrics", "0"}
                                    << QStringList{"--metrics", "\"0\"", "out of range", allowed};
    QTest::newRow("metrics port too big")
        << QStringList{p, dev, "--metrics", "127.0.0.1:65536"}
        << QStringList{"--metrics", "\"127.0.0.1:65536\"", "out of range", allowed};
    QTest::newRow("metrics empty") << QStringList{p, dev, "--metrics", ""}
                                   << QStringList{"--metrics", "\"\"", "[HOST:]PORT", allowed};
    QTest::newRow("metrics no port") << QStringList{p, dev, "--metrics", "0.0.0.0"}
                                     << QStringList{"--metrics", "\"0.0.0.0\"", "[HOST:]PORT"};
    QTest::newRow("metrics port name") << QStringList{p, dev, "--metrics", ":http"}
                                       << QStringList{"--metrics", "\":http\"", allowed};
    QTest::newRow("metrics host name")
        << QStringList{p, dev, "--metrics", "example.com:9561"}
        << QStringList{"--metrics", "\"example.com:9561\"", "IP address", "0.0.0.0"};
    QTest::newRow("metrics short ipv4") << QStringList{p, dev, "--metrics", "10.1:9561"}
                                        << QStringList{"--metrics", "\"10.1:9561\"", "IP address"};
    QTest::newRow("metrics ipv6 bare") << QStringList{p, dev, "--metrics", "::1:9561"}
                                       << QStringList{"--metrics", "\"::1:9561\"", "[::1]"};
    QTest::newRow("metrics ipv4 in brackets")
        << QStringList{p, dev, "--metrics", "[127.0.0.1]:9561"}
        << QStringList{"--metrics", "\"[127.0.0.1]:9561\"", "not IPv6"};
    QTest::newRow("metrics with scan")
        << QStringList{p, dev, "--scan", "--metrics", "9561"} << QStringList{"--metrics", "--scan"};
}

void TestLogOptions::rejected()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, fragments);
    const ParsedLogOptions parsed = parse(arguments);
    QCOMPARE(parsed.outcome, ParsedLogOptions::Outcome::Error);
    for (const QString &fragment : fragments)
        QVERIFY2(parsed.text.contains(fragment),
                 qPrintable(QStringLiteral("\"%1\" not in: %2").arg(fragment, parsed.text)));
    QVERIFY(!parsed.text.contains(QLatin1String("hunter2")));
}

void TestLogOptions::accepted()
{
    const ParsedLogOptions alarms =
        parse({"-p", "/dev/ttyUSB0", "--alarm", "temperature_c>30:hyst=0.5:on=60s", "--alarm",
               "stale=30s", "--events", "e.csv", "--on-alarm", "\"/opt/my hook\" --to ops"});
    QCOMPARE(alarms.outcome, ParsedLogOptions::Outcome::Run);
    QCOMPARE(alarms.options.alarms.size(), std::size_t(2));
    QCOMPARE(alarms.options.alarms[0].name(), QStringLiteral("temperature_c_high"));
    QCOMPARE(alarms.options.alarms[0].onDelayUs, qint64(60000000));
    QCOMPARE(alarms.options.alarms[1].name(), QStringLiteral("stale"));
    QCOMPARE(alarms.options.eventsFile, QStringLiteral("e.csv"));
    QCOMPARE(alarms.options.onAlarm, (QStringList{"/opt/my hook", "--to", "ops"}));

    const ParsedLogOptions defaults = parse({QStringLiteral("-p"), QStringLiteral("/dev/ttyUSB0")});
    QCOMPARE(defaults.outcome, ParsedLogOptions::Outcome::Run);
    const LogOptions &d = defaults.options;
    QCOMPARE(d.device, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(d.baudRate, 9600);
    QCOMPARE(d.address, 1);
    QCOMPARE(d.intervalMs, 1000);
    QCOMPARE(d.allowanceMs, 100);
    QVERIFY(!d.count && !d.durationS);
    QCOMPARE(d.temperatureOffset, QStringLiteral("0"));
    QCOMPARE(d.humidityOffset, QStringLiteral("0"));
    QVERIFY(d.output.isEmpty());
    QCOMPARE(d.rotation, Rotation::None);
    QVERIFY(d.reconnect && !d.append);
    QVERIFY(!d.metrics);

    const ParsedLogOptions all = parse({"--port",        "/dev/ttyUSB1",
                                        "--baud",        "19200",
                                        "--address",     "247",
                                        "--interval",    "50",
                                        "--count",       "7",
                                        "--duration",    "3600",
                                        "--allowance",   "0",
                                        "--temp-offset", "-0.5",
                                        "--hum-offset",  " 2 ",
                                        "--output",      "rec.csv",
                                        "--append",      "--rotate",
                                        "hour",          "--no-reconnect"});
    QCOMPARE(all.outcome, ParsedLogOptions::Outcome::Run);
    const LogOptions &o = all.options;
    QCOMPARE(o.baudRate, 19200);
    QCOMPARE(o.address, 247);
    QCOMPARE(o.intervalMs, 50);
    QCOMPARE(o.count, std::optional<quint64>(7));
    QCOMPARE(o.durationS, std::optional<qint64>(3600));
    QCOMPARE(o.allowanceMs, 0);
    // Offsets go on as typed, for the decoder to read as the window reads them.
    QCOMPARE(o.temperatureOffset, QStringLiteral("-0.5"));
    QCOMPARE(o.humidityOffset, QStringLiteral(" 2 "));
    QCOMPARE(o.output, QStringLiteral("rec.csv"));
    QVERIFY(o.append && !o.reconnect);
    QCOMPARE(o.rotation, Rotation::Hour);
}

void TestLogOptions::linesAndBrokers()
{
    const ParsedLogOptions single = parse({"-p", "/dev/ttyUSB0", "-a", "7"});
    QCOMPARE(single.options.addresses, std::vector<quint8>{7});
    QVERIFY(!single.options.mqtt);

    qputenv("TH5061E_MQTT_PASSWORD", "from-env");
    const ParsedLogOptions parsed = parse({"-p", "tcp://192.168.1.20:4001", "-a", "9,1-3", "--mqtt",
                                           "mqtts://th@broker.local/lab", "--ha-discovery"});
    qunsetenv("TH5061E_MQTT_PASSWORD");
    QCOMPARE(parsed.outcome, ParsedLogOptions::Outcome::Run);
    const LogOptions &o = parsed.options;
    // A gateway's address is its own device; no settings folder is asked.
    QCOMPARE(o.port, QStringLiteral("tcp://192.168.1.20:4001"));
    QCOMPARE(o.device, QStringLiteral("tcp://192.168.1.20:4001"));
    QCOMPARE(o.addresses, (std::vector<quint8>{9, 1, 2, 3}));
    QCOMPARE(o.address, 9);
    QVERIFY(o.mqtt);
    QCOMPARE(o.mqtt->password, QStringLiteral("from-env"));
    QCOMPARE(o.mqtt->displayUrl(), QStringLiteral("mqtts://th:***@broker.local:8883/lab"));
    QVERIFY(o.mqtt->haDiscovery);
    QCOMPARE(o.mqtt->discoveryPrefix, QStringLiteral("homeassistant"));
    QVERIFY(o.warnings.isEmpty());

    const ParsedLogOptions ownPrefix = parse(
        {"-p", "/dev/ttyUSB0", "--mqtt", "mqtt://h/x", "--ha-discovery", "--ha-prefix", "site/ha"});
    QCOMPARE(ownPrefix.outcome, ParsedLogOptions::Outcome::Run);
    QCOMPARE(ownPrefix.options.mqtt->discoveryPrefix, QStringLiteral("site/ha"));
    // The spool lies in the settings folder unless told, 64 MiB an output.
    QCOMPARE(ownPrefix.options.spoolRoot, QDir::tempPath());
    QCOMPARE(ownPrefix.options.spoolMaxBytes, qint64(64) << 20);

    const ParsedLogOptions spooled = parse({"-p", "/dev/ttyUSB0", "--mqtt", "mqtt://h/x", "--spool",
                                            "/var/lib/th5061e", "--spool-max", "2G"});
    QCOMPARE(spooled.outcome, ParsedLogOptions::Outcome::Run);
    QCOMPARE(spooled.options.spoolRoot, QStringLiteral("/var/lib/th5061e"));
    QCOMPARE(spooled.options.spoolMaxBytes, qint64(2) << 30);

    // InfluxDB alone is a network output the spool serves.
    const ParsedLogOptions influx = parse(
        {"-p", "/dev/ttyUSB0", "--influx", "http://127.0.0.1:8086/?db=lab", "--spool", "/srv/s"});
    QCOMPARE(influx.outcome, ParsedLogOptions::Outcome::Run);
    QVERIFY(hasNetworkOutput(influx.options));
    QVERIFY(!influx.options.mqtt);
    QCOMPARE(influx.options.influx->writeUrl().toString(),
             QStringLiteral("http://127.0.0.1:8086/write?db=lab&precision=ms"));
    QCOMPARE(influx.options.spoolRoot, QStringLiteral("/srv/s"));
    // A systemd service's StateDirectory (the first of them) instead of the
    // settings folder; --spool still wins.
    qputenv("STATE_DIRECTORY", "/var/lib/th5061e-log/a:/var/lib/th5061e");
    const ParsedLogOptions service = parse({"-p", "/dev/ttyUSB0", "--mqtt", "mqtt://h/x"});
    const ParsedLogOptions serviceTold =
        parse({"-p", "/dev/ttyUSB0", "--mqtt", "mqtt://h/x", "--spool", "/srv/spool"});
    qunsetenv("STATE_DIRECTORY");
    QCOMPARE(service.options.spoolRoot, QStringLiteral("/var/lib/th5061e-log/a"));
    QCOMPARE(serviceTold.options.spoolRoot, QStringLiteral("/srv/spool"));

    const ParsedLogOptions inUrl = parse({"-p", "/dev/ttyUSB0", "--mqtt", "mqtt://th:pw@h/x"});
    QCOMPARE(inUrl.outcome, ParsedLogOptions::Outcome::Run);
    QCOMPARE(inUrl.options.warnings.size(), 1);
    QVERIFY(inUrl.options.warnings.constFirst().contains(QLatin1String("process list")));
}

void TestLogOptions::metricsEndpoint_data()
{
    QTest::addColumn<QString>("value");
    // Where it listens, as messages give it back.
    QTest::addColumn<QString>("endpoint");

    QTest::newRow("bare port, loopback") << "9561"
                                         << "127.0.0.1:9561";
    QTest::newRow("colon port, loopback") << ":9561"
                                          << "127.0.0.1:9561";
    QTest::newRow("localhost") << "localhost:9561"
                               << "127.0.0.1:9561";
    QTest::newRow("every ipv4 address") << "0.0.0.0:9561"
                                        << "0.0.0.0:9561";
    QTest::newRow("one ipv4 address") << "192.168.1.5:80"
                                      << "192.168.1.5:80";
    QTest::newRow("ipv6 loopback") << "[::1]:9561"
                                   << "[::1]:9561";
    QTest::newRow("every ipv6 address") << "[::]:65535"
                                        << "[::]:65535";
    QTest::newRow("lowest port") << "1"
                                 << "127.0.0.1:1";
}

void TestLogOptions::metricsEndpoint()
{
    QFETCH(QString, value);
    QFETCH(QString, endpoint);
    const ParsedLogOptions parsed = parse({"-p", "/dev/ttyUSB0", "--metrics", value});
    QVERIFY2(parsed.outcome == ParsedLogOptions::Outcome::Run, qPrintable(parsed.text));
    QVERIFY(parsed.options.metrics);
    QCOMPARE(parsed.options.metrics->text(), endpoint);
}

void TestLogOptions::portResolution_data()
{
    QTest::addColumn<QString>("port");
    // "LINK" stands for the settings folder's ports/COM3.
    QTest::addColumn<QString>("device");
    // What standard error says once the port is open; "DIR": the settings folder.
    QTest::addColumn<QString>("notice");
    QTest::newRow("COM3 linked") << "COM3"
                                 << "LINK" << QString();
    QTest::newRow("com3 lower case") << "com3"
                                     << "LINK" << QString();
    QTest::newRow("COM4 not linked") << "COM4"
                                     << "/dev/ttyS3"
                                     << "COM4 is /dev/ttyS3: there is no link DIR/ports/COM4";
    QTest::newRow("com12 not linked") << "com12"
                                      << "/dev/ttyS11"
                                      << "COM12 is /dev/ttyS11: there is no link DIR/ports/COM12";
    QTest::newRow("bare name") << "ttyUSB0"
                               << "/dev/ttyUSB0" << QString();
    QTest::newRow("absolute path") << "/dev/serial/by-id/x"
                                   << "/dev/serial/by-id/x" << QString();
    QTest::newRow("relative path") << "./ports/COM3"
                                   << "CWD/ports/COM3" << QString();
}

void TestLogOptions::portResolution()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ports")));
    const QString link = dir.filePath(QStringLiteral("ports/COM3"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    device.replace(QStringLiteral("LINK"), link);
    device.replace(QStringLiteral("CWD"), QDir::currentPath());
    notice.replace(QStringLiteral("DIR"), QDir(dir.path()).absolutePath());

    const ParsedLogOptions parsed =
        parse({QStringLiteral("-p"), port, QStringLiteral("--settings"), dir.path()});
    QCOMPARE(parsed.outcome, ParsedLogOptions::Outcome::Run);
    QCOMPARE(parsed.options.port, port);
    QCOMPARE(parsed.options.device, device);
    QCOMPARE(fallbackNotice(parsed.options), notice);

    // Without --settings, COMn looks in the default folder (the executable's).
    const ParsedLogOptions byDefault =
        parse({QStringLiteral("-p"), QStringLiteral("COM3")}, dir.path());
    QCOMPARE(byDefault.options.device, link);
}

void TestLogOptions::helpAndVersion()
{
    const ParsedLogOptions help = parse({QStringLiteral("--help")});
    QCOMPARE(help.outcome, ParsedLogOptions::Outcome::ShowHelp);
    for (const char *fragment : {"Exit codes", "--port", "--rotate", "--no-reconnect", "  3  "})
        QVERIFY2(help.text.contains(QLatin1String(fragment)), fragment);
    const ParsedLogOptions version = parse({QStringLiteral("--version")});
    QCOMPARE(version.outcome, ParsedLogOptions::Outcome::ShowVersion);
    QCOMPARE(version.text, QStringLiteral("th5061e-log %1\n").arg(QStringLiteral(TH5061E_VERSION)));
}

QTEST_GUILESS_MAIN(TestLogOptions)
#include "tst_logoptions.moc"
