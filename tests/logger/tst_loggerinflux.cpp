/*
 * Runs the logger against a simulated instrument and an InfluxDB server, and takes the logger's
 * own record file as the reference for what the database must hold. Readings that can't be
 * delivered wait in a spool folder, and the tests follow them through an outage, a killed logger,
 * rejected or too large writes, a missing database and an untrusted certificate. The spool folder
 * is named after the record, so a second run with the same record path finds what the first one
 * left. The closing line on standard error, with its counts of written, rejected, dropped and kept
 * readings, is checked beside the points themselves.
 */
#include "influxserver.h"
#include "loggerprocess.h"
#include "simprocess.h"
#include "tests/support/testpki.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Used for creating, writing and querying alike, so a test can't look into another database than
// the logger wrote to.
const QString Database = QStringLiteral("test");

// Takes one address or several with commas, such as "1,2". An address the logger asks for that
// isn't listed here gets no reply.
QStringList simArguments(const QString &addresses)
{
    return {QStringLiteral("--address"), addresses,
            QStringLiteral("--temp"),    QStringLiteral("2345"),
            QStringLiteral("--hum"),     QStringLiteral("6000")};
}

// Turns the record's text into milliseconds since the epoch, the unit of a database row's time, so
// the zone the text is written in doesn't matter.
qint64 recordTimeMs(const QByteArray &text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Keeps the order of the record and its duplicates, so comparing two such lists also finds a
// reading lost, doubled or out of place.
QList<qint64> recordTimes(const Record &record)
{
    QList<qint64> times;
    for (const QByteArrayList &row : record.rows)
        times << recordTimeMs(row.value(0));
    return times;
}

QList<qint64> rowTimes(const QList<testinflux::Row> &rows)
{
    QList<qint64> times;
    for (const testinflux::Row &row : rows)
        times << row.timeMs;
    return times;
}

// Every row of the record is a point with its time, tags and values, and
// there is no other; a value the record leaves empty is no field.
void compareWithRecord(const QList<testinflux::Row> &rows, const Record &record,
                       const QString &port)
{
    // Comes first because equal lists also mean equal lengths: the loop below may then index the
    // record with the position of a database row.
    QCOMPARE(rowTimes(rows), recordTimes(record));
    // The record's column and the field it becomes. Columns 2 and 5, address and status, are text
    // and compared separately.
    const std::pair<int, const char *> numbers[] = {{3, "temperature_c"},
                                                    {4, "humidity_rh"},
                                                    {6, "response_ms"},
                                                    {8, "dew_point_c"},
                                                    {9, "absolute_humidity_gm3"}};
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject &point = rows[i].columns;
        const QByteArrayList &row = record.rows[i];
        QCOMPARE(point.value(QStringLiteral("address")).toString().toLatin1(), row.value(2));
        QCOMPARE(point.value(QStringLiteral("port")).toString(), port);
        QCOMPARE(point.value(QStringLiteral("status")).toString().toLatin1(), row.value(5));
        for (const auto &[column, field] : numbers) {
            const QString name = QLatin1String(field);
            // An empty column must be a missing field, not a zero: a no_reply row would otherwise
            // look like a measurement of 0.
            if (row.value(column).isEmpty()) {
                QVERIFY2(!point.contains(name), field);
            } else {
                QVERIFY2(point.contains(name), field);
                // Compared as numbers, since the record's text may have trailing zeros, as in
                // 29.00, that a JSON number doesn't keep.
                QCOMPARE(point.value(name).toDouble(), row.value(column).toDouble());
            }
        }
    }
}

// Stops influxd under a running logger: the logger says so, and takes 20
// more rows meanwhile, which wait in its spool.
void takeAnOutage(testinflux::Server &influx, Logger &logger, const QString &record)
{
    // The check macros below return just from this function, so a caller has to ask
    // currentTestFailed() before it goes on.
    influx.kill();
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QLatin1String("does not take readings")),
                             testinflux::WaitMs);
    // Counted after the logger has noticed the outage, so the 20 rows all fall within it: with 12
    // rows here, the wait ends at 32 or more.
    const int atKill = int(readRecord(record).rows.size());
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(record).rows.size() >= atKill + 20, testinflux::WaitMs);
}

} // namespace

// The tests run in the order declared, each with its own server and simulator, so an outage or a
// special setting in one doesn't reach the next.
class TestLoggerInflux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsComeBack();
    void serverRestart();
    void killedDuringOutage();
    void rejectedLinesDropped();
    void tooLargeBatchesSplit_data();
    void tooLargeBatchesSplit();
    void missingDatabaseKeepsLines();
    void overTls();

private:
    QStringList run(const SimProcess &sim, const testinflux::Server &influx, const QString &record,
                    const QStringList &more) const;
    // Holds the records and the spools. A record name used by two tests would also give them the
    // same spool, and one would deliver the other's readings.
    QTemporaryDir m_dir;
};

void TestLoggerInflux::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A skip in initTestCase() skips the whole set of tests, for example where no server is
    // installed.
    if (!testinflux::whyNot().isEmpty())
        QSKIP(qPrintable(testinflux::whyNot()));
}

// Builds the arguments and starts nothing. The spool follows from the record's base name:
// "restart.csv" gives "spool-restart". What the caller adds comes last.
QStringList TestLoggerInflux::run(const SimProcess &sim, const testinflux::Server &influx,
                                  const QString &record, const QStringList &more) const
{
    return QStringList{"-p",
                       "COM1",
                       "--settings",
                       sim.folder(),
                       "-o",
                       record,
                       "--influx",
                       influx.url(Database),
                       "--spool",
                       m_dir.filePath(QStringLiteral("spool-") + QFileInfo(record).baseName())} +
           more;
}

void TestLoggerInflux::rowsComeBack()
{
    testinflux::Server influx;
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1,2"))), qPrintable(sim.lastError()));
    // A port name with what the line protocol escapes: blanks, commas, equals signs.
    const QString port = m_dir.filePath(QStringLiteral("line 1,a=b"));
    // A symbolic link with the odd name, leading to the simulator's terminal, lets the logger open
    // a port whose name needs escaping.
    QVERIFY(QFile::link(sim.slaveName(), port));
    const QString path = m_dir.filePath(QStringLiteral("back.csv"));
    // Given here by hand because this test doesn't use run(), which would set the port to COM1.
    const QString spool = m_dir.filePath(QStringLiteral("spool-back"));
    const QString token = QStringLiteral("tok-9f8e7d6c5b");
    Logger logger;
    // Starts from the test's own environment, so the logger keeps the variables it needs besides
    // the token.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TH5061E_INFLUX_TOKEN"), token);
    logger.setEnvironment(environment);
    // Address 3 is silent: its rows have a status and no values.
    QCOMPARE(logger.run({"-p", port, "-a", "1,2,3", "-i", "100", "-n", "8", "-o", path, "--influx",
                         influx.url(Database), "--spool", spool}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    // Both kinds of row must be there, or the comparison below would not cover both filled and
    // empty values.
    QVERIFY(record.statuses().contains("no_reply"));
    QVERIFY(record.statuses().contains("ok"));
    QVERIFY(record.metadata.contains("# influx: " + influx.url(Database).toUtf8()));
    compareWithRecord(influx.rows(Database), record, port);
    // The count is taken from the record, so the summary must agree with the file rather than with
    // the arguments.
    QVERIFY2(logger.errors().contains(QStringLiteral("influx: %1 readings written, 0 rejected by "
                                                     "the database, 0 dropped (spool full), 0 "
                                                     "kept in the spool for the next run")
                                          .arg(record.rows.size())),
             qPrintable(logger.errors()));

    // The token is in no output, no record and no file name.
    QVERIFY(!logger.errors().contains(token));
    QFile recordFile(path);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    QVERIFY(!recordFile.readAll().contains(token.toUtf8()));
    // Goes through the subfolders as well; next() gives the path, so folder names are covered too.
    QDirIterator files(spool, QDir::AllEntries | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    int names = 0;
    while (files.hasNext()) {
        QVERIFY2(!files.next().contains(token), qPrintable(files.filePath()));
        ++names;
    }
    // An empty spool folder would pass the loop above without anything having been checked.
    QVERIFY(names > 0);
}

void TestLoggerInflux::serverRestart()
{
    testinflux::Server influx;
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("restart.csv"));
    Logger logger;
    // Without -n the logger goes on until the signal below, so the outage and the return both
    // happen within one run.
    QVERIFY(logger.start(run(sim, influx, path, {"-i", "100"})));
    // Points must have arrived before the server goes, so the later comparison covers readings
    // from before, during and after the outage.
    QTRY_VERIFY_WITH_TIMEOUT(influx.rows(Database).size() >= 5, testinflux::WaitMs);

    // Away for a while: what comes meanwhile waits in the spool.
    takeAnOutage(influx, logger, path);
    // Stops here if the outage didn't come about; the checks after it would fail for the wrong
    // reason.
    if (QTest::currentTestFailed())
        return;
    // Uses start() and not startWithDatabase(): the database and the points from before the outage
    // must still be there.
    QVERIFY2(influx.start(), qPrintable(influx.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QLatin1String("takes readings again")),
                             testinflux::WaitMs);
    // Five rows more than at the return, so fresh readings follow the spooled ones and the order
    // between them is tested.
    const int atReturn = int(readRecord(path).rows.size());
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).rows.size() >= atReturn + 5, testinflux::WaitMs);
    logger.signal(SIGINT);
    // The database is read after the logger has ended, when it has had its chance to send what was
    // left.
    QCOMPARE(logger.finish(), 0);

    // Every reading once, in order, at its own time.
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    compareWithRecord(influx.rows(Database), record, QStringLiteral("COM1"));
    QVERIFY2(logger.errors().contains(QLatin1String("0 kept in the spool for the next run")),
             qPrintable(logger.errors()));
}

void TestLoggerInflux::killedDuringOutage()
{
    testinflux::Server influx;
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("killed.csv"));
    {
        // The block ends the first logger's life before the second one takes over the same record
        // and spool.
        Logger first;
        QVERIFY(first.start(run(sim, influx, path, {"-i", "100"})));
        QTRY_VERIFY_WITH_TIMEOUT(influx.rows(Database).size() >= 3, testinflux::WaitMs);
        takeAnOutage(influx, first, path);
        if (QTest::currentTestFailed())
            return;
        // Ends the logger without the orderly stop that SIGINT gives, so what the next run finds
        // is what was already in the spool.
        first.kill();
    }
    // Read before the second run appends to the same file; the length of this list marks the
    // border between the runs.
    const QList<qint64> firstRun = recordTimes(readRecord(path));
    QVERIFY2(influx.start(), qPrintable(influx.lastError()));
    Logger second;
    // The same record path gives the same spool, which is how the second run comes to the readings
    // left by the first.
    QCOMPARE(second.run(run(sim, influx, path, {"-i", "100", "-n", "5", "--append"})), 0);
    QVERIFY2(second.errors().contains(QLatin1String("from an earlier run wait in the spool")),
             qPrintable(second.errors()));

    // Every reading of both runs arrives once, in order; the killed run may
    // have spooled one reading its record never got.
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    const QList<qint64> all = recordTimes(record);
    QCOMPARE(all.size(), firstRun.size() + 5);
    QList<qint64> points = rowTimes(influx.rows(Database));
    // One point more than rows is accepted, for a reading spooled but not yet recorded at the
    // kill. One point fewer would be a lost reading and fails.
    QVERIFY2(points.size() == all.size() || points.size() == all.size() + 1,
             qPrintable(QStringLiteral("%1 points, %2 rows").arg(points.size()).arg(all.size())));
    if (points.size() > all.size()) {
        // With 30 rows from the first run and 5 from the second, an extra point is the 31st, at
        // index 30: later than the first run's last row and earlier than the second run's first.
        // Once it is taken out, the lists must be equal.
        const int extra = int(firstRun.size());
        QVERIFY(points.at(extra) > firstRun.constLast() && points.at(extra) < all.at(extra));
        points.removeAt(extra);
    }
    QCOMPARE(points, all);
}

void TestLoggerInflux::rejectedLinesDropped()
{
    testinflux::Server influx;
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    // status taken as a number first: the logger's string status conflicts.
    const QByteArray conflict = "th5061e,address=9,port=x status=1 " +
                                QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 60000) +
                                '\n';
    // InfluxDB answers 204 when it has stored a write. The field's type is now a number, and as
    // that is checked per shard, the point is dated just a minute back, to lie near the logger's
    // readings.
    QCOMPARE(influx.write(Database, conflict).status, 204);
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("rejected.csv"));
    Logger logger;
    // At 300 ms apart the 8 readings take over two seconds, which leaves time for several batches
    // to be refused. Rejected data is no reason for a failing exit code.
    QCOMPARE(logger.run(run(sim, influx, path, {"-i", "300", "-n", "8"})), 0);
    QCOMPARE(readRecord(path).rows.size(), 8);
    const QString errors = logger.errors();
    // Said once, however many batches; dropped and counted, nothing kept.
    QCOMPARE(errors.count(QLatin1String("as bad data")), 1);
    QVERIFY2(errors.contains(QLatin1String("HTTP 400")), qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("field type conflict")), qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("influx: 0 readings written, 8 rejected by the "
                                           "database, 0 dropped (spool full), 0 kept")),
             qPrintable(errors));
    // The one row is the point written above by the test itself; none of the logger's 8 was
    // stored.
    QCOMPARE(influx.rows(Database).size(), 1);
}

void TestLoggerInflux::tooLargeBatchesSplit_data()
{
    // One limit makes batches too large but lets single lines through, the other is below the size
    // of a single line. They must end differently: halving delivers the lines in the first case
    // and can't help in the second.
    QTest::addColumn<int>("maxBodySize");
    QTest::addColumn<QStringList>("fragments"); // in standard error
    QTest::addColumn<int>("points");            // -1: the record's rows

    // Some 20 lines a second, far over 1500 bytes a request: halved until they fit.
    QTest::newRow("batches halved")
        << 1500 << QStringList{"as too large (HTTP 413", "influx: 60 readings written, 0 rejected"}
        << -1;
    // A line is some 170 bytes: alone still too large, so bad data (whether
    // a batch of several was halved first depends on how the first came).
    QTest::newRow("one line too large")
        << 100
        << QStringList{"as bad data (HTTP 413",
                       "influx: 0 readings written, 60 rejected by the database"}
        << 0;
}

void TestLoggerInflux::tooLargeBatchesSplit()
{
    QFETCH(int, maxBodySize);
    QFETCH(QStringList, fragments);
    QFETCH(int, points);
    testinflux::Server influx;
    // The setting must be added before the server starts. As an example for 1500 bytes: 20 lines
    // of 170 bytes are 3400, half of them 1700, still too large, and a quarter 850, which fits.
    influx.addHttpConfig({QStringLiteral("  max-body-size = %1").arg(maxBodySize)});
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    // The limit in the name gives each data row its own record and so its own spool.
    const QString path = m_dir.filePath(QStringLiteral("split%1.csv").arg(maxBodySize));
    Logger logger;
    QCOMPARE(logger.run(run(sim, influx, path, {"-i", "50", "-n", "60"})), 0);
    const QString errors = logger.errors();
    for (const QString &fragment : fragments)
        QVERIFY2(errors.contains(fragment), qPrintable(errors));
    const Record record = readRecord(path);
    // The record is complete whatever the database made of the readings.
    QCOMPARE(record.rows.size(), 60);
    // With -1 the points are compared one by one with the record; otherwise their number is
    // enough, as none is expected.
    if (points < 0)
        compareWithRecord(influx.rows(Database), record, QStringLiteral("COM1"));
    else
        QCOMPARE(influx.rows(Database).size(), points);
}

void TestLoggerInflux::missingDatabaseKeepsLines()
{
    testinflux::Server influx;
    // Started without creating the database, so the server answers but has nowhere to put the
    // readings.
    QVERIFY2(influx.start(), qPrintable(influx.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("nodb.csv"));
    {
        Logger logger;
        // The logger still ends with 0: the readings are in the record, and undelivered ones are
        // kept rather than lost.
        QCOMPARE(logger.run(run(sim, influx, path, {"-i", "100", "-n", "5"})), 0);
        const QString errors = logger.errors();
        QCOMPARE(errors.count(QLatin1String("refused the write (HTTP 404")), 1);
        QVERIFY2(errors.contains(QLatin1String("database not found")), qPrintable(errors));
        // Here 5 are kept and 0 rejected, unlike a type conflict: a missing database can be
        // created later, so the lines are still worth sending.
        QVERIFY2(errors.contains(QLatin1String("influx: 0 readings written, 0 rejected by the "
                                               "database, 0 dropped (spool full), 5 kept")),
                 qPrintable(errors));
    }
    // Once the database is there, the next run delivers them before its own.
    QVERIFY2(influx.query(QStringLiteral("CREATE DATABASE ") + Database),
             qPrintable(influx.lastError()));
    Logger logger;
    QCOMPARE(logger.run(run(sim, influx, path, {"-i", "100", "-n", "3", "--append"})), 0);
    // The 5 kept readings and the 3 new ones make 8.
    QVERIFY2(logger.errors().contains(QLatin1String("influx: 8 readings written")),
             qPrintable(logger.errors()));
    // Both runs are in the one record because of --append, so the comparison also shows that the
    // older readings kept their own times and their place.
    compareWithRecord(influx.rows(Database), readRecord(path), QStringLiteral("COM1"));
}

void TestLoggerInflux::overTls()
{
    // The certificates are made when the test runs, so without the openssl program there is
    // nothing to test with.
    if (testsupport::TestPki::openssl().isEmpty())
        QSKIP("openssl not installed, to make the test's certificates");
    testsupport::TestPki pki;
    QVERIFY2(pki.make(QStringLiteral("server"), testinflux::WaitMs), qPrintable(pki.lastError()));

    testinflux::Server influx;
    // Set before the start, as url() and the server both have to use TLS from then on.
    influx.setTls(pki.filePath(QStringLiteral("server.pem")),
                  pki.filePath(QStringLiteral("server.key")),
                  pki.filePath(QStringLiteral("ca.pem")));
    QVERIFY2(influx.startWithDatabase(Database), qPrintable(influx.lastError()));
    QVERIFY(influx.url(Database).startsWith(QLatin1String("https://")));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1"))), qPrintable(sim.lastError()));
    int written = 0;
    // The order matters: the trusted run sets the number of points that the untrusted run must
    // leave unchanged.
    for (const char *ca : {"ca.pem", "other.pem"}) {
        const bool trusted = QByteArray(ca) == "ca.pem";
        // Separate records give separate spools, so the readings kept in the second pass can't mix
        // with those of the first.
        const QString path = m_dir.filePath(QStringLiteral("tls-%1.csv").arg(trusted ? 1 : 2));
        Logger logger;
        const int code = logger.run(
            run(sim, influx, path, {"-i", "100", "-n", "4", "--influx-ca", pki.filePath(ca)}));
        const QString errors = logger.errors();
        // Both passes must end with 0; a certificate that isn't trusted counts as a server that
        // can't be reached, not as a failed run.
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(code).arg(errors)));
        if (trusted) {
            QVERIFY2(errors.contains(QLatin1String("influx: 4 readings written")),
                     qPrintable(errors));
            written = 4;
        } else {
            // Not trusted: nothing goes, everything is kept.
            QVERIFY2(errors.contains(QLatin1String("does not take readings")), qPrintable(errors));
            QVERIFY2(errors.contains(QLatin1String("0 readings written, 0 rejected by the "
                                                   "database, 0 dropped (spool full), 4 kept")),
                     qPrintable(errors));
        }
        // 4 after the first pass and still 4 after the second, so the database itself confirms
        // that nothing was sent.
        QCOMPARE(influx.rows(Database).size(), written);
    }
}

QTEST_GUILESS_MAIN(TestLoggerInflux)
#include "tst_loggerinflux.moc"
