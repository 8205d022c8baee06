#include "scan/addresschanger.h"
#include "serial/qserialdevice.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int RunTimeoutMs = 60000;
const QByteArray Header = "baud,address,temperature_c,humidity_rh,found_by\n";

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QString err;
    qint64 elapsedMs = 0;
};

// th5061e-log as a child process that dies with the test.
Run runLogger(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(TH_LOGGER_PATH));
    process.setArguments(arguments);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    Run run;
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForStarted(RunTimeoutMs) || !process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished(RunTimeoutMs);
        return run;
    }
    run.elapsedMs = timer.elapsed();
    run.out = process.readAllStandardOutput();
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

QStringList scanArguments(const SimProcess &sim)
{
    return {QStringLiteral("--scan"), QStringLiteral("-p"), QStringLiteral("COM1"),
            QStringLiteral("--settings"), sim.folder()};
}

// The simulator's address, as its state line gives it; -1 when it does not say.
int simAddress(SimProcess &sim)
{
    sim.command(QStringLiteral("state"));
    const QRegularExpressionMatch match =
        sim.waitForLine(QRegularExpression(QStringLiteral("^th5061e-sim: address=(\\d+) ")));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestScanPty : public QObject
{
    Q_OBJECT

private slots:
    void scanFindsTheInstrument_data();
    void scanFindsTheInstrument();
    void scanWithNothingAnswering();
    void scanExitCodes_data();
    void scanExitCodes();
    void guidedChange_data();
    void guidedChange();
};

void TestScanPty::scanFindsTheInstrument_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("says its address")
        << QStringList{"--address", "7", "--line-baud", "9600", "--temp", "2345", "--hum", "5678"}
        << QByteArray("9600,7,23.45,56.78,address_read\n");
    QTest::newRow("address read unanswered")
        << QStringList{"--address", "7",    "--line-baud",        "9600", "--temp", "2100",
                       "--hum",     "5678", "--no-broadcast-read"}
        << QByteArray("9600,7,21.00,56.78,measurement_read\n");
    // It answers, with FF FF in every register: found, with no values.
    QTest::newRow("sensor unplugged")
        << QStringList{"--address", "7", "--line-baud", "9600", "--fault", "ffff"}
        << QByteArray("9600,7,,,address_read\n");
}

// An instrument at 9600 baud and address 7, the scan starting at 19200: the
// CSV has the header and its one line, and the exit code is 0.
void TestScanPty::scanFindsTheInstrument()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QByteArray, line);

    SimProcess sim;
    QVERIFY2(sim.start(simArguments), qPrintable(sim.lastError()));
    // A short allowance keeps the three silent rates quick; the simulator
    // answers well within it.
    const Run run = runLogger(scanArguments(sim) + QStringList{"-b", "19200", "--allowance", "20"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, Header + line);
    QVERIFY2(run.err.contains(QStringLiteral("found 9600 baud, address 7")), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("fault:")), qPrintable(run.err));
    qInfo("found in %lld ms", run.elapsedMs);
}

// Nothing answers at any rate: exit 4, the header alone, in about the silent
// scan's 9.85 s at the default allowance.
void TestScanPty::scanWithNothingAnswering()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "7", "--fault", "silent"}), qPrintable(sim.lastError()));
    const Run run = runLogger(scanArguments(sim));
    QVERIFY2(run.exitCode == 4, qPrintable(QString::number(run.exitCode) + run.err));
    QCOMPARE(run.out, Header);
    QVERIFY2(run.err.contains(QStringLiteral("0 found")), qPrintable(run.err));
    qInfo("nothing answering, addresses 1-35 at four rates: %lld ms", run.elapsedMs);
    QVERIFY2(run.elapsedMs < 40000, qPrintable(QString::number(run.elapsedMs)));
    // The simulator counts what is sent to it: the address read and the read
    // at 7, at each of the four rates.
    QCOMPARE(sim.waitForReceived(8).received, 8);
}

void TestScanPty::scanExitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such port") << QStringList{"--scan", "-p", "/nonexistent/ttyX"} << 3
                                  << "/nonexistent/ttyX";
    QTest::newRow("all addresses without scan")
        << QStringList{"-p", "/dev/null", "--all-addresses"} << 2 << "--all-addresses needs --scan";
    QTest::newRow("scan with a record") << QStringList{"--scan", "-p", "/dev/null", "-o", "x.csv"}
                                        << 2 << "--output is for logging";
    QTest::newRow("scan with a bad rate")
        << QStringList{"--scan", "-p", "/dev/null", "-b", "1200"} << 2 << "--baud: \"1200\"";
}

void TestScanPty::scanExitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = runLogger(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestScanPty::guidedChange_data()
{
    QTest::addColumn<bool>("silenceAfterEcho");
    QTest::newRow("answers at the new address") << false;
    QTest::newRow("stops answering after the write") << true;
}

// The instrument at 7 on a real pseudo-terminal, changed to 12 with the
// address read finding it. When the simulator goes silent once the echo is
// in, the change is not confirmed and the result says so.
void TestScanPty::guidedChange()
{
    QFETCH(bool, silenceAfterEcho);

    SimProcess sim;
    QVERIFY2(
        sim.start({"--address", "7", "--line-baud", "9600", "--temp", "2345", "--hum", "5678"}),
        qPrintable(sim.lastError()));
    AddressChangeSettings settings;
    settings.device = sim.linkPath();
    settings.baudRate = 9600;
    settings.newAddress = 12;
    AddressChanger changer(new QSerialDevice, settings);
    bool silenced = false;
    if (silenceAfterEcho) {
        // The slot holds the changer until the simulator has switched, so
        // the read at the new address cannot overtake the switch.
        connect(&changer, &AddressChanger::echoReceived, this, [&](AddressEcho) {
            sim.command(QStringLiteral("fault silent"));
            silenced =
                sim.waitForLine(QRegularExpression(QStringLiteral("fault silent$"))).hasMatch();
        });
    }
    QSignalSpy finished(&changer, &AddressChanger::finished);
    QVERIFY2(changer.start(), qPrintable(changer.openError()));
    QVERIFY(finished.wait(15000));
    const AddressChangeResult r = changer.result();

    QCOMPARE(r.presentAddress, 7);
    QCOMPARE(r.foundBy, FoundBy::AddressRead);
    QVERIFY(r.written);
    QCOMPARE(r.echo, AddressEcho::FromOld);
    if (silenceAfterEcho) {
        QVERIFY(silenced);
        QCOMPARE(r.outcome, AddressChangeResult::Outcome::NotConfirmed);
        QVERIFY(!r.answersAtNew);
        QVERIFY(r.answersAtOld.has_value());
        QVERIFY(!*r.answersAtOld);
    } else {
        QCOMPARE(r.outcome, AddressChangeResult::Outcome::Changed);
        QVERIFY(r.answersAtNew);
        QCOMPARE(r.temperature, QStringLiteral("23.45"));
        QCOMPARE(r.humidity, QStringLiteral("56.78"));
    }
    // The simulator took the new address either way.
    QCOMPARE(simAddress(sim), 12);
}

QTEST_GUILESS_MAIN(TestScanPty)
#include "tst_scanpty.moc"
