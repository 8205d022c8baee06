/*
 * Runs the publisher against a real broker on this machine, or against a port where nobody
 * listens, and checks what arrives, in which order, and what the counters and notices say.
 * readingAt() puts a running number into the humidity, and humidityOf() gets it back from the
 * payload, so loss, repetition and order can be read off the received states. Tests that need a
 * broker or a relay skip themselves when the helper gives a reason why it cannot run. In the tests
 * with a spool, the folder is opened before start(), and finish() ends the publisher's work before
 * the final counts are compared.
 */
#include "logger/mqttpublisher.h"
#include "logger/mqttspoolentry.h"
#include "mqttbroker.h"
#include "socatrelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The number n goes into the humidity and, as milliseconds, into the time. The reading is filled
// in directly and not decoded, so numbers far above 100 pass as humidity and whole numbers come
// back exactly.
readings::Reading readingAt(quint8 address, int n)
{
    readings::Reading r;
    r.time = QDateTime(QDate(2026, 12, 31), QTime(9, 0, 0).addMSecs(n), Qt::UTC);
    r.address = address;
    r.status = readings::TransactionStatus::Ok;
    r.values[std::size_t(readings::Quantity::Temperature)] = 23.45;
    r.values[std::size_t(readings::Quantity::Humidity)] = double(n);
    r.responseMs = 5.0;
    return r;
}

// Each test passes a prefix of its own, so its topics and the broker address in its notices are
// easy to tell from another test's.
MqttSettings settingsFor(quint16 port, const QString &prefix)
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.prefix = prefix;
    return s;
}

// A payload that does not parse, or has no humidity, gives 0, which is also the number of the
// first reading.
double humidityOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload)
        .object()
        .value(QStringLiteral("humidity_rh"))
        .toDouble();
}

// Collects the publisher's notices in this thread.
class Notices : public QObject
{
public:
    explicit Notices(MqttPublisher *publisher)
    {
        connect(
            publisher, &MqttPublisher::notice, this, [this](const QString &line) { lines << line; },
            Qt::QueuedConnection);
    }
    QString joined() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;
};

} // namespace

class TestMqttPublisher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullQueueDropsTheOldest();
    void deliversInOrder();
    void discoveryForAnsweredAddresses();
    void inOrderAcrossBrokerRestart();
    void inOrderAfterALostConnection();
    void spoolKeepsWhatTheBrokerNeverHad();
    void spoolBoundDropsTheOldest();
};

void TestMqttPublisher::initTestCase()
{
    // A broker that goes away must show as an error, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
}

void TestMqttPublisher::fullQueueDropsTheOldest()
{
    const quint16 port = testbroker::freePort();
    QVERIFY(port != 0);
    // The queue takes 3 readings. The five below have five addresses and thus five topics, so the
    // broker's retained messages later show which of them survived; with one address, the last
    // alone would remain.
    MqttPublisher publisher(settingsFor(port, QStringLiteral("q")), 3);
    Notices notices(&publisher);
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    // Nobody listens: the readings wait, the oldest go when the queue is full.
    for (int a = 1; a <= 5; ++a)
        publisher.publishReading(readingAt(quint8(a), a));
    // 5 readings into 3 places: 1 and 2 are dropped, 3 to 5 wait. The counters are right as soon
    // as publishReading() returns, so no waiting is needed here.
    QCOMPARE(publisher.dropped(), quint64(2));
    QCOMPARE(publisher.undelivered(), quint64(3));
    QCOMPARE(publisher.delivered(), quint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(!notices.lines.isEmpty(), 5000);
    QCOMPARE(notices.lines.constFirst(),
             QStringLiteral("mqtt: cannot reach mqtt://127.0.0.1:%1/q (Connection refused); "
                            "readings are queued (at most 3) and sent when it answers")
                 .arg(port));

    // Asked this late so that the part above runs even on a machine without a broker. In that case
    // finish() must return although nobody answers, and the three waiting readings still count as
    // undelivered.
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty()) {
        publisher.finish(100);
        QCOMPARE(publisher.undelivered(), quint64(3));
        QSKIP(qPrintable(QStringLiteral("the rest needs a broker: ") + whyNot));
    }
    // The broker comes: the three newest arrive, retained, and nothing else.
    testbroker::Broker broker;
    // The publisher has been given this port and keeps trying it, so the broker has to come up on
    // the same one.
    broker.setPort(port);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.delivered(), quint64(3), 10000);
    QCOMPARE(publisher.undelivered(), quint64(0));
    // Two notices in all: the failed attempts in between are not reported again.
    QTRY_COMPARE_WITH_TIMEOUT(notices.lines.size(), 2, 5000);
    QCOMPARE(notices.lines.at(1),
             QStringLiteral("mqtt: connected to mqtt://127.0.0.1:%1/q").arg(port));
    // The subscriber starts after the delivery on purpose. A broker sets the retained flag on
    // messages it sends for a new subscription, so the flag below proves that the publisher asked
    // for retaining.
    testbroker::Subscriber subscriber;
    QVERIFY(subscriber.start(port, {QStringLiteral("q/+/state")}));
    QVERIFY(subscriber.waitFor([&] { return subscriber.messages().size() >= 3; }));
    QStringList topics;
    for (const testbroker::Message &m : subscriber.messages()) {
        QVERIFY(m.retained);
        topics << m.topic;
    }
    // The order in which a broker hands out retained messages is not fixed, so the topics are
    // sorted before the comparison.
    topics.sort();
    QCOMPARE(topics, (QStringList{"q/3/state", "q/4/state", "q/5/state"}));
    publisher.finish(2000);
}

void TestMqttPublisher::deliversInOrder()
{
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    // Subscribed before the publisher exists, because all 300 states go to one topic: a later
    // subscriber would get just the last one, as the retained message.
    QVERIFY(subscriber.start(broker.port(), {QStringLiteral("o/#")}));

    constexpr int Count = 300; // more than may be in flight at once
    MqttPublisher publisher(settingsFor(broker.port(), QStringLiteral("o")));
    Notices notices(&publisher);
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("o/availability")).size() == 1; }));
    QCOMPARE(subscriber.payloads(QStringLiteral("o/availability")), QList<QByteArray>{"online"});
    for (int n = 0; n < Count; ++n)
        publisher.publishReading(readingAt(1, n));
    // Waiting for at least Count and then comparing the exact size makes a state sent twice fail
    // at once, where waiting for equality would run into the timeout.
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("o/1/state")).size() >= Count; }));
    const QList<QByteArray> states = subscriber.payloads(QStringLiteral("o/1/state"));
    QCOMPARE(states.size(), Count);
    for (int n = 0; n < Count; ++n)
        QCOMPARE(humidityOf(states.at(n)), double(n));

    // A clean end marks the logger offline itself.
    publisher.finish(5000);
    // The availability messages are not in this count: it stands at 300 although "online" went out
    // too.
    QCOMPARE(publisher.delivered(), quint64(Count));
    QCOMPARE(publisher.dropped(), quint64(0));
    QCOMPARE(publisher.undelivered(), quint64(0));
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("o/availability")).size() == 2; }));
    QCOMPARE(subscriber.payloads(QStringLiteral("o/availability")).constLast(),
             QByteArray("offline"));
    // The single line shows that a clean end brings no notice of a lost connection.
    QTRY_COMPARE_WITH_TIMEOUT(
        notices.lines,
        QStringList{QStringLiteral("mqtt: connected to mqtt://127.0.0.1:%1/o").arg(broker.port())},
        5000);
}

void TestMqttPublisher::discoveryForAnsweredAddresses()
{
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    QVERIFY(subscriber.start(broker.port(), {QStringLiteral("d/#"), QStringLiteral("ha/#")}));
    // Picks out the sensor announcements in the order they came. The subscription to ha/# also
    // brings the ha/status messages this test sends itself.
    const auto configTopics = [&subscriber] {
        QStringList topics;
        for (const testbroker::Message &m : subscriber.messages()) {
            if (m.topic.endsWith(QLatin1String("/config")))
                topics << m.topic;
        }
        return topics;
    };
    // In the order in which the publisher sends them, since the comparisons below take the order
    // into account.
    const QStringList ofAddress1{
        "ha/sensor/th5061e_1_temperature/config", "ha/sensor/th5061e_1_humidity/config",
        "ha/sensor/th5061e_1_status/config",      "ha/sensor/th5061e_1_response_time/config",
        "ha/sensor/th5061e_1_dew_point/config",   "ha/sensor/th5061e_1_absolute_humidity/config"};

    MqttSettings settings = settingsFor(broker.port(), QStringLiteral("d"));
    settings.haDiscovery = true;
    settings.discoveryPrefix = QStringLiteral("ha");
    MqttPublisher publisher(settings);
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    // Sent after the subscription to ha/status: the broker has that one now.
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("d/availability")).size() == 1; }));

    // Address 9 never answers: it gets states but no sensors.
    readings::Reading silent;
    silent.time = QDateTime(QDate(2026, 12, 31), QTime(9, 0, 0), Qt::UTC);
    silent.address = 9;
    silent.status = readings::TransactionStatus::NoReply;
    publisher.publishReading(silent);
    publisher.publishReading(readingAt(1, 1));
    publisher.publishReading(silent);
    publisher.publishReading(readingAt(1, 2));
    QVERIFY(subscriber.waitFor([&] {
        return subscriber.payloads(QStringLiteral("d/1/state")).size() == 2 &&
               subscriber.payloads(QStringLiteral("d/9/state")).size() == 2;
    }));
    // Address 1 has sent two readings by now, but its six sensors were announced once.
    QCOMPARE(configTopics(), ofAddress1);
    // The sensors come before their first state.
    QStringList order;
    for (const testbroker::Message &m : subscriber.messages())
        order << m.topic;
    // The last of the six configs must come before the first state, which puts all six before it.
    // Home Assistant then knows the sensor when its value arrives.
    QVERIFY(order.lastIndexOf(ofAddress1.constLast()) < order.indexOf(QStringLiteral("d/1/state")));

    // Home Assistant starts again: its will said offline, its birth says online.
    QVERIFY(testbroker::publish(broker.port(), QStringLiteral("ha/status"), "offline"));
    QVERIFY(testbroker::publish(broker.port(), QStringLiteral("ha/status"), "online"));
    QVERIFY(subscriber.waitFor([&] { return configTopics().size() == 12; }));
    // A state after it closes the window: only "online" announced again.
    publisher.publishReading(readingAt(1, 3));
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("d/1/state")).size() == 3; }));
    QCOMPARE(configTopics(), ofAddress1 + ofAddress1);
    publisher.finish(2000);
    // Two readings of address 9 and three of address 1. The configs, sent twice, are not counted
    // as delivered readings.
    QCOMPARE(publisher.delivered(), quint64(5));
    // Retained: a Home Assistant that subscribes later finds them.
    testbroker::Subscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("ha/#")}));
    // Six and not twelve: the second announcement replaced the first under the same topics.
    QVERIFY(late.waitFor([&] { return late.messages().size() == 6; }));
    QStringList retained;
    for (const testbroker::Message &m : late.messages()) {
        QVERIFY(m.retained);
        retained << m.topic;
    }
    retained.sort();
    QStringList expected = ofAddress1;
    expected.sort();
    QCOMPARE(retained, expected);
}

void TestMqttPublisher::inOrderAcrossBrokerRestart()
{
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    testbroker::Broker broker;
    broker.setPersistent(true);
    // 0 lifts the limit on messages the broker queues for a client. With a limit it could itself
    // throw away part of the 3500 states, and the gap would look like the publisher's doing.
    broker.addListenerConfig({QStringLiteral("max_queued_messages 0")});
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    // The options keep the subscriber's session under a fixed client id with QoS 1. The broker,
    // which is persistent, then holds its messages over the restart; with a clean session those
    // sent while it was away would be lost.
    QVERIFY(subscriber.start(broker.port(), {QStringLiteral("r/1/state")},
                             {"-c", "-i", "th5061e-test-order", "-q", "1"}));
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    MqttPublisher publisher(settingsFor(broker.port(), QStringLiteral("r")));
    QString error;
    QVERIFY2(publisher.openSpool(spool.path(), 64 * 1024 * 1024, &error), qPrintable(error));
    Notices notices(&publisher);
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);

    // A burst, and the broker stops while many are on their way: libmosquitto
    // sends those again on the next connection, and the rest must follow them.
    constexpr int Before = 3000;
    constexpr int During = 500;
    for (int n = 0; n < Before; ++n)
        publisher.publishReading(readingAt(1, n));
    QVERIFY(broker.stop());
    // The second lot must be queued without a connection, so the test waits until the publisher
    // has noticed the loss. Numbers 3000 to 3499 then line up behind what is left of the burst.
    QTRY_VERIFY_WITH_TIMEOUT(!publisher.isConnected(), 10000);
    for (int n = Before; n < Before + During; ++n)
        publisher.publishReading(readingAt(1, n));
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.undelivered(), quint64(0), 30000);
    publisher.finish(5000);

    QList<double> humidities;
    // The list is built anew at each look until its last entry is 3499. That works as an end mark
    // because repeats are sent before newer readings, so nothing should follow the highest number.
    QVERIFY(subscriber.waitFor(
        [&] {
            humidities.clear();
            for (const QByteArray &p : subscriber.payloads(QStringLiteral("r/1/state")))
                humidities << humidityOf(p);
            return !humidities.isEmpty() && humidities.constLast() == double(Before + During - 1);
        },
        30000));
    // At least once (QoS 1): what the broker took as it stopped, without its
    // PUBACK coming back, is sent again first; otherwise each once, in order.
    int highest = -1;
    int again = 0;
    for (const double h : humidities) {
        const int n = int(h);
        if (n <= highest) {
            // Only messages still in flight can be sent again, so a repeat cannot reach back
            // further than that limit.
            QVERIFY2(highest - n < MqttPublisher::InFlightLimit,
                     qPrintable(QStringLiteral("%1 after %2").arg(n).arg(highest)));
            ++again;
            continue;
        }
        QCOMPARE(n, highest + 1);
        highest = n;
    }
    QCOMPARE(highest, Before + During - 1);
    // One restart means one round of repeats, so their total is bounded by the same limit.
    QVERIFY(again <= MqttPublisher::InFlightLimit);
    QCOMPARE(publisher.dropped(), quint64(0));
}

void TestMqttPublisher::inOrderAfterALostConnection()
{
    QString whyNot = testbroker::whyNot();
    if (whyNot.isEmpty())
        whyNot = SocatRelay::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    testbroker::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    // Connected to the broker directly and not through the relay, so cutting the relay hits the
    // publisher alone.
    QVERIFY(subscriber.start(broker.port(), {QStringLiteral("l/1/state")}));
    SocatRelay proxy;
    QVERIFY(proxy.start(SocatRelay::tcpEnd(broker.port())));
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    MqttPublisher publisher(settingsFor(proxy.port(), QStringLiteral("l")));
    QString error;
    QVERIFY2(publisher.openSpool(spool.path(), 64 * 1024 * 1024, &error), qPrintable(error));
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
    publisher.publishReading(readingAt(1, 0));
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("l/1/state")).size() == 1; }));

    // The subscriber having reading 0 does not mean its acknowledgement is back. Without this wait
    // the freeze could catch it still in flight, and it would be sent and received a second time.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.undelivered(), quint64(0), 10000);

    // A few go out and never arrive: libmosquitto holds them as in flight
    // and sends them again on the next connection, before any newer one.
    proxy.freeze();
    for (int n = 1; n <= 5; ++n)
        publisher.publishReading(readingAt(1, n));
    // All five stay undelivered: a reading counts as delivered when the broker has acknowledged
    // it, not when it was handed over for sending.
    QCOMPARE(publisher.undelivered(), quint64(5));
    proxy.cut();
    QTRY_VERIFY_WITH_TIMEOUT(!publisher.isConnected(), 10000);
    // These are queued without a connection and must end up behind 1 to 5, which are waiting to be
    // sent again.
    for (int n = 6; n <= 10; ++n)
        publisher.publishReading(readingAt(1, n));
    // The publisher's settings still hold the relay's first port, so the reconnect depends on the
    // relay listening there again.
    QVERIFY(proxy.start(SocatRelay::tcpEnd(broker.port())));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.undelivered(), quint64(0), 15000);
    publisher.finish(2000);
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("l/1/state")).size() >= 11; }));
    QList<double> humidities;
    for (const QByteArray &p : subscriber.payloads(QStringLiteral("l/1/state")))
        humidities << humidityOf(p);
    // The exact list can be demanded here, without allowing for repeats, because the broker never
    // got 1 to 5 before the cut.
    QCOMPARE(humidities, (QList<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

void TestMqttPublisher::spoolKeepsWhatTheBrokerNeverHad()
{
    const quint16 port = testbroker::freePort();
    QVERIFY(port != 0);
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    constexpr int Count = 40;
    {
        // Nobody listens; the process ends with everything still there.
        MqttPublisher publisher(settingsFor(port, QStringLiteral("k")), 4);
        QString error;
        QVERIFY2(publisher.openSpool(spool.path(), 64 * 1024 * 1024, &error), qPrintable(error));
        Notices notices(&publisher);
        QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
        // Alarms first and readings second, in one queue. Switching between ON and OFF makes the
        // order of the alarms visible later.
        for (int n = 0; n < Count; ++n)
            publisher.publishAlarm(1, QStringLiteral("hot"), n % 2 == 0);
        for (int n = 0; n < Count; ++n)
            publisher.publishReading(readingAt(1, n));
        // More than the memory part holds: none dropped, all kept on disk.
        QCOMPARE(publisher.undelivered(), quint64(2 * Count));
        QCOMPARE(publisher.dropped(), quint64(0));
        QTRY_VERIFY_WITH_TIMEOUT(!notices.lines.isEmpty(), 5000);
        QCOMPARE(notices.lines.constFirst(),
                 QStringLiteral("mqtt: cannot reach mqtt://127.0.0.1:%1/k (Connection refused); "
                                "readings are kept in the spool in %2 (at most 64 MiB) and sent "
                                "when it answers")
                     .arg(port)
                     .arg(spool.path()));
        publisher.finish(100);
        const MqttPublisher::SpoolCounts counts = publisher.spoolCounts();
        // After finish() all 80 are in the folder, including those that would have fitted in
        // memory; otherwise they would be lost with the process.
        QCOMPARE(counts.held, qint64(2 * Count));
        QCOMPARE(counts.spooled, quint64(2 * Count));
        QCOMPARE(counts.fromSpool, quint64(0));
    }
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the rest needs a broker: ") + whyNot));
    testbroker::Broker broker;
    broker.setPort(port);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    testbroker::Subscriber subscriber;
    // Listening before the second publisher starts, since the alarms share one topic and the
    // readings another. Afterwards just the last of each would be left as retained.
    QVERIFY(subscriber.start(port, {QStringLiteral("k/#")}));

    MqttSettings settings = settingsFor(port, QStringLiteral("k"));
    settings.alarmRules << QStringLiteral("hot");
    MqttPublisher publisher(settings);
    Notices notices(&publisher);
    QString error;
    QVERIFY2(publisher.openSpool(spool.path(), 64 * 1024 * 1024, &error), qPrintable(error));
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    // The earlier run's first, then this one's.
    publisher.publishReading(readingAt(1, Count));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.undelivered(), quint64(0), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notices.joined().contains(QLatin1String("delivered from the spool")),
                             5000);
    // The notices count alarms as readings too: 40 + 40 = 80 from the earlier run, and 81 with
    // this run's one.
    QVERIFY2(notices.lines.contains(
                 QStringLiteral("mqtt: %1 readings from an earlier run wait in the spool in %2; "
                                "they go first")
                     .arg(2 * Count)
                     .arg(spool.path())),
             qPrintable(notices.joined()));
    QVERIFY2(notices.lines.contains(QStringLiteral("mqtt: %1 readings delivered from the spool "
                                                   "in %2")
                                        .arg(2 * Count + 1)
                                        .arg(spool.path())),
             qPrintable(notices.joined()));
    publisher.finish(2000);
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("k/1/state")).size() == Count + 1; }));
    const QList<QByteArray> states = subscriber.payloads(QStringLiteral("k/1/state"));
    for (int n = 0; n <= Count; ++n)
        QCOMPARE(humidityOf(states.at(n)), double(n));
    // The alarms as they were queued, before the readings, with their topic and retain flag.
    QList<testbroker::Message> alarms;
    for (const testbroker::Message &m : subscriber.messages()) {
        if (m.topic.startsWith(QLatin1String("k/1/alarm/")))
            alarms << m;
    }
    QCOMPARE(alarms.size(), Count);
    for (int n = 0; n < Count; ++n)
        QCOMPARE(alarms.at(n).payload, QByteArray(n % 2 == 0 ? "ON" : "OFF"));
    // carried counts what was found in the folder at the start, fromSpool what was delivered out
    // of it, so the two differ by this run's one reading. Nothing may be held any more at the end.
    const MqttPublisher::SpoolCounts counts = publisher.spoolCounts();
    QCOMPARE(counts.carried, quint64(2 * Count));
    // This run's reading came before the connection, so through the folder too.
    QCOMPARE(counts.fromSpool, quint64(2 * Count + 1));
    QCOMPARE(counts.held, qint64(0));
}

void TestMqttPublisher::spoolBoundDropsTheOldest()
{
    const quint16 port = testbroker::freePort();
    QVERIFY(port != 0);
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    constexpr int Count = 12000; // some 2 MiB as spool entries
    // About half of what 12000 entries need, so the bound is sure to be reached.
    constexpr qint64 Bound = 1024 * 1024;
    quint64 dropped = 0;
    {
        MqttPublisher publisher(settingsFor(port, QStringLiteral("b")));
        QString error;
        QVERIFY2(publisher.openSpool(spool.path(), Bound, &error), qPrintable(error));
        Notices notices(&publisher);
        QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
        for (int n = 0; n < Count; ++n)
            publisher.publishReading(readingAt(1, n));
        publisher.finish(100);
        // Taken after finish(), when nothing more can be added, and kept outside the block because
        // the check of the folder below needs it.
        dropped = publisher.dropped();
        QVERIFY(dropped > 0);
        // Nothing goes missing uncounted: each reading is either still waiting or among the
        // dropped.
        QCOMPARE(publisher.undelivered() + dropped, quint64(Count));
        const MqttPublisher::SpoolCounts counts = publisher.spoolCounts();
        QCOMPARE(counts.dropped, dropped);
        QVERIFY(counts.bytesOnDisk <= Bound);
        // Told once, not for every entry dropped.
        const QString full = QStringLiteral("mqtt: the spool in %1 holds its most (1 MiB); the "
                                            "oldest readings in it are dropped, counted in the "
                                            "summary")
                                 .arg(spool.path());
        QTRY_VERIFY_WITH_TIMEOUT(notices.lines.contains(full), 5000);
        QCOMPARE(notices.lines.count(full), 1);
    }
    // What is left is the newest, from the first one not dropped on.
    SpoolQueue queue([] { return qint64(0); });
    QString error;
    QVERIFY2(queue.open(spool.path(), &error), qPrintable(error));
    QCOMPARE(queue.size(), qint64(Count) - qint64(dropped));
    const QVector<SpoolEntry> oldest = queue.peek(1);
    QCOMPARE(oldest.size(), 1);
    const std::optional<MqttMessage> message = mqttspoolentry::decode(oldest.constFirst().payload);
    QVERIFY(message);
    QCOMPARE(message->topic, QByteArray("b/1/state"));
    // Dropping from the front makes the number of the oldest survivor equal to the number dropped.
    // With 5000 dropped, 0 to 4999 would be gone, the oldest would be 5000 and 7000 entries would
    // be left.
    QCOMPARE(humidityOf(message->payload), double(dropped));
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
