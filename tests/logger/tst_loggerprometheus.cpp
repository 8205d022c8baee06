#include "loggerprocess.h"
#include "mqttbroker.h"
#include "prometheusserver.h"
#include "simprocess.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Prometheus's start, its first scrape and a few more on a loaded two-core machine.
constexpr int PrometheusWaitMs = 90000;

} // namespace

class TestLoggerPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void scrapedByPrometheus();
    void portInUseStopsTheRun();
    void deploymentExamplesHold_data();
    void deploymentExamplesHold();
};

void TestLoggerPrometheus::scrapedByPrometheus()
{
    const QString why = PrometheusServer::whyNot();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess sim;
    QVERIFY2(sim.start({"--address", "3", "--temp", "2345", "--hum", "6000"}),
             qPrintable(sim.lastError()));

    const quint16 metricsPort = testbroker::freePort();
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    Logger logger;
    QVERIFY(logger.start({"-p", "COM1", "--settings", sim.folder(), "-a", "3", "-i", "500", "-o",
                          record, "--alarm", "temperature_c>20", "--metrics",
                          QString::number(metricsPort)}));

    PrometheusServer prometheus;
    QVERIFY2(prometheus.start(QStringLiteral("127.0.0.1:%1").arg(metricsPort), PrometheusWaitMs),
             qPrintable(prometheus.output()));
    const QString temperature = QStringLiteral("th5061e_temperature_celsius{address=\"3\"}");
    QTRY_COMPARE_WITH_TIMEOUT(prometheus.value(temperature), QStringLiteral("23.45"),
                              PrometheusWaitMs);
    // The labels as the issue names them: address and the port as given.
    const QJsonObject labels =
        prometheus.query(temperature).at(0).toObject().value(QStringLiteral("metric")).toObject();
    QCOMPARE(labels.value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
    QCOMPARE(prometheus.value(QStringLiteral("th5061e_up{address=\"3\"}")), QStringLiteral("1"));
    QCOMPARE(prometheus.value(QStringLiteral("th5061e_relative_humidity_percent{address=\"3\"}")),
             QStringLiteral("60"));
    QCOMPARE(prometheus.value(
                 QStringLiteral("th5061e_alarm{address=\"3\",rule=\"temperature_c_high\"}")),
             QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(
        prometheus.value(QStringLiteral("th5061e_transactions_total{address=\"3\",status=\"ok\"}"))
                .toInt() >= 2,
        PrometheusWaitMs);
    QVERIFY(
        prometheus.value(QStringLiteral("th5061e_response_seconds_count{address=\"3\"}")).toInt() >=
        1);
    QVERIFY(!prometheus.value(QStringLiteral("th5061e_build_info")).isEmpty());
    // Its own scrape found nothing to complain about (it asks for OpenMetrics).
    const QJsonObject target = prometheus.target();
    QCOMPARE(target.value(QStringLiteral("health")).toString(), QStringLiteral("up"));
    QCOMPARE(target.value(QStringLiteral("lastError")).toString(), QString());

    QVERIFY(sim.commandTaken("fault silent"));
    QTRY_COMPARE_WITH_TIMEOUT(prometheus.value(QStringLiteral("th5061e_up{address=\"3\"}")),
                              QStringLiteral("0"), PrometheusWaitMs);
    // The value is no longer exported, so its series ends: no sample at all.
    QTRY_COMPARE_WITH_TIMEOUT(prometheus.query(temperature).size(), qsizetype(0), PrometheusWaitMs);
    QVERIFY(prometheus.query(QStringLiteral("th5061e_dew_point_celsius")).isEmpty());
    QVERIFY(
        prometheus
            .value(QStringLiteral("th5061e_transactions_total{address=\"3\",status=\"no_reply\"}"))
            .toInt() >= 1);

    logger.signal(SIGTERM);
    QCOMPARE(logger.finish(), 0);
    static const QRegularExpression served(QStringLiteral("metrics: ([0-9]+) scrapes served on "
                                                          "127\\.0\\.0\\.1:%1\n")
                                               .arg(metricsPort));
    const QRegularExpressionMatch match = served.match(logger.errors());
    QVERIFY2(match.hasMatch(), qPrintable(logger.errors()));
    QVERIFY2(match.captured(1).toInt() >= 2, qPrintable(logger.errors()));
}

void TestLoggerPrometheus::portInUseStopsTheRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    const QString record = dir.filePath(QStringLiteral("record.csv"));

    Logger logger;
    QCOMPARE(logger.run({"-p", "COM1", "--settings", sim.folder(), "-o", record, "--metrics",
                         QStringLiteral(":%1").arg(holder.serverPort())}),
             1);
    const QString expected =
        QStringLiteral("th5061e-log: --metrics: cannot listen on 127.0.0.1:%1: ")
            .arg(holder.serverPort());
    QVERIFY2(logger.errors().startsWith(expected), qPrintable(logger.errors()));
    QVERIFY2(logger.errors().contains(QLatin1String("in use")), qPrintable(logger.errors()));
    // The run did not start: no record, no summary.
    QVERIFY(!QFile::exists(record));
    QVERIFY(!logger.errors().contains(QLatin1String("summary")));
}

void TestLoggerPrometheus::deploymentExamplesHold_data()
{
    QTest::addColumn<QStringList>("arguments");
    // docs/deployment.md's scrape config and alert rules, and the rules' own unit test.
    QTest::newRow("scrape config") << QStringList{"check", "config", "prometheus.yml"};
    QTest::newRow("alert rules") << QStringList{"check", "rules", "th5061e-rules.yml"};
    QTest::newRow("alerts fire") << QStringList{"test", "rules", "th5061e-rules.test.yml"};
}

void TestLoggerPrometheus::deploymentExamplesHold()
{
    QFETCH(QStringList, arguments);
    const QString promtool = testbroker::tool(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool not installed (Debian: apt-get install prometheus; ./test.sh installs it)");
    QProcess check;
    check.setWorkingDirectory(QStringLiteral(TH_PROMETHEUS_EXAMPLES));
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, arguments);
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             check.readAll().constData());
}

QTEST_GUILESS_MAIN(TestLoggerPrometheus)
#include "tst_loggerprometheus.moc"
