/*
 * Runs the logger as a process against a simulated instrument and checks that alarm events come
 * out where they should: on standard error, in the events file, through the on-alarm command and
 * on MQTT. A test changes the simulated values or fault, then waits for the logger to report the
 * outcome before it takes the next step, so that no change is overtaken by a later one. The final
 * files and the closing summary are read after the logger has ended, since they are complete by
 * then. The tests share one temporary folder and keep apart by using different file names in it.
 */
#include "loggerprocess.h"
#include "mqttbroker.h"
#include "simprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Generous for a loaded two-core machine; the readings come every 100 ms.
constexpr int EventWaitMs = 10000;

// The port name is the same for any simulator; the folder given with --settings is what ties the
// logger to this one.
QStringList portArguments(const SimProcess &sim)
{
    return {QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("--settings"),
            sim.folder()};
}

// A file that can't be opened reads as empty, so a polling test may ask for it before the logger
// or a script has created it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The events file's rows without their time, after checking its form:
// the header row, CRLF lines, each row with six fields and an ISO 8601 time.
QList<QByteArrayList> eventRows(const QString &path, QByteArrayList *times = nullptr)
{
    // A file of the wrong form gives an empty list, which then fails the caller's comparison. The
    // times may already be partly filled in that case.
    const QByteArray bytes = readAll(path);
    QList<QByteArrayList> rows;
    // The closing CRLF shows that the last line is whole. It also makes the split below end in an
    // empty piece, which removeLast() drops: "a\r\nb\r\n" gives "a\r", "b\r" and "".
    if (!bytes.endsWith("\r\n"))
        return rows;
    QByteArrayList lines = bytes.split('\n');
    lines.removeLast();
    // The split was at '\n' alone, so the header still carries its '\r' here.
    if (lines.value(0) != "time,address,rule,state,value,threshold\r")
        return rows;
    // Milliseconds and a zone, either an offset or Z, are required; a local time without a zone
    // doesn't match.
    static const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)$)"));
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // One line with a bare LF rejects the whole file, not just that row.
        if (!line.endsWith('\r'))
            return {};
        line.chop(1);
        QByteArrayList fields = line.split(',');
        if (fields.size() != 6 || !iso.match(QString::fromLatin1(fields[0])).hasMatch())
            return {};
        // Appended together with the row below, so times[i] belongs to rows[i] when the whole file
        // passes.
        if (times)
            *times << fields[0];
        fields.removeFirst();
        rows << fields;
    }
    return rows;
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first; the slot ending in
// _data supplies the rows for the test of the same name.
class TestLoggerAlarms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valueAlarmsReachFileCommandAndSummary();
    void staleWhenTheInstrumentFallsSilent();
    void alarmTopicsAndBinarySensors();
    void eventWhileItsRuleRunsWaits();
    void eventsFileRefused_data();
    void eventsFileRefused();

private:
    // Removed with its contents when the test object goes. Two tests using the same file name here
    // would see each other's output.
    QTemporaryDir m_dir;
};

void TestLoggerAlarms::initTestCase()
{
    // A failure here keeps Qt Test from running the test functions, which would otherwise write to
    // a folder that isn't there.
    QVERIFY(m_dir.isValid());
}

void TestLoggerAlarms::valueAlarmsReachFileCommandAndSummary()
{
    SimProcess sim;
    // The starting values must trip neither rule: the expected events begin with the raise at
    // 31.2.
    QVERIFY2(sim.start({"--temp", "2000", "--hum", "5000"}), qPrintable(sim.lastError()));
    const QString events = m_dir.filePath(QStringLiteral("values-events.csv"));
    const QString record = m_dir.filePath(QStringLiteral("values-record.csv"));
    const QString calls = m_dir.filePath(QStringLiteral("calls.txt"));
    // A path with a space: the command is split as a command line, no shell.
    const QString script = m_dir.filePath(QStringLiteral("on alarm.sh"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The variables are echoed in the column order of the events file, with the time moved to
        // the end. The comparison below rebuilds the same line from the file's rows.
        file.write("#!/bin/sh\n"
                   "echo \"$TH_ADDRESS $TH_RULE $TH_STATE $TH_VALUE $TH_THRESHOLD $TH_TIME\" "
                   ">> \"$1\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    Logger logger;
    // The quotes around %1 keep the script's path, which has a blank, as one argument. With
    // hyst=1.5 the temperature alarm raised above 30 clears below 30 - 1.5 = 28.5.
    QVERIFY(
        logger.start(portArguments(sim) +
                     QStringList{"-i", "100", "-o", record, "--alarm", "temperature_c>30:hyst=1.5",
                                 "--alarm", "humidity_rh<20", "--events", events, "--on-alarm",
                                 QStringLiteral("\"%1\" \"%2\"").arg(script, calls)}));
    QVERIFY(sim.commandTaken("values 31.2 45"));
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QLatin1String(
                                 " address 1: temperature_c_high raised at 31.2 (threshold 30)\n")),
                             EventWaitMs);
    // Within the hysteresis: no clear, however long it is read.
    QVERIFY(sim.commandTaken("values 29 45"));
    // Waits until 29 has really been read and recorded. Without this the next values could replace
    // it unread, and the hysteresis would not be tested.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(record).contains(",29.00,45.00,ok,"), EventWaitMs);
    // One change for two events: 28.4 is below 28.5 and clears the temperature alarm, while 15 is
    // below 20 and raises the humidity alarm.
    QVERIFY(sim.commandTaken("values 28.4 15"));
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QLatin1String(" address 1: humidity_rh_low raised at 15 ")),
        EventWaitMs);
    // The three runs must have written their lines before the logger is told to stop, or the
    // comparison with the file would depend on timing.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(calls).count('\n') == 3, EventWaitMs);
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    QByteArrayList times;
    const QList<QByteArrayList> rows = eventRows(events, &times);
    // No row for 29: an event on that reading would make a fourth or change the value of the
    // clear.
    const QList<QByteArrayList> expected{{"1", "temperature_c_high", "raised", "31.2", "30"},
                                         {"1", "temperature_c_high", "cleared", "28.4", "30"},
                                         {"1", "humidity_rh_low", "raised", "15", "20"}};
    QCOMPARE(rows, expected);

    // The command saw each event once, with the event's own time.
    QByteArrayList lines = readAll(calls).split('\n');
    // Drops the empty piece after the last newline.
    lines.removeAll(QByteArray());
    // Both sides are sorted because the runs for different rules need not finish in the order of
    // their events.
    std::sort(lines.begin(), lines.end());
    QByteArrayList wanted;
    for (int i = 0; i < rows.size(); ++i)
        wanted << rows[i].join(' ') + ' ' + times[i];
    std::sort(wanted.begin(), wanted.end());
    QCOMPARE(lines, wanted);

    const QString errors = logger.errors();
    // The durations depend on timing, so just their form is matched; the counts of raises are
    // exact.
    static const QRegularExpression summary(
        QStringLiteral(R"(\n  alarms at address 1: \d+\.\d s in alarm; temperature_c_high 1 )"
                       R"(raised, \d+\.\d s, humidity_rh_low 1 raised, \d+\.\d s\n)"));
    QVERIFY2(summary.match(errors).hasMatch(), qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("\n  on-alarm: 3 runs, 0 failed, 0 skipped\n")),
             qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("on alarm.sh exited with 0")), qPrintable(errors));
}

void TestLoggerAlarms::staleWhenTheInstrumentFallsSilent()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString events = m_dir.filePath(QStringLiteral("stale-events.csv"));
    Logger logger;
    // A command that prints and fails: told of, and the logging goes on;
    // what it prints stays out of the record on standard output.
    QVERIFY(
        logger.start(portArguments(sim) + QStringList{"-i", "100", "--allowance", "20", "--alarm",
                                                      "stale=1s", "--events", events, "--on-alarm",
                                                      "sh -c \"echo from-the-command; exit 1\""}));
    // Answered a few times before it falls silent.
    QVERIFY(sim.waitForReceived(3).received >= 3);
    QVERIFY(sim.commandTaken("fault silent"));
    // The text stops at "for 1" because the exact duration varies with when the check falls.
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QLatin1String(" address 1: stale raised, no ok reading for 1")),
        EventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QLatin1String("on-alarm for address 1 stale raised: sh "
                                               "exited with 1")),
        EventWaitMs);
    // The instrument answers again, and the next ok reading ends the stale alarm.
    QVERIFY(sim.commandTaken("fault none"));
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QLatin1String(" address 1: stale cleared, no ok reading for ")),
        EventWaitMs);
    logger.signal(SIGINT);
    // The failing command doesn't change the logger's own exit code.
    QCOMPARE(logger.finish(), 0);

    const QList<QByteArrayList> rows = eventRows(events);
    QCOMPARE(rows.size(), 2);
    // Compares address, rule and state; the value that follows is a measured time and is checked
    // apart.
    QCOMPARE(rows[0].mid(0, 3), (QByteArrayList{"1", "stale", "raised"}));
    QCOMPARE(rows[1].mid(0, 3), (QByteArrayList{"1", "stale", "cleared"}));
    // For a stale rule the value is the seconds without an ok reading, so at the raise it can't be
    // below the threshold of 1.
    QVERIFY2(rows[0][3].toDouble() >= 1.0, rows[0][3].constData());
    QCOMPARE(rows[0][4], QByteArray("1"));
    const QString errors = logger.errors();
    // The raise and the clear both ran the command, and both runs ended with 1.
    QVERIFY2(errors.contains(QLatin1String("\n  on-alarm: 2 runs, 2 failed, 0 skipped\n")),
             qPrintable(errors));
    QVERIFY(errors.contains(QLatin1String("from-the-command\n")));
    // The record went on through the silence and after it, every row whole.
    const Record parsed = parseRecord(logger.standardOutput());
    // No -o was given, so the record is on standard output; a line of the command's output mixed
    // into it would break a row.
    QVERIFY(parsed.wellFormed);
    QVERIFY(!logger.standardOutput().contains("from-the-command"));
    const QByteArrayList statuses = parsed.statuses();
    QVERIFY(statuses.contains("no_reply"));
    // The last ok after the last no_reply shows that readings came back after the silence.
    QVERIFY(statuses.lastIndexOf("ok") > statuses.lastIndexOf("no_reply"));
}

void TestLoggerAlarms::alarmTopicsAndBinarySensors()
{
    // An empty reason means that the broker can be run; otherwise the test is skipped with the
    // reason, not failed.
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber live;
    // Subscribed before the logger starts, so the messages are seen as they are published and in
    // their order.
    QVERIFY(live.start(broker.port(), {"lab/1/alarm/#", "homeassistant/binary_sensor/#"}));
    SimProcess sim;
    QVERIFY2(sim.start({"--temp", "2000", "--hum", "5000"}), qPrintable(sim.lastError()));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) + QStringList{"-i", "100", "--mqtt",
                                                          broker.url("", "lab"), "--ha-discovery",
                                                          "--alarm", "temperature_c>30"}));
    const QString config =
        QStringLiteral("homeassistant/binary_sensor/th5061e_1_temperature_c_high/config");
    // The list must be non-empty before constFirst() is called on it below.
    QVERIFY(live.waitFor([&] { return !live.payloads(config).isEmpty(); }));
    const QJsonObject sensor = QJsonDocument::fromJson(live.payloads(config).constFirst()).object();
    QCOMPARE(sensor.value("unique_id").toString(), QStringLiteral("th5061e_1_temperature_c_high"));
    QCOMPARE(sensor.value("device_class").toString(), QStringLiteral("problem"));
    // The announced topic must be the one the states are really published on, which is checked
    // further down.
    QCOMPARE(sensor.value("state_topic").toString(),
             QStringLiteral("lab/1/alarm/temperature_c_high"));
    QCOMPARE(sensor.value("payload_on").toString(), QStringLiteral("ON"));
    QCOMPARE(sensor.value("payload_off").toString(), QStringLiteral("OFF"));
    QCOMPARE(sensor.value("availability_topic").toString(), QStringLiteral("lab/availability"));
    // On the instrument's device, beside its sensors.
    QCOMPARE(sensor.value("device").toObject().value("identifiers").toArray().at(0).toString(),
             QStringLiteral("th5061e_1"));

    const QString topic = QStringLiteral("lab/1/alarm/temperature_c_high");
    QVERIFY(sim.commandTaken("values 31 50"));
    // The whole list is compared, so a state sent before the first raise or a repeated ON would
    // fail the test.
    QVERIFY(live.waitFor([&] { return live.payloads(topic) == QList<QByteArray>{"ON"}; }));
    QVERIFY(sim.commandTaken("values 25 50"));
    QVERIFY(live.waitFor([&] { return live.payloads(topic) == QList<QByteArray>{"ON", "OFF"}; }));
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    // Kept by the broker for whoever comes later.
    testbroker::Subscriber late;
    // This subscriber joins after the logger has ended, so what it gets can come just from the
    // broker's retained message, the last state OFF.
    QVERIFY(late.start(broker.port(), {topic}));
    QVERIFY(late.waitFor([&] { return !late.messages().isEmpty(); }));
    QVERIFY(late.messages().constFirst().retained);
    QCOMPARE(late.messages().constFirst().payload, QByteArray("OFF"));
}

void TestLoggerAlarms::eventWhileItsRuleRunsWaits()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--temp", "2000", "--hum", "5000"}), qPrintable(sim.lastError()));
    const QString calls = m_dir.filePath(QStringLiteral("held-calls.txt"));
    const QString gate = m_dir.filePath(QStringLiteral("gate"));
    const QString script = m_dir.filePath(QStringLiteral("held.sh"));
    {
        // Each run waits until the test opens the gate (at most 20 s).
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The line is written after the wait, so the calls file stays empty while a run is held.
        // The limit of 400 turns of 0.05 s lets a script end even if the test fails before it
        // opens the gate.
        file.write("#!/bin/sh\n"
                   "i=0; while [ ! -e \"$2\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "echo \"$TH_RULE $TH_STATE $TH_VALUE\" >> \"$1\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) +
                         QStringList{"-i", "100", "--alarm", "temperature_c>30", "--on-alarm",
                                     QStringLiteral("%1 %2 %3").arg(script, calls, gate)}));
    // Raised (its run held at the gate), cleared (waits), raised again
    // (replaces the clear, which is skipped).
    const QStringList steps{"values 31 50", "values 25 50", "values 32 50"};
    const QStringList lines{" temperature_c_high raised at 31 ",
                            " temperature_c_high cleared at 25 ",
                            " temperature_c_high raised at 32 "};
    // Waiting for each message makes the three events separate; values set faster than they are
    // read could lose one.
    for (int i = 0; i < steps.size(); ++i) {
        QVERIFY(sim.commandTaken(steps[i]));
        QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(lines[i]), EventWaitMs);
    }
    // The gate may be opened after this message and not before: an earlier opening could let the
    // first run end and the clear run as well.
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QLatin1String(
                                 "on-alarm for address 1 temperature_c_high cleared skipped")),
                             EventWaitMs);
    // The script tests just for existence, so creating an empty file opens the gate.
    QFile open(gate);
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.close();
    QTRY_VERIFY_WITH_TIMEOUT(readAll(calls).count('\n') == 2, EventWaitMs);
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);
    // The first and third events ran, in that order; the clear left no line.
    QCOMPARE(readAll(calls),
             QByteArray("temperature_c_high raised 31\ntemperature_c_high raised 32\n"));
    // The three events are accounted for: two runs and one skipped.
    QVERIFY2(logger.errors().contains(QLatin1String("\n  on-alarm: 2 runs, 0 failed, 1 skipped\n")),
             qPrintable(logger.errors()));
}

void TestLoggerAlarms::eventsFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // The message column is a piece of the error text. For the second row it is the header that an
    // events file must have to be appended to.
    QTest::newRow("named pipe") << "fifo"
                                << "not a regular file";
    QTest::newRow("append to a record") << "record"
                                        << "time,address,rule,state,value,threshold";
}

void TestLoggerAlarms::eventsFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // The record's name differs by its suffix, so the check that no record exists isn't confused
    // by the events file.
    const QString events = m_dir.filePath(QStringLiteral("refused-%1").arg(kind));
    const QString record = m_dir.filePath(QStringLiteral("refused-%1.csv").arg(kind));
    // The header of a record, not of an events file, with one row that must survive the refusal.
    const QByteArray before = "time,elapsed_s,address\r\n1,2,3\r\n";
    QStringList arguments =
        portArguments(sim) + QStringList{"-i",   "100",     "-n",       "2",        "-o",
                                         record, "--alarm", "stale=5s", "--events", events};
    if (kind == QLatin1String("fifo")) {
        // Nothing opens the other end of the pipe, so a plain blocking open for writing would hang
        // here where a prompt refusal is wanted.
        QCOMPARE(::mkfifo(QFile::encodeName(events).constData(), 0600), 0);
    } else {
        QFile file(events);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        arguments << QStringLiteral("--append");
    }
    Logger logger;
    // Bad arguments or files are told by exit code 2, and the error must name the file as well as
    // the reason.
    QCOMPARE(logger.run(arguments), 2);
    QVERIFY2(logger.errors().contains(events), qPrintable(logger.errors()));
    QVERIFY2(logger.errors().contains(message), qPrintable(logger.errors()));
    // The pipe is left out because opening it for reading would block without a writer.
    if (kind != QLatin1String("fifo"))
        QCOMPARE(readAll(events), before);
    // Refused before the record was begun.
    QVERIFY(!QFile::exists(record));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLoggerAlarms)
#include "tst_loggeralarms.moc"
