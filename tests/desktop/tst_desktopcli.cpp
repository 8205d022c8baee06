#include "simprocess.h"
#include "tests/desktop/recordfile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The executable as a user starts it: its options, exit codes and messages,
// and a recording run that is killed outright.
class TestDesktopCli : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void recordsUntilKilled();
};

namespace {

const int Bound = 10000;
// A program with a window and a record, up and running on a loaded machine.
const int StartBound = 30000;
const int RowsBound = 30000;

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TH_APP_PATH), arguments);
    Run result;
    if (!process.waitForFinished(Bound)) {
        process.kill();
        process.waitForFinished(Bound);
        result.err = QStringLiteral("<did not finish>");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

void TestDesktopCli::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // expected in standard output
    QTest::addColumn<QString>("err"); // expected in standard error

    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QString("th5061e " TH5061E_VERSION "\n") << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--settings <DIR>"
                            << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "th5061e: Unknown option 'bogus'.";
    QTest::newRow("stray argument") << QStringList{"file.csv"} << 2 << ""
                                    << "unexpected argument 'file.csv'";
    QTest::newRow("--poll without a value") << QStringList{"--poll"} << 2 << ""
                                            << "Missing value after '--poll'";
    QTest::newRow("--record twice")
        << QStringList{"--record", "a.csv", "--record", "b.csv"} << 2 << ""
        << "--record is given more than once";
    QTest::newRow("--record empty") << QStringList{"--record", ""} << 2 << ""
                                    << "--record needs a file name";
    QTest::newRow("--settings under a file")
        << QStringList{"--settings", "@file/sub"} << 2 << ""
        << "th5061e: cannot make the settings folder '@file/sub'";
    QTest::newRow("--settings is a file") << QStringList{"--settings", "@file"} << 2 << ""
                                          << "th5061e: the settings folder '@file' is a file";
    // A pipe nobody reads or writes would hold the window in its open for
    // good; /dev/zero would be read for ever.
    QTest::newRow("--record a named pipe")
        << QStringList{"--record", "@fifo"} << 2 << ""
        << "th5061e: --record: @fifo: it is a named pipe (FIFO), not a regular file";
    QTest::newRow("--record a device")
        << QStringList{"--record", "/dev/full"} << 2 << ""
        << "th5061e: --record: /dev/full: it is a character device, not a regular file";
    QTest::newRow("--open-record a named pipe")
        << QStringList{"--open-record", "@fifo"} << 2 << ""
        << "th5061e: --open-record: @fifo: it is a named pipe (FIFO), not a regular file";
    QTest::newRow("--open-record an endless device")
        << QStringList{"--open-record", "@file", "/dev/zero"} << 2 << ""
        << "th5061e: --open-record: /dev/zero: it is a character device, not a regular file";
}

void TestDesktopCli::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("@file"), file).replace(QStringLiteral("@fifo"), fifo);
    err.replace(QStringLiteral("@file"), file).replace(QStringLiteral("@fifo"), fifo);

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    if (out.isEmpty())
        QCOMPARE(result.out, QString());
    else
        QVERIFY2(result.out.contains(out), qPrintable(result.out));
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    // The settings folder is never made where it cannot be.
    QVERIFY(QFileInfo(file).isFile());
}

void TestDesktopCli::recordsUntilKilled()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    // The settings folder holds the simulator's link; comm.set goes beside it.
    QFile commSet(sim.folder() + QStringLiteral("/comm.set"));
    QVERIFY(commSet.open(QIODevice::WriteOnly));
    commSet.write("1,19200\r\n");
    commSet.close();
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("run.csv"));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TH_APP_PATH),
              {"--settings", sim.folder(), "--record", path, "--poll", "50"});
    QVERIFY(app.waitForStarted(Bound));

    // Started, the port open and the record begun: its header row is in the
    // file. A loaded two-core machine may take long to bring the window up.
    RecordFile record;
    QVERIFY2(
        QTest::qWaitFor([&] { return record.load(path) && record.headerRows == 1; }, StartBound),
        qPrintable(QString::fromLocal8Bit(app.readAllStandardError())));
    // Then the rows, waited for as they land in the file: 15 polls of 50 ms
    // are under a second on an idle machine.
    constexpr int Rows = 15;
    QVERIFY2(
        QTest::qWaitFor([&] { return record.load(path) && record.rows.size() >= Rows; }, RowsBound),
        qPrintable(QStringLiteral("%1 rows of %2 after %3 ms; stderr: %4")
                       .arg(record.rows.size())
                       .arg(Rows)
                       .arg(RowsBound)
                       .arg(QString::fromLocal8Bit(app.readAllStandardError()))));
    app.kill();
    QVERIFY(app.waitForFinished(Bound));
    QCOMPARE(app.exitStatus(), QProcess::CrashExit);

    QVERIFY(record.load(path));
    QVERIFY2(record.complete(), record.tail.constData());
    QCOMPARE(record.headerRows, 1);
    QCOMPARE(record.meta.value("interval_ms"), QStringLiteral("50"));
    QCOMPARE(record.meta.value("port"), QStringLiteral("COM1 (%1)").arg(sim.linkPath()));
    QVERIFY(record.rows.size() >= Rows);
    for (const QStringList &row : record.rows) {
        // The simulator drifts around 23.45 C and 60.00 %RH.
        QCOMPARE(row[RecordFile::Status], QStringLiteral("ok"));
        QVERIFY(qAbs(row[RecordFile::Temperature].toDouble() - 23.45) < 5);
        QVERIFY(qAbs(row[RecordFile::Humidity].toDouble() - 60.0) < 10);
    }
    QVERIFY(sim.stats().received >= record.rows.size());
    // The shell's own settings went to the folder given, beside comm.set.
    QVERIFY(QFile::exists(sim.folder() + QStringLiteral("/th5061e.ini")));
    QVERIFY(commSet.open(QIODevice::ReadOnly));
    QCOMPARE(commSet.readAll(), QByteArray("1,19200\r\n"));
}

QTEST_GUILESS_MAIN(TestDesktopCli)
#include "tst_desktopcli.moc"
