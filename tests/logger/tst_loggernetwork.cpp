#include "loggerprocess.h"
#include "mqttbroker.h"
#include "simprocess.h"
#include "socatrelay.h"
#include "tests/support/heldlock.h"
#include "tests/support/testpki.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

const QString Password = QStringLiteral("s3cr3t-pw");

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The record's time of each row, per address.
QHash<QByteArray, QByteArrayList> timesByAddress(const Record &record)
{
    QHash<QByteArray, QByteArrayList> times;
    for (const QByteArrayList &row : record.rows)
        times[row.value(2)] << row.value(0);
    return times;
}

QByteArrayList stateTimes(const QList<QByteArray> &payloads)
{
    QByteArrayList times;
    for (const QByteArray &p : payloads)
        times << json(p).value(QStringLiteral("time")).toString().toLatin1();
    return times;
}

QStringList simArguments(const QString &addresses)
{
    return {QStringLiteral("--address"), addresses,
            QStringLiteral("--temp"),    QStringLiteral("2345"),
            QStringLiteral("--hum"),     QStringLiteral("6000")};
}

QStringList portArguments(const SimProcess &sim)
{
    return {QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("--settings"),
            sim.folder()};
}

// At most this many readings are on their way at once (the publisher's bound).
// How many of them a broker's stop catches depends on how long it takes to go,
// which a loaded machine stretches.
constexpr int MqttInFlightLimit = 100;

// The one spool folder an MQTT run made under ROOT/spool/.
QString spoolFolderUnder(const QString &root)
{
    const QDir spool(root + QStringLiteral("/spool"));
    const QStringList names = spool.entryList({QStringLiteral("mqtt-*")}, QDir::Dirs);
    return names.size() == 1 ? spool.filePath(names.constFirst()) : QString();
}

// The state times received on PREFIX/ADDRESS/state, per address.
QHash<QByteArray, QByteArrayList> receivedTimes(testbroker::Subscriber &subscriber,
                                                const QString &prefix,
                                                const QByteArrayList &addresses)
{
    QHash<QByteArray, QByteArrayList> times;
    for (const QByteArray &address : addresses)
        times[address] = stateTimes(subscriber.payloads(
            QStringLiteral("%1/%2/state").arg(prefix, QString::fromLatin1(address))));
    return times;
}

// The times as first received. QoS 1 may bring a reading twice, from either
// side of the broker that went: the logger sends again what it had sent and
// not seen acknowledged, and the broker what it had passed to the subscriber
// unacknowledged; each comes as one run of repeats of what was received
// last. Such repeats, in at most two runs, are counted in *again; any other
// is kept, so that the comparison with the record fails.
QByteArrayList onceEach(const QByteArrayList &times, int *again)
{
    QByteArrayList first;
    qsizetype beforeRun = -1; // what had been received when this run began
    int runs = 0;
    for (const QByteArray &time : times) {
        const qsizetype at = first.lastIndexOf(time);
        if (at < 0) {
            beforeRun = -1;
        } else {
            if (beforeRun < 0) {
                beforeRun = first.size();
                ++runs;
            }
            if (runs <= 2 && beforeRun - at <= MqttInFlightLimit) {
                ++*again;
                continue;
            }
        }
        first << time;
    }
    return first;
}

// Where two lists of times part, for a failure's message.
QString firstDifference(const QByteArrayList &actual, const QByteArrayList &expected)
{
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual.at(i) == expected.at(i))
        ++i;
    return QStringLiteral("%1 and %2 entries; at %3: %4 instead of %5")
        .arg(actual.size())
        .arg(expected.size())
        .arg(i)
        .arg(QString::fromLatin1(actual.mid(i, 4).join(' ')),
             QString::fromLatin1(expected.mid(i, 4).join(' ')));
}

int countOf(const QHash<QByteArray, QByteArrayList> &times)
{
    int n = 0;
    for (const QByteArrayList &list : times)
        n += int(list.size());
    return n;
}

// A broker that keeps a durable QoS 1 subscriber's session, and that
// subscriber on PREFIX/+/state: everything the logger sends while the
// subscriber is away stays queued for it.
void startQueuingBroker(testbroker::Broker &broker, testbroker::Subscriber &subscriber,
                        const QString &prefix, const QString &clientId)
{
    broker.setPersistent(true);
    broker.addListenerConfig({QStringLiteral("max_queued_messages 0")});
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QVERIFY(subscriber.start(broker.port(), {prefix + QStringLiteral("/+/state")},
                             {"-c", "-i", clientId, "-q", "1"}));
}

// Stops the broker under a running logger: the logger says it lost it, and
// polling and the record go on meanwhile, for ROWS more rows.
void loseBroker(testbroker::Broker &broker, Logger &logger, const QString &record, int rows)
{
    QVERIFY(broker.stop());
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QStringLiteral("mqtt: lost")), RunTimeoutMs);
    const int rowsAtLoss = int(readRecord(record).rows.size());
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(record).rows.size() >= rowsAtLoss + rows, RunTimeoutMs);
}

} // namespace

class TestLoggerNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tcpGateway();
    void tcpGatewayRefused();
    void scanThroughGateway_data();
    void scanThroughGateway();
    void scanThroughGatewayRefused();
    void mqttMessages();
    void mqttLastWillOnKill();
    void mqttBrokerRestart();
    void mqttOutageDeliveredInOrderOnce();
    void mqttSpoolAfterKillDuringOutage();
    void mqttDamagedSpool_data();
    void mqttDamagedSpool();
    void mqttSpoolRefused_data();
    void mqttSpoolRefused();
    void haDiscoveryAgainWhenHomeAssistantStarts();
    void mqttPasswords_data();
    void mqttPasswords();
    void mqttOverTls();

private:
    QTemporaryDir m_dir;
};

void TestLoggerNetwork::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestLoggerNetwork::tcpGateway()
{
    if (!SocatRelay::whyNot().isEmpty())
        QSKIP(qPrintable(SocatRelay::whyNot()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1,2,7"))), qPrintable(sim.lastError()));
    // A serial-to-Ethernet gateway that passes the bytes through.
    SocatRelay bridge;
    QVERIFY(bridge.start(SocatRelay::serialEnd(sim.slaveName())));
    const QString path = m_dir.filePath(QStringLiteral("tcp.csv"));
    Logger logger;
    QVERIFY(logger.start({"-p", bridge.url(), "-a", "1,2,7", "-i", "100", "-o", path}));
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).rows.size() >= 6, RunTimeoutMs);

    // The gateway goes away and comes back: one port_closed row, then rows again.
    bridge.stop();
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(path).statuses().contains("port_closed"), RunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QStringLiteral("port %1 lost (the gateway closed the connection)"
                                                "; reopening it every 1000 ms")
                                     .arg(bridge.url())),
        RunTimeoutMs);
    QVERIFY(bridge.start(SocatRelay::serialEnd(sim.slaveName())));
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.errors().contains(QStringLiteral("port %1 open again").arg(bridge.url())),
        RunTimeoutMs);
    const auto okAfterLoss = [&path] {
        const QByteArrayList statuses = readRecord(path).statuses();
        return statuses.mid(statuses.indexOf("port_closed")).count("ok");
    };
    QTRY_VERIFY_WITH_TIMEOUT(okAfterLoss() >= 6, RunTimeoutMs);
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QVERIFY(record.metadata.contains("# port: " + bridge.url().toUtf8()));
    QCOMPARE(record.statuses().count("port_closed"), 1);
    QCOMPARE(record.statuses().count("ok"), record.rows.size() - 1);
    QCOMPARE(record.column(3).count("23.45"), record.rows.size() - 1);
    // Polled in turn through the gateway, as on the line itself; after the
    // loss the cycle starts again with the first address.
    const QByteArrayList addresses = record.column(2);
    const QByteArrayList twoCycles{"1", "2", "7", "1", "2", "7"};
    QCOMPARE(addresses.mid(0, 6), twoCycles);
    QCOMPARE(addresses.mid(record.statuses().indexOf("port_closed") + 1, 6), twoCycles);
    QVERIFY2(logger.errors().contains(QLatin1String("  port lost: 1 time")),
             qPrintable(logger.errors()));
}

void TestLoggerNetwork::tcpGatewayRefused()
{
    const quint16 port = testbroker::freePort();
    QVERIFY(port != 0);
    const QString path = m_dir.filePath(QStringLiteral("refused.csv"));
    Logger logger;
    QCOMPARE(
        logger.run({"-p", QStringLiteral("tcp://127.0.0.1:%1").arg(port), "-n", "1", "-o", path}),
        3);
    QVERIFY2(logger.errors().contains(
                 QStringLiteral("th5061e-log: cannot open tcp://127.0.0.1:%1: connection refused\n")
                     .arg(port)),
             qPrintable(logger.errors()));
    QVERIFY(!QFile::exists(path));
}

void TestLoggerNetwork::scanThroughGateway_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QByteArray>("found");
    QTest::addColumn<int>("requests");

    // The address read, then its confirming read: two requests, no sweep.
    QTest::newRow("says its address")
        << QStringList{"--address", "7"} << QByteArray("19200,7,23.45,60.00,address_read\n") << 2;
    // The address read unanswered, then a read at 1 to 35, each find read twice.
    QTest::newRow("two found by reads") << QStringList{"--address", "3,12", "--no-broadcast-read"}
                                        << QByteArray("19200,3,23.45,60.00,measurement_read\n"
                                                      "19200,12,23.45,60.00,measurement_read\n")
                                        << 1 + 2 + 2;
}

// --scan through a gateway: addresses at the rate -b gives only, as the
// gateway sets the line's rate; the simulator hears nothing from other rates.
void TestLoggerNetwork::scanThroughGateway()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QByteArray, found);
    QFETCH(int, requests);

    if (!SocatRelay::whyNot().isEmpty())
        QSKIP(qPrintable(SocatRelay::whyNot()));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments + QStringList{"--temp", "2345", "--hum", "6000"}),
             qPrintable(sim.lastError()));
    // A serial-to-Ethernet gateway that passes the bytes through.
    SocatRelay bridge;
    QVERIFY(bridge.start(SocatRelay::serialEnd(sim.slaveName())));
    Logger logger;
    // A loaded machine may hold an answer up in socat; the silent addresses
    // still take only some seconds.
    QCOMPARE(logger.run({"--scan", "-p", bridge.url(), "-b", "19200", "--allowance", "150"}), 0);
    QCOMPARE(logger.standardOutput(),
             QByteArray("baud,address,temperature_c,humidity_rh,found_by\n") + found);
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QStringLiteral("th5061e-log: %1 is a gateway, which sets the line's "
                                            "rate itself: only addresses at 19200 baud (--baud) "
                                            "are tried\n")
                                 .arg(bridge.url())),
             qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("at 19200 baud, 150 ms allowance")),
             qPrintable(errors));
    QVERIFY2(!errors.contains(QStringLiteral("fault:")), qPrintable(errors));
    QCOMPARE(sim.waitForReceived(requests).received, requests);
}

void TestLoggerNetwork::scanThroughGatewayRefused()
{
    const quint16 port = testbroker::freePort();
    QVERIFY(port != 0);
    Logger logger;
    QCOMPARE(logger.run({"--scan", "-p", QStringLiteral("tcp://127.0.0.1:%1").arg(port)}), 3);
    QVERIFY2(logger.errors().contains(
                 QStringLiteral("th5061e-log: cannot open tcp://127.0.0.1:%1: connection refused\n")
                     .arg(port)),
             qPrintable(logger.errors()));
    QVERIFY(logger.standardOutput().isEmpty());
}

void TestLoggerNetwork::mqttMessages()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber live;
    QVERIFY(live.start(broker.port(), {"lab/#", "homeassistant/#"}));
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1,2"))), qPrintable(sim.lastError()));

    const QString path = m_dir.filePath(QStringLiteral("mqtt.csv"));
    Logger logger;
    QCOMPARE(logger.run(portArguments(sim) + QStringList{"-a", "1,2,9", "-i", "100", "-n", "3",
                                                         "--allowance", "30", "-o", path, "--mqtt",
                                                         broker.url("", "lab"), "--ha-discovery"}),
             0);
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.rows.size(), 9);
    QVERIFY(record.metadata.contains(
        QStringLiteral("# mqtt: mqtt://127.0.0.1:%1/lab").arg(broker.port()).toUtf8()));
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QLatin1String(
                 "  mqtt: 9 readings delivered, 0 dropped (queue full), 0 undelivered\n")),
             qPrintable(errors));

    // One message per row, with the row's time and values, in order.
    QVERIFY(live.waitFor(
        [&] { return live.payloads(QStringLiteral("lab/availability")).size() >= 2; }));
    const QHash<QByteArray, QByteArrayList> rowTimes = timesByAddress(record);
    for (const char *address : {"1", "2", "9"}) {
        const QString topic = QStringLiteral("lab/%1/state").arg(QLatin1String(address));
        const QList<QByteArray> states = live.payloads(topic);
        QCOMPARE(stateTimes(states), rowTimes.value(address));
        for (const QByteArray &p : states) {
            const QJsonObject state = json(p);
            if (QByteArray(address) == "9") {
                QCOMPARE(state.value(QStringLiteral("status")).toString(),
                         QStringLiteral("no_reply"));
                QVERIFY(!state.contains(QStringLiteral("temperature_c")));
            } else {
                QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
                QCOMPARE(state.value(QStringLiteral("temperature_c")).toDouble(), 23.45);
                QCOMPARE(state.value(QStringLiteral("humidity_rh")).toDouble(), 60.0);
                QVERIFY(state.value(QStringLiteral("response_ms")).isDouble());
            }
        }
    }
    QCOMPARE(live.payloads(QStringLiteral("lab/availability")),
             (QList<QByteArray>{"online", "offline"}));
    // Sensors for the two addresses that answered, none for 9, which never did.
    for (const char *address : {"1", "2", "9"}) {
        for (const char *entity : {"temperature", "humidity", "status", "response_time",
                                   "dew_point", "absolute_humidity"}) {
            const QList<QByteArray> configs =
                live.payloads(QStringLiteral("homeassistant/sensor/th5061e_%1_%2/config")
                                  .arg(QLatin1String(address), QLatin1String(entity)));
            if (QByteArray(address) == "9") {
                QCOMPARE(configs.size(), 0);
                continue;
            }
            QCOMPARE(configs.size(), 1);
            QCOMPARE(json(configs.constFirst()).value(QStringLiteral("state_topic")).toString(),
                     QStringLiteral("lab/%1/state").arg(QLatin1String(address)));
        }
    }
    int configCount = 0;
    for (const testbroker::Message &m : live.messages())
        configCount += m.topic.startsWith(QLatin1String("homeassistant/")) ? 1 : 0;
    QCOMPARE(configCount, 12);

    // Whoever subscribes later gets the last state of each address and the availability.
    testbroker::Subscriber late;
    QVERIFY(late.start(broker.port(), {"lab/#"}));
    QVERIFY(late.waitFor([&] { return late.messages().size() >= 4; }));
    for (const testbroker::Message &m : late.messages())
        QVERIFY2(m.retained, qPrintable(m.topic));
    QCOMPARE(late.payloads(QStringLiteral("lab/availability")), QList<QByteArray>{"offline"});
    for (const char *address : {"1", "2", "9"}) {
        const QList<QByteArray> last =
            late.payloads(QStringLiteral("lab/%1/state").arg(QLatin1String(address)));
        QCOMPARE(stateTimes(last), QByteArrayList{rowTimes.value(address).constLast()});
    }
}

void TestLoggerNetwork::mqttLastWillOnKill()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber availability;
    QVERIFY(availability.start(broker.port(), {"will/availability"}));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) +
                         QStringList{"-i", "100", "--mqtt", broker.url("", "will")}));
    QVERIFY(availability.waitFor(
        [&] { return availability.payloads(QStringLiteral("will/availability")).size() == 1; }));
    QCOMPARE(availability.payloads(QStringLiteral("will/availability")),
             QList<QByteArray>{"online"});

    // No chance to say goodbye: the broker says it for the logger.
    logger.kill();
    QVERIFY(availability.waitFor(
        [&] { return availability.payloads(QStringLiteral("will/availability")).size() == 2; }));
    QCOMPARE(availability.payloads(QStringLiteral("will/availability")).constLast(),
             QByteArray("offline"));
    testbroker::Subscriber late;
    QVERIFY(late.start(broker.port(), {"will/availability"}));
    QVERIFY(late.waitFor([&] { return late.messages().size() == 1; }));
    QVERIFY(late.messages().constFirst().retained);
    QCOMPARE(late.messages().constFirst().payload, QByteArray("offline"));
}

void TestLoggerNetwork::mqttBrokerRestart()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    broker.setPersistent(true);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    // A session the broker keeps across its restart, so that nothing the
    // logger sends while this subscriber reconnects is lost to the test.
    testbroker::Subscriber subscriber;
    QVERIFY(subscriber.start(broker.port(), {"restart/1/state"},
                             {"-c", "-i", "th5061e-test-restart", "-q", "1"}));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("restart.csv"));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) + QStringList{"-i", "100", "-o", path, "--mqtt",
                                                          broker.url("", "restart")}));
    const QString topic = QStringLiteral("restart/1/state");
    QVERIFY(subscriber.waitFor([&] { return subscriber.payloads(topic).size() >= 3; }));

    // Polling and the record go on while the broker is away.
    loseBroker(broker, logger, path, 5);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QStringLiteral("readings queued")),
                             RunTimeoutMs);
    const int rowsAfter = int(readRecord(path).rows.size());
    QVERIFY(subscriber.waitFor([&] {
        const QByteArrayList times = stateTimes(subscriber.payloads(topic));
        return QSet<QByteArray>(times.begin(), times.end()).size() >= rowsAfter;
    }));
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    QCOMPARE(record.statuses().count("ok"), record.rows.size());
    // Every row reached the broker, those of the outage after it came back.
    QVERIFY(subscriber.waitFor([&] {
        const QByteArrayList times = stateTimes(subscriber.payloads(topic));
        return QSet<QByteArray>(times.begin(), times.end()).size() >= record.rows.size();
    }));
    const QByteArrayList times = stateTimes(subscriber.payloads(topic));
    const QSet<QByteArray> received(times.begin(), times.end());
    for (const QByteArray &time : record.column(0))
        QVERIFY2(received.contains(time), time.constData());
    QVERIFY2(logger.errors().contains(QStringLiteral("  mqtt: %1 readings delivered, 0 dropped "
                                                     "(queue full), 0 undelivered\n")
                                          .arg(record.rows.size())),
             qPrintable(logger.errors()));
}

void TestLoggerNetwork::mqttOutageDeliveredInOrderOnce()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    testbroker::Subscriber subscriber;
    startQueuingBroker(broker, subscriber, "out", "th5061e-test-outage");
    if (QTest::currentTestFailed())
        return;
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1,2"))), qPrintable(sim.lastError()));
    const QString path = m_dir.filePath(QStringLiteral("outage.csv"));
    const QString spoolRoot = m_dir.filePath(QStringLiteral("outage-spool"));
    Logger logger;
    QVERIFY(logger.start(portArguments(sim) +
                         QStringList{"-a", "1,2", "-i", "100", "--allowance", "30", "-o", path,
                                     "--mqtt", broker.url("", "out"), "--spool", spoolRoot}));
    const QByteArrayList addresses{"1", "2"};
    QVERIFY(subscriber.waitFor(
        [&] { return countOf(receivedTimes(subscriber, "out", addresses)) >= 4; }));

    // While the broker is away the readings go to the spool folder.
    loseBroker(broker, logger, path, 10);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(logger.errors().contains(
                 QStringLiteral("readings are kept in the spool in %1 (at most 64 MiB)")
                     .arg(spoolFolderUnder(spoolRoot))),
             qPrintable(logger.errors()));
    QVERIFY(!QDir(spoolFolderUnder(spoolRoot)).entryList({"spool-*.bin"}).isEmpty());
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(QStringLiteral("delivered from the spool")),
                             RunTimeoutMs);
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);

    // Every row of the record, once, in the record's order, address by address.
    const Record record = readRecord(path);
    QVERIFY(record.wellFormed);
    const QHash<QByteArray, QByteArrayList> rowTimes = timesByAddress(record);
    const auto allIn = [&] {
        const QHash<QByteArray, QByteArrayList> times = receivedTimes(subscriber, "out", addresses);
        for (const QByteArray &address : addresses) {
            int repeats = 0;
            if (onceEach(times.value(address), &repeats).size() < rowTimes.value(address).size())
                return false;
        }
        return true;
    };
    QVERIFY2(subscriber.waitFor(allIn, RunTimeoutMs), qPrintable(logger.errors()));
    const QHash<QByteArray, QByteArrayList> received = receivedTimes(subscriber, "out", addresses);
    // QoS 1: what was on its way when the broker stopped may come twice (the
    // broker took it, its PUBACK never came, and it is sent again first); a
    // consumer tells it by address and time. Otherwise each once, in order.
    int again = 0;
    for (const QByteArray &address : addresses) {
        const QByteArrayList times = onceEach(received.value(address), &again);
        QVERIFY2(times == rowTimes.value(address),
                 qPrintable(firstDifference(times, rowTimes.value(address))));
    }
    QVERIFY2(again <= MqttInFlightLimit, QByteArray::number(again).constData());
    const QString errors = logger.errors();
    QVERIFY2(errors.contains(QStringLiteral("  mqtt: %1 readings delivered, 0 dropped (queue "
                                            "full), 0 undelivered\n")
                                 .arg(record.rows.size())),
             qPrintable(errors));
    QVERIFY2(errors.contains(QRegularExpression(
                 QStringLiteral("  mqtt spool %1: 0 from an earlier run, [1-9][0-9]* spooled, "
                                "[1-9][0-9]* delivered from it, 0 dropped \\(spool full\\), 0 "
                                "kept for the next run\n")
                     .arg(QRegularExpression::escape(spoolFolderUnder(spoolRoot))))),
             qPrintable(errors));
    // Drained: no segment is left behind.
    QVERIFY(QDir(spoolFolderUnder(spoolRoot)).entryList({"spool-*.bin"}).isEmpty());
}

void TestLoggerNetwork::mqttSpoolAfterKillDuringOutage()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    testbroker::Subscriber subscriber;
    startQueuingBroker(broker, subscriber, "kill", "th5061e-test-kill");
    if (QTest::currentTestFailed())
        return;
    SimProcess sim;
    QVERIFY2(sim.start(simArguments(QStringLiteral("1,2"))), qPrintable(sim.lastError()));
    const QString first = m_dir.filePath(QStringLiteral("kill-1.csv"));
    const QString second = m_dir.filePath(QStringLiteral("kill-2.csv"));
    const QString spoolRoot = m_dir.filePath(QStringLiteral("kill-spool"));
    const QStringList arguments =
        portArguments(sim) + QStringList{"-a",          "1,2",    "-i",     "100",
                                         "--allowance", "30",     "--mqtt", broker.url("", "kill"),
                                         "--spool",     spoolRoot};
    const QByteArrayList addresses{"1", "2"};
    {
        Logger logger;
        QVERIFY(logger.start(arguments + QStringList{"-o", first}));
        QVERIFY(subscriber.waitFor(
            [&] { return countOf(receivedTimes(subscriber, "kill", addresses)) >= 4; }));
        loseBroker(broker, logger, first, 20);
        if (QTest::currentTestFailed())
            return;
        // No chance to close anything.
        logger.kill();
    }
    const Record killed = readRecord(first);
    QVERIFY(killed.rows.size() >= 24);

    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    Logger again;
    QVERIFY(again.start(arguments + QStringList{"-o", second}));
    QTRY_VERIFY_WITH_TIMEOUT(again.errors().contains(QStringLiteral("delivered from the spool")),
                             RunTimeoutMs);
    QVERIFY2(again.errors().contains(QStringLiteral("from an earlier run wait in the spool")),
             qPrintable(again.errors()));
    again.signal(SIGINT);
    QCOMPARE(again.finish(), 0);

    // Each reading of the killed run arrives (some of the last second
    // before the kill may be lost; those delivered just before the outage
    // may come twice, as the delivered mark is synced once a second), and
    // they come in the order taken, before the new run's.
    const Record later = readRecord(second);
    QVERIFY(!later.rows.isEmpty());
    const QHash<QByteArray, QByteArrayList> killedTimes = timesByAddress(killed);
    const QHash<QByteArray, QByteArrayList> laterTimes = timesByAddress(later);
    QVERIFY(subscriber.waitFor([&] {
        const QHash<QByteArray, QByteArrayList> received =
            receivedTimes(subscriber, "kill", addresses);
        for (const QByteArray &address : addresses) {
            if (!received.value(address).contains(laterTimes.value(address).constLast()))
                return false;
        }
        return true;
    }));
    const QDateTime lastKilled = QDateTime::fromString(
        QString::fromLatin1(killed.rows.constLast().value(0)), Qt::ISODateWithMs);
    QVERIFY(lastKilled.isValid());
    const QHash<QByteArray, QByteArrayList> received = receivedTimes(subscriber, "kill", addresses);
    for (const QByteArray &address : addresses) {
        QByteArrayList distinct;
        for (const QByteArray &time : received.value(address)) {
            if (!distinct.contains(time))
                distinct << time;
        }
        QVERIFY2(std::is_sorted(distinct.begin(), distinct.end()), distinct.join(' ').constData());
        for (const QByteArray &time : killedTimes.value(address)) {
            const QDateTime at =
                QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs);
            if (at.msecsTo(lastKilled) > 1000)
                QVERIFY2(distinct.contains(time), time.constData());
        }
        for (const QByteArray &time : laterTimes.value(address))
            QVERIFY2(distinct.count(time) == 1, time.constData());
    }
}

void TestLoggerNetwork::mqttDamagedSpool_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("kept"); // of the six readings spooled
    QTest::addColumn<QString>("why");
    QTest::newRow("cut short") << "cut" << 5 << "cut short";
    QTest::newRow("bytes after the last entry") << "junk" << 6 << "";
    QTest::newRow("a byte of the last entry changed") << "flip" << 5 << "checksum";
}

void TestLoggerNetwork::mqttDamagedSpool()
{
    QFETCH(QString, damage);
    QFETCH(int, kept);
    QFETCH(QString, why);
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const quint16 port = testbroker::freePort();
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1/dmg").arg(port);
    QTemporaryDir spoolRoot;
    QVERIFY(spoolRoot.isValid());
    const QStringList arguments =
        portArguments(sim) + QStringList{"-i", "100", "--mqtt", url, "--spool", spoolRoot.path()};
    // No broker: six readings stay in the spool.
    Logger away;
    QCOMPARE(away.run(arguments +
                      QStringList{"-n", "6", "-o", m_dir.filePath("dmg-1-" + damage + ".csv")}),
             0);
    QVERIFY2(away.errors().contains(QLatin1String("6 kept for the next run")),
             qPrintable(away.errors()));
    const Record spooled = readRecord(m_dir.filePath("dmg-1-" + damage + ".csv"));
    QCOMPARE(spooled.rows.size(), 6);

    const QDir folder(spoolFolderUnder(spoolRoot.path()));
    const QStringList segments = folder.entryList({"spool-*.bin"}, QDir::Files, QDir::Name);
    QCOMPARE(segments.size(), 1);
    QFile segment(folder.filePath(segments.constFirst()));
    QVERIFY(segment.open(QIODevice::ReadWrite));
    const qint64 size = segment.size();
    if (damage == QLatin1String("cut")) {
        QVERIFY(segment.resize(size - 5));
    } else if (damage == QLatin1String("junk")) {
        QVERIFY(segment.seek(size));
        segment.write("not an entry at all");
    } else {
        QVERIFY(segment.seek(size - 3));
        const char byte = segment.read(1).at(0);
        QVERIFY(segment.seek(size - 3));
        segment.write(QByteArray(1, char(byte ^ 0x55)));
    }
    segment.close();

    testbroker::Broker broker;
    broker.setPort(port);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    QVERIFY(subscriber.start(port, {"dmg/1/state"}));
    Logger back;
    QVERIFY(back.start(arguments + QStringList{"-o", m_dir.filePath("dmg-2-" + damage + ".csv")}));
    QTRY_VERIFY_WITH_TIMEOUT(back.errors().contains(QStringLiteral("delivered from the spool")),
                             RunTimeoutMs);
    back.signal(SIGINT);
    QCOMPARE(back.finish(), 0);
    const QString errors = back.errors();
    // Read up to the last good entry, with a notice naming the file.
    QVERIFY2(errors.contains(QStringLiteral("th5061e-log: mqtt: %1: read up to its last good "
                                            "entry (%2 entries,")
                                 .arg(folder.filePath(segments.constFirst()))
                                 .arg(kept)),
             qPrintable(errors));
    if (!why.isEmpty())
        QVERIFY2(errors.contains(why), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("%1 readings from an earlier run wait").arg(kept)),
             qPrintable(errors));
    const Record later = readRecord(m_dir.filePath("dmg-2-" + damage + ".csv"));
    const QByteArrayList expected = spooled.column(0).mid(0, kept) + later.column(0);
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads("dmg/1/state").size() >= expected.size(); }));
    QCOMPARE(stateTimes(subscriber.payloads("dmg/1/state")), expected);
}

void TestLoggerNetwork::mqttSpoolRefused_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("in use by another logger") << "in use";
    QTest::newRow("cannot be made") << "not a folder";
}

void TestLoggerNetwork::mqttSpoolRefused()
{
    QFETCH(QString, why);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1/busy").arg(testbroker::freePort());
    QTemporaryDir spoolRoot;
    QVERIFY(spoolRoot.isValid());
    const QStringList arguments =
        portArguments(sim) + QStringList{"-i", "100", "--mqtt", url, "--spool", spoolRoot.path()};
    QString expected;
    std::unique_ptr<testsupport::HeldLock> held;
    if (why == QLatin1String("in use")) {
        Logger first;
        QCOMPARE(first.run(arguments + QStringList{"-n", "1", "-o", m_dir.filePath("busy-1.csv")}),
                 0);
        const QString folder = spoolFolderUnder(spoolRoot.path());
        QVERIFY(!folder.isEmpty());
        // Another logger holds it, as one on the same line and broker would.
        held = std::make_unique<testsupport::HeldLock>(folder + QStringLiteral("/spool.lock"));
        QVERIFY(held->isLocked());
        expected = QStringLiteral("th5061e-log: mqtt: Spool folder %1 is in use by another "
                                  "process\n")
                       .arg(folder);
    } else {
        // ROOT/spool is a file: no folder can be made under it.
        QFile file(spoolRoot.filePath(QStringLiteral("spool")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        expected = QStringLiteral("th5061e-log: mqtt: Cannot make spool folder %1/spool/mqtt-COM1-")
                       .arg(spoolRoot.path());
    }
    // The run stops before its record is made, rather than run without it.
    const QString second = m_dir.filePath(QStringLiteral("refused-%1.csv").arg(why));
    Logger other;
    QCOMPARE(other.run(arguments + QStringList{"-o", second}), 1);
    QVERIFY2(other.errors().startsWith(expected), qPrintable(other.errors()));
    QCOMPARE(other.errors().count(QLatin1Char('\n')), 1);
    QVERIFY(!QFile::exists(second));
}

void TestLoggerNetwork::haDiscoveryAgainWhenHomeAssistantStarts()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber live;
    QVERIFY(live.start(broker.port(), {"site/ha/sensor/#"}));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    Logger logger;
    QVERIFY(
        logger.start(portArguments(sim) + QStringList{"-i", "100", "--mqtt", broker.url("", "lab"),
                                                      "--ha-discovery", "--ha-prefix", "site/ha"}));
    // Sent once the instrument answered, after the subscription to the status topic.
    QVERIFY(live.waitFor([&] { return live.messages().size() == 6; }));

    // A Home Assistant that comes up with a broker that kept nothing says
    // online under its prefix; the logger answers with the sensors again.
    QVERIFY(testbroker::publish(broker.port(), QStringLiteral("site/ha/status"), "online"));
    QVERIFY(live.waitFor([&] { return live.messages().size() == 12; }));
    const QList<testbroker::Message> messages = live.messages();
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(messages.at(i + 6).topic, messages.at(i).topic);
        QCOMPARE(messages.at(i + 6).payload, messages.at(i).payload);
    }
    QCOMPARE(messages.constFirst().topic,
             QStringLiteral("site/ha/sensor/th5061e_1_temperature/config"));
    logger.signal(SIGINT);
    QCOMPARE(logger.finish(), 0);
}

void TestLoggerNetwork::mqttPasswords_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("fileMode"); // of the password file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("notice"); // %1: the password file; empty: no warning at all
    QTest::newRow("file") << "file" << 0600 << 0 << true << "";
    QTest::newRow("file readable by others")
        << "file" << 0644 << 0 << true
        << "th5061e-log: --mqtt-password-file: \"%1\" can be read by other users; make it "
           "private: chmod 600 \"%1\"\n";
    QTest::newRow("empty file") << "empty" << 0600 << 2 << false
                                << "th5061e-log: --mqtt-password-file: \"%1\" is empty";
    QTest::newRow("environment") << "environment" << 0600 << 0 << true << "";
    QTest::newRow("URL, with a warning") << "url" << 0600 << 0 << true << "process list";
    QTest::newRow("wrong password") << "wrong" << 0600 << 0 << false << "not authorised";
}

void TestLoggerNetwork::mqttPasswords()
{
    QFETCH(QString, way);
    QFETCH(int, fileMode);
    QFETCH(int, exitCode);
    QFETCH(bool, delivered);
    QFETCH(QString, notice);
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    testbroker::Broker broker;
    broker.addUser(QStringLiteral("th"), Password);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));

    const QString path = m_dir.filePath(QStringLiteral("pw-%1.csv").arg(way));
    const QString passwordFile = m_dir.filePath(QStringLiteral("pw-%1.txt").arg(way));
    if (notice.contains(QLatin1String("%1")))
        notice = notice.arg(passwordFile);
    QStringList arguments = portArguments(sim) + QStringList{"-i", "100", "-n", "5", "-o", path};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TH5061E_MQTT_PASSWORD"));
    if (way == QLatin1String("url")) {
        arguments << "--mqtt" << broker.url(QStringLiteral("th:%1@").arg(Password), "pw");
    } else if (way == QLatin1String("environment")) {
        arguments << "--mqtt" << broker.url(QStringLiteral("th@"), "pw");
        environment.insert(QStringLiteral("TH5061E_MQTT_PASSWORD"), Password);
    } else {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (way != QLatin1String("empty"))
            file.write(way == QLatin1String("wrong") ? "not-it\n" : Password.toUtf8() + '\n');
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(fileMode)), 0);
        arguments << "--mqtt" << broker.url(QStringLiteral("th@"), "pw") << "--mqtt-password-file"
                  << passwordFile;
    }
    Logger logger;
    logger.setEnvironment(environment);
    QVERIFY(logger.start(arguments));
    if (!notice.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(logger.errors().contains(notice), RunTimeoutMs);
    QCOMPARE(logger.finish(), exitCode);
    QVERIFY(!logger.standardOutput().contains(Password.toUtf8()));
    if (exitCode != 0) {
        // Refused before anything is opened: no record, nothing sent.
        QVERIFY2(!QFile::exists(path), qPrintable(path));
        QVERIFY(!broker.log().contains(QLatin1String("New client")));
        return;
    }
    if (notice.isEmpty()) {
        QVERIFY2(!logger.errors().contains(QLatin1String("chmod")), qPrintable(logger.errors()));
        QVERIFY2(!logger.errors().contains(QLatin1String("process list")),
                 qPrintable(logger.errors()));
    }

    // The record is whole either way, and the password is nowhere in sight.
    const Record record = readRecord(path);
    QCOMPARE(record.statuses(), QByteArrayList(5, "ok"));
    QVERIFY(record.metadata.contains(
        QStringLiteral("# mqtt: mqtt://th:***@127.0.0.1:%1/pw").arg(broker.port()).toUtf8()));
    QFile recordFile(path);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    QVERIFY(!recordFile.readAll().contains(Password.toUtf8()));
    const QString errors = logger.errors();
    QVERIFY2(!errors.contains(Password), qPrintable(errors));
    QVERIFY2(errors.contains(delivered ? QLatin1String("  mqtt: 5 readings delivered, 0 dropped "
                                                       "(queue full), 0 undelivered\n")
                                       : QLatin1String("  mqtt: 0 readings delivered, 0 dropped "
                                                       "(queue full), 5 undelivered\n")),
             qPrintable(errors));
}

void TestLoggerNetwork::mqttOverTls()
{
    if (!testbroker::whyNot().isEmpty())
        QSKIP(qPrintable(testbroker::whyNot()));
    if (testsupport::TestPki::openssl().isEmpty())
        QSKIP("openssl not installed, to make the test's certificates");
    testsupport::TestPki pki;
    QVERIFY2(pki.make(QStringLiteral("broker"), testbroker::WaitMs), qPrintable(pki.lastError()));

    testbroker::Broker broker;
    broker.addListenerConfig(
        {QStringLiteral("cafile ") + pki.filePath(QStringLiteral("ca.pem")),
         QStringLiteral("certfile ") + pki.filePath(QStringLiteral("broker.pem")),
         QStringLiteral("keyfile ") + pki.filePath(QStringLiteral("broker.key"))});
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.lastError()));
    const QString url = QStringLiteral("mqtts://127.0.0.1:%1/tls").arg(broker.port());
    for (const char *ca : {"ca.pem", "other.pem"}) {
        const bool trusted = QByteArray(ca) == "ca.pem";
        const QString path = m_dir.filePath(QStringLiteral("tls-%1.csv").arg(QLatin1String(ca)));
        Logger logger;
        // Long enough for the TLS handshake, or its refusal, to happen within
        // the run on a loaded machine: a run that ends first never connects.
        QVERIFY(logger.start(portArguments(sim) + QStringList{"-i", "1000", "-n", "3", "-o", path,
                                                              "--mqtt", url, "--mqtt-ca",
                                                              pki.filePath(QLatin1String(ca))}));
        if (!trusted)
            QTRY_VERIFY2_WITH_TIMEOUT(logger.errors().contains("certificate verify failed"),
                                      qPrintable(logger.errors()), RunTimeoutMs);
        QCOMPARE(logger.finish(), 0);
        QCOMPARE(readRecord(path).statuses(), QByteArrayList(3, "ok"));
        QVERIFY2(logger.errors().contains(
                     trusted ? QLatin1String("  mqtt: 3 readings delivered, 0 dropped (queue "
                                             "full), 0 undelivered\n")
                             : QLatin1String("  mqtt: 0 readings delivered, 0 dropped (queue "
                                             "full), 3 undelivered\n")),
                 qPrintable(logger.errors()));
    }
}

QTEST_GUILESS_MAIN(TestLoggerNetwork)
#include "tst_loggernetwork.moc"
