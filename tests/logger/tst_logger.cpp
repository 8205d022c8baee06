/*
 * Runs the logger program as a child process against a simulated instrument and judges it from
 * outside: exit code, record, messages on standard error and the simulator's count of requests. A
 * typical test starts a SimProcess, passes its folder on through portArguments(), runs or signals
 * the logger, then parses the record and compares it with the summary. The exit codes expected are
 * 0 for a run that ended as asked, 1 for a lost port or failed write, 2 for refused options or
 * output files and 3 for a port that cannot be opened. Tests share one temporary folder, so file
 * names in it must differ between tests and between data rows.
 */
#include "loggerprocess.h"
#include "simprocess.h"
#include "tests/support/deaflistener.h"
#include "tests/support/heldlock.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using testsupport::HeldLock;

namespace {

// The reply column, in hexadecimal, for address 1 at --temp 2345 and --hum 6000. It holds what
// came over the line, so offsets given to the logger do not change it.
const QByteArray Reply2345 = QByteArrayLiteral("010304092917702673");

// COM1 is looked up as a link in the ports folder below the settings folder, which here is the
// simulator's own. Keep the port's name at index 1: portFailures() replaces it there.
QStringList portArguments(const SimProcess &sim)
{
    return {QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("--settings"),
            sim.folder()};
}

// Counts entries equal to the whole value, so a longer line or word that merely contains it does
// not count.
int countOf(const QByteArrayList &list, const QByteArray &value)
{
    return int(list.count(value));
}

// The summary's "  status: ok 5, port_closed 1" line as counts per word.
QMap<QByteArray, int> summaryStatusCounts(const QString &errors)
{
    QMap<QByteArray, int> counts;
    // The summary is one part of all that went to standard error, so ^ and $ have to match at each
    // line, not only at the ends of the text.
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("^  status: (.*)$"), QRegularExpression::MultilineOption)
            .match(errors);
    // A dash means that no row was counted. The empty map then equals what recordStatusCounts()
    // gives for a record without rows.
    if (!line.hasMatch() || line.captured(1) == QLatin1String("-"))
        return counts;
    // "ok 5, port_closed 1" is split into "ok 5" and "port_closed 1", then each at its blank.
    // value() gives an empty string for a missing part, so a malformed entry counts 0 and fails
    // the comparison instead of crashing.
    for (const QString &part : line.captured(1).split(QStringLiteral(", "))) {
        const QStringList wordAndCount = part.split(QLatin1Char(' '));
        counts[wordAndCount.value(0).toLatin1()] = wordAndCount.value(1).toInt();
    }
    return counts;
}

// The record's rows counted per status.
QMap<QByteArray, int> recordStatusCounts(const Record &record)
{
    QMap<QByteArray, int> counts;
    // operator[] starts a new status at 0, so its first row makes it 1.
    for (const QByteArray &status : record.statuses())
        ++counts[status];
    return counts;
}

} // namespace

// Each test starts its own simulator or listener and its own logger, so tests do not depend on one
// another. They share only the two members below.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordOfOkRows_data();
    void recordOfOkRows();
    void durationEndsTheRun();
    void faultStatuses_data();
    void faultStatuses();
    void portLostWithoutReconnect();
    void portLostAndBack_data();
    void portLostAndBack();
    void killedLeavesCompleteRows();
    void signalWritesTheOpenRequest_data();
    void signalWritesTheOpenRequest();
    void badOptions_data();
    void badOptions();
    void portFailures_data();
    void portFailures();
    void permissionDenied_data();
    void permissionDenied();
    void recordFailures_data();
    void recordFailures();
    void appendAddsMetadataOnly();
    void recordModeFollowsTheUmask_data();
    void recordModeFollowsTheUmask();
    void appendOnlyToARecord_data();
    void appendOnlyToARecord();
    void pipesAndDevicesAreRefused_data();
    void pipesAndDevicesAreRefused();
    void signalEndsABlockedOpen_data();
    void signalEndsABlockedOpen();
    void rotationNamesFilesByTime_data();
    void rotationNamesFilesByTime();
    void severalAddressesOnOneLine_data();
    void severalAddressesOnOneLine();
    void tightCycleIsStretched();
    void lateReplyIsNotTheNextAddresses();
    void silentAddressIsBackedOff();

private:
    // The simulator's --help text, read once. faultStatuses() looks in it for the fault modes this
    // simulator knows.
    QString m_simHelp;
    // Deleted with its files when the test object goes.
    QTemporaryDir m_dir;
};

// Runs before the other slots; if it fails, Qt Test runs none of them.
void TestLogger::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess help;
    help.start(SimProcess::programPath(), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(RunTimeoutMs));
    m_simHelp = QString::fromLocal8Bit(help.readAllStandardOutput());
    // An empty or wrong help text would make faultStatuses() skip its rows as unknown modes, so a
    // word that must be there is checked first.
    QVERIFY(m_simHelp.contains(QLatin1String("silent")));
}

// The rows vary where the record goes, the offsets and the line's settings. The expected columns
// are given as text because the number of decimals counts too.
void TestLogger::recordOfOkRows_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("loggerArguments");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("temperature");
    QTest::addColumn<QByteArray>("humidity");
    QTest::addColumn<QByteArray>("reply");

    // The simulator takes hundredths: 2345 is 23.45 and 6000 is 60.00 in the record.
    const QStringList values{"--temp", "2345", "--hum", "6000"};
    QTest::newRow("file") << true << values << QStringList{} << QByteArray("1")
                          << QByteArray("23.45") << QByteArray("60.00") << Reply2345;
    QTest::newRow("standard output") << false << values << QStringList{} << QByteArray("1")
                                     << QByteArray("23.45") << QByteArray("60.00") << Reply2345;
    QTest::newRow("standard output as -o -")
        << false << values << QStringList{"-o", "-"} << QByteArray("1") << QByteArray("23.45")
        << QByteArray("60.00") << Reply2345;
    // Offsets are added to the measured values: 23.45 + 0.5 = 23.95 and 60.00 - 1.25 = 58.75. The
    // reply stays as received.
    QTest::newRow("offsets") << true << values
                             << QStringList{"--temp-offset", "0.5", "--hum-offset", "-1.25"}
                             << QByteArray("1") << QByteArray("23.95") << QByteArray("58.75")
                             << Reply2345;
    // Address and baud rate have to be given to both sides. No reply is given for this address, so
    // the test does not compare that column.
    QTest::newRow("address 247, 19200 baud")
        << true << values + QStringList{"--address", "247", "--baud", "19200"}
        << QStringList{"-a", "247", "-b", "19200"} << QByteArray("247") << QByteArray("23.45")
        << QByteArray("60.00") << QByteArray();
}

void TestLogger::recordOfOkRows()
{
    QFETCH(bool, toFile);
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, loggerArguments);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, temperature);
    QFETCH(QByteArray, humidity);
    QFETCH(QByteArray, reply);
    SimProcess sim;
    QVERIFY2(sim.start(simArguments), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("ok-%1.csv").arg(QTest::currentDataTag()));
    // The run ends by itself after five requests, 50 ms apart, so run() can wait for its exit
    // code.
    QStringList arguments =
        portArguments(sim) + loggerArguments + QStringList{"-i", "50", "-n", "5"};
    if (toFile)
        arguments << QStringLiteral("-o") << path;

    Logger logger;
    QCOMPARE(logger.run(arguments), 0);
    // Without a file the record goes to standard output. The parser must find nothing else there,
    // which is why messages and summary belong on standard error.
    const Record record = toFile ? readRecord(path) : parseRecord(logger.standardOutput());
    // With a file, standard output has to stay empty.
    if (toFile)
        QVERIFY(logger.standardOutput().isEmpty());
    QVERIFY(record.wellFormed);
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.rows.size(), 5);
    QCOMPARE(record.statuses(), QByteArrayList(5, "ok"));
    QCOMPARE(record.column(2), QByteArrayList(5, address));
    QCOMPARE(record.column(3), QByteArrayList(5, temperature));
    QCOMPARE(record.column(4), QByteArrayList(5, humidity));
    // Every row of the run comes from the same fixed values, so the raw reply has to be the same
    // five times.
    if (!reply.isEmpty())
        QCOMPARE(record.column(7), QByteArrayList(5, reply));
    // The metadata names the port as given and, in brackets, the device path it led to.
    QVERIFY(record.metadata.contains("# port: COM1 (" + sim.linkPath().toUtf8() + ')'));
    QVERIFY(record.metadata.contains("# program: th5061e-log " TH5061E_VERSION));
    QVERIFY(record.metadata.contains("# interval_ms: 50"));
    QVERIFY(record.metadata.contains("# address: " + address));
    // An offset is noted in the record, so a reader can take it off the values again.
    if (loggerArguments.contains(QStringLiteral("--temp-offset")))
        QVERIFY(record.metadata.contains("# temperature_offset: 0.5"));
    // One request at a time: the instrument saw exactly the rows.
    QCOMPARE(sim.waitForReceived(5).received, 5);

    const QString errors = logger.errors();
    // The line end belongs to the pattern: without it, "requests: 5" would also match 50.
    for (const char *line : {"  requests: 5\n", "  status: ok 5\n", "  loss: 0.00 %\n"})
        QVERIFY2(errors.contains(QLatin1String(line)), qPrintable(errors));
}

void TestLogger::durationEndsTheRun()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("duration.csv"));
    Logger logger;
    // No -n is given, so only the one second of -d can end this run.
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-i", "50", "-d", "1", "-o", path}), 0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // Grid points 0 to 950 ms; a busy machine may skip some, never add one.
    QVERIFY2(record.rows.size() >= 1 && record.rows.size() <= 20,
             qPrintable(QString::number(record.rows.size())));
    QCOMPARE(countOf(record.statuses(), "ok"), record.rows.size());
    // The number of rows varies with the machine's load, so the summary is compared with the rows
    // found, not with a fixed number.
    QVERIFY2(logger.errors().contains(QStringLiteral("  requests: %1\n").arg(record.rows.size())),
             qPrintable(logger.errors()));
}

// Each row gives a fault for the simulator and the status word that all three requests must then
// get.
void TestLogger::faultStatuses_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("badcrc") << QStringList{"badcrc"} << QByteArray("bad_crc");
    QTest::newRow("short") << QStringList{"short"} << QByteArray("short");
    QTest::newRow("silent") << QStringList{"silent"} << QByteArray("no_reply");
    QTest::newRow("wrongaddr") << QStringList{"wrongaddr"} << QByteArray("wrong_address");
    // The second entry is the fault's parameter. It reappears in the status as two digits.
    QTest::newRow("exception 2") << QStringList{"exception", "2"} << QByteArray("exception_02");
    QTest::newRow("ffff") << QStringList{"ffff"} << QByteArray("invalid");
    // Extra bytes around a good answer must not spoil it, so this is the one fault that ends in
    // ok.
    QTest::newRow("noise") << QStringList{"noise"} << QByteArray("ok");
}

void TestLogger::faultStatuses()
{
    QFETCH(QStringList, fault);
    QFETCH(QByteArray, status);
    // The blanks around the word find the mode where the help lists it, not as part of a longer
    // word.
    if (!m_simHelp.contains(QLatin1String("  ") + fault.constFirst() + QLatin1Char(' ')))
        QSKIP("this simulator has no such fault mode");
    SimProcess sim;
    // A fault and its parameter are joined with a colon: {"exception", "2"} becomes exception:2.
    QVERIFY2(sim.start({QStringLiteral("--temp"), QStringLiteral("2345"), QStringLiteral("--hum"),
                        QStringLiteral("6000"), QStringLiteral("--fault"), fault.join(':')}),
             qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("fault-%1.csv").arg(fault.constFirst()));
    Logger logger;
    // Faulty replies are results to be recorded, not errors of the run, so the exit code stays 0.
    // The short allowance keeps the silent case quick.
    QCOMPARE(logger.run(portArguments(sim) +
                        QStringList{"-i", "50", "-n", "3", "--allowance", "20", "-o", path}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.statuses(), QByteArrayList(3, status));
    if (status == "ok") {
        // Stray bytes after the answer are not taken for the next one.
        QCOMPARE(record.column(3), QByteArrayList(3, "23.45"));
        QCOMPARE(record.column(4), QByteArrayList(3, "60.00"));
    } else {
        // A row without a good reading has an empty temperature. It must not repeat the last value
        // or show a zero that could be taken for a measurement.
        QCOMPARE(record.column(3), QByteArrayList(3, ""));
    }
    QVERIFY2(logger.errors().contains(
                 QStringLiteral("  status: %1 3\n").arg(QString::fromLatin1(status))),
             qPrintable(logger.errors()));
}

// The simulator hangs up in place of its first answer. With --no-reconnect that ends the run
// although no count was given.
void TestLogger::portLostWithoutReconnect()
{
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--fault"), QStringLiteral("hangup")}),
             qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("lost.csv"));
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-i", "50", "--no-reconnect", "-o", path}),
             1);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // The request that was open when the port went still gets its row, and nothing follows it.
    QCOMPARE(record.statuses(), QByteArrayList{"port_closed"});
    QVERIFY2(logger.errors().contains(QStringLiteral("port %1 lost").arg(sim.linkPath())),
             qPrintable(logger.errors()));
    // The lost request is counted like any other, so the summary agrees with the one row in the
    // record.
    QVERIFY(logger.errors().contains(QLatin1String("  status: port_closed 1\n")));
}

void TestLogger::portLostAndBack_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("interval");
    // Pulled in place of the next answer, while that request is open.
    QTest::newRow("request open") << "fault hangup"
                                  << "50";
    // Pulled at once, almost always between two requests.
    QTest::newRow("between requests") << "hangup"
                                      << "300";
}

// Takes the logger through a loss and back in four steps: some good rows, the hang-up, the return
// and more good rows. Each step waits for the record to show the one before.
void TestLogger::portLostAndBack()
{
    QFETCH(QString, command);
    QFETCH(QString, interval);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // The row's name contains blanks, which become hyphens in the file name.
    const QString path = m_dir.filePath(
        QStringLiteral("back-%1.csv").arg(QTest::currentDataTag()).replace(' ', '-'));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) + QStringList{"-i", interval, "-o", path}));
    // The record is read while the logger still writes it, so this also needs rows to reach the
    // file during the run and not only at its end.
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).rows.size() >= 3, RunTimeoutMs);

    sim.command(command);
    // The port may come back only after the loss is in the record. Reopened sooner, it might never
    // be missed.
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).statuses().contains("port_closed"), RunTimeoutMs);
    sim.command(QStringLiteral("reopen"));
    // Counts the good rows from the first port_closed on. Those written before the loss would
    // otherwise meet the condition at once.
    const auto okAfterLoss = [&path] {
        const QByteArrayList statuses = readRecord(path).statuses();
        return countOf(statuses.mid(statuses.indexOf("port_closed")), "ok");
    };
    QTRY_VERIFY_WITH_TIMEOUT(okAfterLoss() >= 3, RunTimeoutMs);
    // The run has no count, so a signal has to end it. That is a normal end with exit code 0.
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // The record goes on in the same file after the port returns, without a second header.
    QCOMPARE(record.headerRows, 1);
    // One loss gives one row, however long the port was away; the missed cycles leave none. All
    // other rows must be ok.
    QCOMPARE(countOf(record.statuses(), "port_closed"), 1);
    QCOMPARE(countOf(record.statuses(), "ok"), record.rows.size() - 1);
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QStringLiteral("port %1 open again").arg(sim.linkPath())),
             qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("  port lost: 1 time")), qPrintable(errors));
    // The summary counts exactly the record's rows, status by status.
    QCOMPARE(summaryStatusCounts(errors), recordStatusCounts(record));
    // Waiting for the port sends no requests, so the requests counted and the rows written stay
    // equal.
    QVERIFY2(errors.contains(QStringLiteral("  requests: %1\n").arg(record.rows.size())),
             qPrintable(errors));
}

// A killed logger may not leave half a row behind, so the file is read as bytes and its end
// checked before it is parsed.
void TestLogger::killedLeavesCompleteRows()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("killed.csv"));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) + QStringList{"-i", "50", "-o", path}));
    // Six rows must be visible before the kill, so that the check of at least six afterwards shows
    // that none was lost.
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).rows.size() >= 6, RunTimeoutMs);
    logger.kill();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith("\r\n"));
    const Record record = parseRecord(bytes);
    QVERIFY(record.wellFormed);
    QVERIFY(record.rows.size() >= 6);
    QCOMPARE(countOf(record.statuses(), "ok"), record.rows.size());
}

void TestLogger::signalWritesTheOpenRequest_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Runs once per signal. Both must end the run in the same orderly way, with the open request
// recorded and the summary written.
void TestLogger::signalWritesTheOpenRequest()
{
    QFETCH(int, signalNumber);
    // Unanswered requests stay open for a second of every 1.05, so the
    // signal comes while one is open.
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--fault"), QStringLiteral("silent")}),
             qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("signal-%1.csv").arg(signalNumber));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) +
                         QStringList{"-i", "50", "--allowance", "1000", "-o", path}));
    // Waits until the instrument has seen a request, as a signal sent before that would find none
    // open.
    QVERIFY(sim.waitForReceived(1).received >= 1);
    logger.signal(signalNumber);
    QCOMPARE(logger.finish(), 0);

    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    const int received = int(record.rows.size());
    // The request open at the signal has its row too: a row for every
    // request the instrument saw, and no more requests than rows.
    QVERIFY(received >= 1);
    // A request that was sent but not recorded would make the simulator's count larger than the
    // number of rows.
    QCOMPARE(sim.waitForReceived(received).received, received);
    QCOMPARE(record.statuses(), QByteArrayList(received, "no_reply"));
    const QString errors = logger.errors();
    // Without any reply there are no response times to sort, so the summary shows dashes in their
    // place.
    for (const QString &line : {QStringLiteral("th5061e-log: summary\n"),
                                QStringLiteral("  requests: %1\n").arg(received),
                                QStringLiteral("  status: no_reply %1\n").arg(received),
                                QStringLiteral("  loss: 100.00 %\n"),
                                QStringLiteral("  response ms: min - / median - / "
                                               "p95 - / max -\n")})
        QVERIFY2(errors.contains(line), qPrintable(errors));
}

// Each row has one fault and the message that must name the option, the value given and what is
// allowed.
void TestLogger::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("no port") << QStringList{"-n", "1"} << "--port is needed";
    QTest::newRow("baud") << QStringList{"-p", "COM1", "-b", "1200"}
                          << "--baud: \"1200\" is not allowed; allowed: 4800, 9600, 14400 or 19200";
    QTest::newRow("interval") << QStringList{"-p", "COM1", "-i", "10"}
                              << "--interval: 10 is out of range; allowed: 50 to 60000 ms";
    QTest::newRow("address") << QStringList{"-p", "COM1", "-a", "300"}
                             << "--address: 300 is out of range; allowed: 1 to 247";
    QTest::newRow("offset") << QStringList{"-p", "COM1", "--hum-offset", "x"}
                            << "--hum-offset: \"x\" is not a number";
    QTest::newRow("rotate") << QStringList{"-p", "COM1", "--rotate", "day"}
                            << "--rotate needs --output FILE";
}

// No simulator is needed: options are checked before the port is opened, so the exit code is 2 and
// not the 3 of a port that fails to open.
void TestLogger::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fragment);
    Logger logger;
    QCOMPARE(logger.run(arguments), 2);
    QVERIFY2(logger.errors().contains(fragment), qPrintable(logger.errors()));
    QVERIFY(logger.standardOutput().isEmpty());
}

void TestLogger::portFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing device") << "missing";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("COMn without a link") << "unlinked";
    QTest::newRow("busy") << "busy";
}

// Builds the arguments and the expected message for each kind of failure, then runs them all
// through the same checks.
void TestLogger::portFailures()
{
    QFETCH(QString, kind);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    QStringList arguments = portArguments(sim);
    QString expected;
    // Declared out here so that the lock made in the busy case is still held while the logger
    // runs.
    std::unique_ptr<HeldLock> lock;
    if (kind == QLatin1String("missing")) {
        const QString device = m_dir.filePath(QStringLiteral("ttyNone"));
        // A device path needs no look-up, so the settings folder is left out.
        arguments = QStringList{QStringLiteral("-p"), device};
        expected = QStringLiteral("th5061e-log: cannot open %1: no such device\n").arg(device);
    } else if (kind == QLatin1String("dangling")) {
        const QString link = sim.folder() + QStringLiteral("/ports/COM2");
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("unplugged")), link));
        // Index 1 is the port's name in what portArguments() returns.
        arguments[1] = QStringLiteral("COM2");
        expected = QStringLiteral("cannot open %1: no such device (a link to %2, which does not "
                                  "exist)")
                       .arg(link, m_dir.filePath(QStringLiteral("unplugged")));
    } else if (kind == QLatin1String("unlinked")) {
        // No /dev/ttyS199 anywhere: the message names it and the link looked for.
        arguments[1] = QStringLiteral("COM200");
        // COM numbers start at 1 and ttyS numbers at 0, so COM200 falls back to ttyS199.
        expected = QStringLiteral("th5061e-log: cannot open /dev/ttyS199 (COM200 falls back to "
                                  "it: no link %1/ports/COM200): no such device\n")
                       .arg(sim.folder());
    } else {
        // The test itself holds the device, so the message has to show this process's pid. The
        // lock is on the device, while the message names the link the user gave.
        lock = std::make_unique<HeldLock>(sim.slaveName());
        QVERIFY(lock->isLocked());
        expected = QStringLiteral("cannot open %1: busy, held by another process (pid %2")
                       .arg(sim.linkPath())
                       .arg(::getpid());
    }
    const QString path = m_dir.filePath(QStringLiteral("never-%1.csv").arg(kind));
    Logger logger;
    // The port is opened before the record is made, so a failure must leave no file at the path
    // given by -o.
    QCOMPARE(logger.run(arguments + QStringList{"-n", "1", "-o", path}), 3);
    QVERIFY2(logger.errors().contains(expected), qPrintable(logger.errors()));
    // Nothing was started: no record, no request.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(sim.stats().received, 0);
}

// Only the last row can be solved by joining a group: the mode must give the group access and the
// group must not be root. With 0600 the group dialout has no rights, and with group root the
// advice would hand out far more than a port.
void TestLogger::permissionDenied_data()
{
    QTest::addColumn<int>("mode");
    // The device's group: "root", or "dialout" (one a user may join).
    QTest::addColumn<QString>("group");
    // Whether only root may open it: a udev rule is the advice, never a group.
    QTest::addColumn<bool>("rootOnly");
    QTest::newRow("mode 600, group root") << 0600 << "root" << true;
    QTest::newRow("mode 660, group root") << 0660 << "root" << true;
    QTest::newRow("mode 600, group dialout") << 0600 << "dialout" << true;
    QTest::newRow("mode 660, group dialout") << 0660 << "dialout" << false;
}

void TestLogger::permissionDenied()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(bool, rootOnly);
    // Changing the device's owner and running a program as another user both need root, so without
    // it the test is skipped, not failed.
    if (::geteuid() != 0)
        QSKIP("needs root, to run the logger as nobody on a device owned by root");
    const testsupport::UnprivilegedRun runner;
    QString whyNot = runner.whyNot();
    // The second question is asked only if the first found no obstacle, so the skip message gives
    // the first reason.
    if (whyNot.isEmpty())
        whyNot = runner.whyNotRunnable(QStringLiteral(TH_LOGGER_PATH));
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot run the logger as nobody: ") + whyNot));
    // getgrnam() returns a null pointer for an unknown group. Its gid is needed below, so the row
    // is skipped.
    const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
    if (!entry)
        QSKIP("no such group on this system");

    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QByteArray device = QFile::encodeName(pty.slaveName());
    // The pseudo-terminal gets the row's owner, group and mode, so that the refusal comes from the
    // system's real permission check.
    QCOMPARE(::chown(device.constData(), 0, entry->gr_gid), 0);
    QCOMPARE(::chmod(device.constData(), mode_t(mode)), 0);

    const testsupport::UnprivilegedRun::Result result = runner.run(
        QStringLiteral(TH_LOGGER_PATH),
        {QStringLiteral("-p"), pty.slaveName(), QStringLiteral("-n"), QStringLiteral("1")},
        RunTimeoutMs);
    const QString output = QString::fromLocal8Bit(result.output);
    QVERIFY2(result.finished, qPrintable(output));
    QCOMPARE(result.exitCode, 3);
    // Holds for each row: membership in root's group is never the advice.
    QVERIFY2(!output.contains(QLatin1String("usermod -aG root")), qPrintable(output));
    if (rootOnly) {
        // The mode is printed in octal after a fixed 0, so 0660 reads 0660 and not 432.
        QVERIFY2(output.contains(QStringLiteral("cannot open %1: permission denied; only root may "
                                                "open it (owner root, group %2, mode 0%3)")
                                     .arg(pty.slaveName(), group)
                                     .arg(mode, 3, 8)),
                 qPrintable(output));
        // Only root may open the device as it stands, so the advice is a udev rule that changes
        // its access, either for the user at the seat or for a group.
        QVERIFY2(output.contains(QLatin1String("udev rule, TAG+=\"uaccess\"")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("GROUP=\"dialout\", MODE=\"0660\"")),
                 qPrintable(output));
        return;
    }
    // Here membership is enough. The new login belongs to the advice because a running session
    // keeps its old groups; $USER is left for the shell to fill in.
    QVERIFY2(output.contains(QStringLiteral("cannot open %1: permission denied; the device "
                                            "belongs to group %2: sudo usermod -aG %2 $USER, "
                                            "then log in again")
                                 .arg(pty.slaveName(), group)),
             qPrintable(output));
}

// A limit on the file size stands in for a full disk, so no real one has to be filled.
void TestLogger::recordFailures_data()
{
    QTest::addColumn<int>("limit"); // bytes a file may grow to
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<int>("minimumRows");
    // Room for only part of the metadata: the file is left empty.
    QTest::newRow("full disk at start") << 200 << QString() << 0;
    // Room for the metadata and some rows; the row that does not fit is cut
    // short by the limit, then write() fails with EFBIG.
    QTest::newRow("file size limit while running") << 1500 << QString() << 3;
    QTest::newRow("file size limit, rotated file") << 1500 << QStringLiteral("hour") << 3;
}

// A full medium stops the run; the file ends with its last complete row.
void TestLogger::recordFailures()
{
    QFETCH(int, limit);
    QFETCH(QString, rotate);
    QFETCH(int, minimumRows);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // A folder of its own, because the test lists it to find out which files the logger made.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString output = out.filePath(QStringLiteral("limited.csv"));
    Logger logger;
    // By default SIGXFSZ ends a process that passes the limit. Ignored, a setting that survives
    // exec, it lets write() return an error, which the logger has to report.
    logger.setModifier([limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The soft and the hard limit are the same.
        const rlimit fileSize{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    QStringList arguments = portArguments(sim) + QStringList{"-i", "50", "-o", output};
    if (!rotate.isEmpty())
        arguments << QStringLiteral("--rotate") << rotate;
    // No count and no duration are given, so only the failed write can end the run.
    QCOMPARE(logger.run(arguments), 1);
    // Normally one file; two when a rotated run crossed an hour.
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    QVERIFY2(!files.isEmpty() && files.size() <= 2, qPrintable(files.join(' ')));
    // entryList() sorts by name, and rotated names carry the date and hour, so the last one is the
    // file being written when the limit was met.
    const QString path = out.filePath(files.constLast());
    QVERIFY2(logger.errors().contains(QStringLiteral("Cannot write to %1: ").arg(path)),
             qPrintable(logger.errors()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // At 200 bytes not even the metadata fits. The part already written is taken out again, so the
    // file exists but is empty.
    if (minimumRows == 0) {
        QCOMPARE(bytes, QByteArray());
        return;
    }
    QVERIFY2(bytes.endsWith("\r\n"), bytes.right(80).constData());
    const Record record = parseRecord(bytes);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.headerRows, 1);
    // At 1500 bytes the metadata must leave room for at least three rows before the limit cuts one
    // short.
    QVERIFY(record.rows.size() >= minimumRows);
    QCOMPARE(countOf(record.statuses(), "ok"), record.rows.size());
    // The summary still comes after a failed write, so the operator learns what the run achieved.
    QVERIFY2(logger.errors().contains(QLatin1String("  requests: ")), qPrintable(logger.errors()));
}

// Runs the same command twice on one file, then once more without --append.
void TestLogger::appendAddsMetadataOnly()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("appended.csv"));
    const QStringList arguments =
        portArguments(sim) + QStringList{"-i", "50", "-n", "2", "-o", path};
    Logger first;
    QCOMPARE(first.run(arguments), 0);
    Logger second;
    // The second run adds its own metadata lines but no header row, so the file still reads as one
    // table: two programs noted, one header, 2 + 2 = 4 rows.
    QCOMPARE(second.run(arguments + QStringList{QStringLiteral("--append")}), 0);
    Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(countOf(record.metadata, "# program: th5061e-log " TH5061E_VERSION), 2);
    QCOMPARE(record.statuses(), QByteArrayList(4, "ok"));

    // Without --append the file starts again.
    Logger third;
    // The path is unchanged, so the four old rows must be gone and only the two new ones left.
    QCOMPARE(third.run(arguments), 0);
    record = readRecord(path);
    QCOMPARE(countOf(record.metadata, "# program: th5061e-log " TH5061E_VERSION), 1);
    QCOMPARE(record.rows.size(), 2);
}

// A new file is asked for with 0666 and the umask takes bits away: 0666 without 022 is 0644,
// without 027 it is 0640 and without 077 it is 0600.
void TestLogger::recordModeFollowsTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    QTest::newRow("022, the usual") << 022 << 0644;
    QTest::newRow("027, the service's") << 027 << 0640;
    QTest::newRow("077") << 077 << 0600;
}

void TestLogger::recordModeFollowsTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // The mask is written in octal with three digits, so the file for 022 is umask-022.csv.
    const QString path =
        m_dir.filePath(QStringLiteral("umask-%1.csv").arg(umask, 3, 8, QChar('0')));
    Logger logger;
    // The leading :: is needed because the captured variable has the same name as the system call.
    logger.setModifier([umask] { ::umask(mode_t(umask)); });
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-i", "50", "-n", "2", "-o", path}), 0);
    QCOMPARE(readRecord(path).statuses(), QByteArrayList(2, "ok"));
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // st_mode also holds the file type; 0777 keeps only the permission bits.
    QCOMPARE(int(st.st_mode & 0777), mode);
}

void TestLogger::appendOnlyToARecord_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // on standard error, after the file's name

    // The present format's header, row and metadata, from which the cases below are cut or
    // altered.
    const QByteArray header =
        "time,elapsed_s,address,temperature_c,humidity_rh,status,response_ms,reply_hex\r\n";
    const QByteArray row = "2026-12-31T15:04:04.123+08:00,0.000,1,23.45,60.00,ok,12.50,01\r\n";
    const QByteArray record = "# program: th5061e-log 0.9\r\n" + header + row;
    QTest::newRow("another header") << QByteArray("a,b,c\r\n1,2,3\r\n") << 2
                                    << ": its header row is \"a,b,c\" (3 columns); a record of "
                                       "this format has \"time,elapsed_s,address,";
    // Each name here also occurs in the right header, but columns are missing. New rows would not
    // line up with the old ones, so the file is refused.
    QTest::newRow("another column count")
        << QByteArray("time,address,temperature_c,humidity_rh,status\r\n") << 2
        << ": its header row is \"time,address,temperature_c,humidity_rh,status\" (5 columns)";
    // The columns are right and only the line ends differ. Adding to it would mix two kinds of
    // line end in one file.
    QTest::newRow("LF line ends") << QByteArray(record).replace("\r\n", "\n") << 2
                                  << ": its lines end with LF, not CRLF";
    // The length is given because the data holds NUL bytes, at which the constructor would
    // otherwise stop. The first one follows five other bytes, so its offset counted from 0 is 5.
    QTest::newRow("binary") << QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10) << 2
                            << ": it holds binary data (a NUL byte at byte 5)";
    // The first 30 characters of the row are its time, 29 characters long, and the comma after it.
    // The file can be mended, so this is the one case with exit code 0.
    QTest::newRow("last row cut") << record + row.left(30) << 0
                                  << ": its last row was cut short (30 bytes without a line end); "
                                     "cut back to the last complete row";
}

// Only a record of this format is added to; anything else is left as it
// was, and a cut last row is taken off first.
void TestLogger::appendOnlyToARecord()
{
    QFETCH(QByteArray, existing);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString path =
        m_dir.filePath(QStringLiteral("foreign-%1.csv").arg(QTest::currentDataTag()));
    QFile file(path);
    // The size written is compared as well, so a short write cannot pass for a prepared file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(existing) == existing.size());
    // Closing brings the bytes to the file before the logger reads it, and lets the same object
    // open it again afterwards.
    file.close();

    Logger logger;
    QCOMPARE(
        logger.run(portArguments(sim) + QStringList{"-i", "50", "-n", "2", "-o", path, "--append"}),
        exitCode);
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(path + message), qPrintable(errors));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A refused file has to be the same byte for byte, not merely still readable.
    if (exitCode != 0) {
        QVERIFY2(errors.contains(QStringLiteral("th5061e-log: Cannot append to %1: ").arg(path)),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("; the file is left as it is")), qPrintable(errors));
        QCOMPARE(bytes, existing);
        return;
    }
    // The length up to and including the last complete line end. In the cut case that leaves off
    // the 30 stray bytes, and what stands before them must be unchanged.
    const qsizetype kept = existing.lastIndexOf("\r\n") + 2;
    QCOMPARE(bytes.left(kept), existing.left(kept));
    const Record record = parseRecord(bytes);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.headerRows, 1);
    // One row was there before and -n 2 adds two. The cut row must not show up as a fourth.
    QCOMPARE(record.statuses(), QByteArrayList(3, "ok"));
}

// @fifo is a placeholder that the test replaces with the path of a new named pipe. The devices are
// used as they are.
void TestLogger::pipesAndDevicesAreRefused_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("what");
    // Opening a pipe for writing waits until someone reads it, so the logger must find out what it
    // is before such an open.
    QTest::newRow("named pipe, nobody reading")
        << "@fifo" << QStringList{} << "a named pipe (FIFO)";
    QTest::newRow("named pipe, append")
        << "@fifo" << QStringList{"--append"} << "a named pipe (FIFO)";
    QTest::newRow("full device") << "/dev/full" << QStringList{} << "a character device";
    QTest::newRow("null device, append")
        << "/dev/null" << QStringList{"--append"} << "a character device";
}

// A record is a regular file: a pipe with nobody reading it would hold the
// logger in its open for good.
void TestLogger::pipesAndDevicesAreRefused()
{
    QFETCH(QString, output);
    QFETCH(QStringList, more);
    QFETCH(QString, what);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    if (output == QLatin1String("@fifo")) {
        // Each row gets its own pipe, since mkfifo() fails if the name exists. Blanks in the row's
        // name become hyphens.
        output = m_dir.filePath(
            QStringLiteral("fifo-%1").arg(QString::fromLatin1(QTest::currentDataTag())
                                              .replace(QLatin1Char(' '), QLatin1Char('-'))));
        QCOMPARE(::mkfifo(QFile::encodeName(output).constData(), 0600), 0);
    }
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-i", "50", "-o", output} + more), 2);
    QVERIFY2(logger.errors().contains(
                 QStringLiteral("th5061e-log: Cannot open %1: it is %2, not a regular file")
                     .arg(output, what)),
             qPrintable(logger.errors()));
    // The output is refused before any request goes out.
    QCOMPARE(sim.stats().received, 0);
}

void TestLogger::signalEndsABlockedOpen_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A gateway that never answers holds the main thread in its connect for
// seconds; a signal must not wait for that.
void TestLogger::signalEndsABlockedOpen()
{
    QFETCH(int, signalNumber);
    // Accepts no conversation, so the logger stays in its attempt to connect. Port 0 would mean
    // that the listener has none.
    testsupport::DeafListener gateway;
    QVERIFY(gateway.port() != 0);
    Logger logger;
    QVERIFY(logger.start({QStringLiteral("-p"),
                          QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.port()),
                          QStringLiteral("-o"), m_dir.filePath(QStringLiteral("deaf.csv"))}));
    // Once the program has its signals in hand, not before (then the
    // default action would end it).
    const QString status = QStringLiteral("/proc/%1/status").arg(logger.pid());
    // Reads the logger's mask of blocked signals from /proc, a hexadecimal number in which signal
    // n is bit n - 1: SIGTERM, 15, is bit 14. SIGTERM is looked at for both rows.
    const auto signalsBlocked = [&] {
        QFile file(status);
        // While the file cannot be read the answer is no, and the wait below asks again.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("SigBlk:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        }
        return false;
    };
    // A signal sent before this point would kill the process and give no exit code 0.
    QTRY_VERIFY_WITH_TIMEOUT(signalsBlocked(), RunTimeoutMs);
    QElapsedTimer timer;
    timer.start();
    logger.signal(signalNumber);
    QCOMPARE(logger.finish(), 0);
    // The time is only reported. What decides is that the messages show an end by the signal and
    // no time-out of the connection.
    qInfo("ended %lld ms after the signal", qint64(timer.elapsed()));
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QLatin1String("th5061e-log: ended by a signal")), qPrintable(errors));
    // Not by the connect's own time-out.
    QVERIFY2(!errors.contains(QLatin1String("no connection")), qPrintable(errors));
    // The port never opened, so no record may have been started.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("deaf.csv"))));
}

// The pattern's groups catch the date and, for hourly files, the hour. stampLength says how much
// of a row's time the name fixes: 13 characters to the hour, 10 to the day.
void TestLogger::rotationNamesFilesByTime_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("stampLength"); // of the row's time, yyyy-MM-ddTHH
    QTest::newRow("hour") << "hour"
                          << "^base-([0-9]{8})-([0-9]{2})\\.csv$" << 13;
    QTest::newRow("day") << "day"
                         << "^base-([0-9]{8})\\.csv$" << 10;
}

void TestLogger::rotationNamesFilesByTime()
{
    QFETCH(QString, mode);
    QFETCH(QString, pattern);
    QFETCH(int, stampLength);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // The folder is listed below, so it must hold nothing but this run's files.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-i", "50", "-n", "3", "--rotate", mode,
                                                         "-o", out.filePath("base.csv")}),
             0);
    // Normally one file; two when the run crossed an hour or midnight.
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    QVERIFY2(!files.isEmpty() && files.size() <= 2, qPrintable(files.join(' ')));
    const QRegularExpression name(pattern);
    int rows = 0;
    for (const QString &file : files) {
        const QRegularExpressionMatch match = name.match(file);
        QVERIFY2(match.hasMatch(), qPrintable(file));
        // yyyyMMdd-HH as yyyy-MM-ddTHH, the start of each row's time.
        const QString date = match.captured(1);
        // From base-20261231-15.csv come 20261231 and 15, which give 2026-12-31T15.
        QString stamp = date.left(4) + '-' + date.mid(4, 2) + '-' + date.mid(6, 2);
        if (stampLength == 13)
            stamp += 'T' + match.captured(2);
        const Record record = readRecord(out.filePath(file));
        QVERIFY(record.wellFormed);
        QCOMPARE(record.headerRows, 1);
        // Each row must lie in the period its file is named after, so a row past the hour or
        // midnight belongs in the next file.
        for (const QByteArray &time : record.column(0))
            QCOMPARE(QString::fromLatin1(time.left(stampLength)), stamp);
        rows += int(record.rows.size());
    }
    // The three rows may be spread over two files, but none may be lost or doubled at the change.
    QCOMPARE(rows, 3);
}

// The simulator plays 1, 2 and 7, so 9 stays silent. It stands last in one row and first in
// another to show that its silence does not hurt the addresses after it.
void TestLogger::severalAddressesOnOneLine_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QByteArrayList>("statuses"); // of one cycle
    QTest::newRow("all answer") << "1,2,7" << QByteArrayList{"ok", "ok", "ok"};
    QTest::newRow("9 is nobody") << "1,2,9" << QByteArrayList{"ok", "ok", "no_reply"};
    QTest::newRow("nobody first") << "9,1,2" << QByteArrayList{"no_reply", "ok", "ok"};
}

void TestLogger::severalAddressesOnOneLine()
{
    QFETCH(QString, addresses);
    QFETCH(QByteArrayList, statuses);
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "1,2,7", "--temp", "2345", "--hum", "6000"}),
             qPrintable(sim.lastError()));
    const QString path =
        m_dir.filePath(QStringLiteral("several-%1.csv").arg(QTest::currentDataTag()));
    constexpr int Cycles = 4;
    constexpr double IntervalS = 0.2;
    Logger logger;
    // With several addresses -n counts cycles, not requests: 4 cycles of 3 addresses give 12 rows.
    // The allowance of 50 ms lets a silent address fit well inside the 200 ms interval.
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-a", addresses, "-i", "200", "-n",
                                                         QString::number(Cycles), "--allowance",
                                                         "50", "-o", path}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QVERIFY(record.metadata.contains("# address: " + addresses.toUtf8()));
    const QByteArrayList order = addresses.toUtf8().split(',');
    // The rows follow the order in which the addresses were given, the same in each cycle.
    QCOMPARE(record.column(2), order + order + order + order);
    QCOMPARE(record.statuses(), statuses + statuses + statuses + statuses);
    // The simulator counts the requests for its own instruments.
    const int answerable = int(3 - statuses.count("no_reply"));
    // With one silent address 2 x 4 = 8 requests are counted, otherwise 12.
    QCOMPARE(sim.waitForReceived(answerable * Cycles).received, answerable * Cycles);

    // Each cycle starts on the grid, whoever was silent in the one before,
    // and the others follow at once.
    const QByteArrayList elapsed = record.column(1);
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        for (int i = 0; i < 3; ++i) {
            const double at = elapsed.at(cycle * 3 + i).toDouble();
            // Lateness against the cycle's own start, not against the row before, so a drift that
            // builds up over the cycles shows. A row of cycle 2 has to lie between 0.399 and 0.55
            // s.
            const double late = at - cycle * IntervalS;
            QVERIFY2(
                late >= -0.001 && late < 0.15,
                qPrintable(QStringLiteral("cycle %1, row %2 at %3 s").arg(cycle).arg(i).arg(at)));
        }
    }
    const QString errors = logger.errors();
    for (int i = 0; i < 3; ++i) {
        // An answering address must show all 4 requests ok; its median varies, so the expected
        // text stops before it. A silent one shows a dash and its present pace, two cycles of 0.2
        // s, which is 0.40 s.
        const bool answers = statuses.at(i) == "ok";
        // Silent four times: backed off after the third, asked every two
        // cycles after the fourth.
        const QString line =
            QStringLiteral("  address %1: requests %2, ok %3, loss %4, response median %5")
                .arg(QString::fromLatin1(order.at(i)))
                .arg(Cycles)
                .arg(answers ? Cycles : 0)
                .arg(answers ? QStringLiteral("0.00 %") : QStringLiteral("100.00 %"),
                     answers ? QString() : QStringLiteral("-, backed off: asked every 0.40 s\n"));
        QVERIFY2(errors.contains(line), qPrintable(errors));
        // The notice has to appear for the silent address and must not appear for one that
        // answers.
        QCOMPARE(errors.contains(QStringLiteral("th5061e-log: address %1 has not answered 3 "
                                                "times in a row")
                                     .arg(QString::fromLatin1(order.at(i)))),
                 !answers);
    }
    QVERIFY2(errors.contains(QStringLiteral("  requests: %1\n").arg(3 * Cycles)),
             qPrintable(errors));
}

// Thirty-five addresses do not fit into one second at 9600 baud. The logger says so and runs all
// the same, so the exit code is 0 and no address is dropped.
void TestLogger::tightCycleIsStretched()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "1-35"}), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("stretched.csv"));
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) +
                        QStringList{"-a", "1-35", "-i", "1000", "-n", "1", "-o", path}),
             0);
    // The sum is 8.3 + 9.4 + 12.3 = 30.0 ms an address, and 35 of them make 1050.0 ms. The warning
    // has to be the first thing printed, ahead of any result.
    QVERIFY2(logger.errors().startsWith(QLatin1String(
                 "th5061e-log: 35 addresses need up to 1050.0 ms a cycle at 9600 baud (35 x "
                 "(8.3 ms request + 9.4 ms reply + 12.3 ms turnaround)), more than the 1000 ms "
                 "interval; a cycle that runs over is followed at once by the next, each "
                 "request 3.5 characters after the previous reply\n")),
             qPrintable(logger.errors()));
    const Record record = readRecord(path);
    // The metadata keeps the range as it was typed, while the rows name each address from 1 to 35.
    QVERIFY(record.metadata.contains("# address: 1-35"));
    QCOMPARE(record.statuses(), QByteArrayList(35, "ok"));
    QCOMPARE(record.column(2).constFirst(), QByteArray("1"));
    QCOMPARE(record.column(2).constLast(), QByteArray("35"));
}

void TestLogger::lateReplyIsNotTheNextAddresses()
{
    // Address 1 answers 150 ms after each request, past its 100 ms allowance;
    // address 2 answers as soon as the line is free.
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "1,2", "--late-address", "1:150", "--temp", "2345", "--hum",
                        "6000"}),
             qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("late.csv"));
    Logger logger;
    // Address 1 is given up after 100 ms and its reply comes 50 ms later, when address 2 is next.
    // The 500 ms interval leaves room for both in one cycle.
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-a", "1,2", "-i", "500", "-n", "3",
                                                         "--allowance", "100", "-o", path}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // Address 1's rows stay no_reply; its late reply is not address 2's answer.
    QCOMPARE(record.column(2), (QByteArrayList{"1", "2", "1", "2", "1", "2"}));
    QCOMPARE(record.statuses(),
             (QByteArrayList{"no_reply", "ok", "no_reply", "ok", "no_reply", "ok"}));
    // The odd rows are address 2's. Both the value and the raw reply are checked, so a row filled
    // from the other address's late bytes cannot pass.
    for (int row : {1, 3, 5}) {
        QCOMPARE(record.rows.at(row).value(3), QByteArray("23.45"));
        QCOMPARE(record.rows.at(row).value(7), QByteArray("020304092917701573"));
    }
    const QString errors = logger.errors();
    // Late replies are counted by themselves and are neither ok nor unexpected bytes. They do not
    // stop the backing off: after three misses the pace is still one cycle, 0.50 s.
    for (const QString &line :
         {QStringLiteral("  address 1: requests 3, ok 0, loss 100.00 %, response median -, "
                         "late 3, backed off: asked every 0.50 s\n"),
          QStringLiteral("  address 2: requests 3, ok 3, loss 0.00 %, response median "),
          QStringLiteral("  late replies: 3\n"), QStringLiteral("  unexpected bytes: 0\n")})
        QVERIFY2(errors.contains(line), qPrintable(errors));
    // A late reply changes no row, so the counts per status still agree with the record.
    QCOMPARE(summaryStatusCounts(errors), recordStatusCounts(record));
}

void TestLogger::silentAddressIsBackedOff()
{
    // Address 3 has no instrument. From its third miss on it is asked after
    // one cycle, then two, four: in cycles 0, 1, 2, 3, 5 and 9 of ten.
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "1,2"}), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("backoff.csv"));
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-a", "1-3", "-i", "200", "-n", "10",
                                                         "--allowance", "30", "-o", path}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // The record has no cycle column, so the cycle is worked out from the elapsed time: 1.004 s /
    // 0.2 s is rounded to 5. This holds while a row is less than half an interval late.
    QByteArrayList cyclesOfThree;
    for (const QByteArrayList &row : record.rows) {
        if (row.value(2) == "3")
            cyclesOfThree << QByteArray::number(qRound(row.value(1).toDouble() / 0.2));
    }
    // The misses in cycles 0, 1 and 2 start the backing off. The next requests follow after 1, 2
    // and 4 cycles: 3, 5 and 9.
    QCOMPARE(cyclesOfThree, (QByteArrayList{"0", "1", "2", "3", "5", "9"}));
    // The addresses that answer keep their full pace of ten requests each, whatever address 3
    // does.
    QCOMPARE(countOf(record.column(2), "1"), 10);
    QCOMPARE(countOf(record.column(2), "2"), 10);
    QCOMPARE(countOf(record.statuses(), "ok"), 20);
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QLatin1String("th5061e-log: address 3 has not answered 3 times in a "
                                           "row; asking it less often, up to every 30 s, until "
                                           "it answers\n")),
             qPrintable(errors));
    // The sixth miss, in cycle 9, doubles the wait again to 8 cycles: 8 x 0.2 s = 1.60 s. The run
    // ends before that request is due.
    QVERIFY2(errors.contains(QLatin1String("  address 3: requests 6, ok 0, loss 100.00 %, response "
                                           "median -, backed off: asked every 1.60 s\n")),
             qPrintable(errors));
    // Skipped cycles are not requests, so they count neither as rows nor as losses.
    QCOMPARE(summaryStatusCounts(errors), recordStatusCounts(record));
}

// Only a QCoreApplication is made, so the tests also run on a machine without a display.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
