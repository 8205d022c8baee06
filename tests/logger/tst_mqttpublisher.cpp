#include "logger/mqttpublisher.h"
#include "mqttbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

namespace {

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

MqttSettings settingsFor(quint16 port, const QString &prefix)
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.prefix = prefix;
    return s;
}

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
    MqttPublisher publisher(settingsFor(port, QStringLiteral("q")), 3);
    Notices notices(&publisher);
    QVERIFY2(publisher.start(), qPrintable(publisher.errorString()));
    // Nobody listens: the readings wait, the oldest go when the queue is full.
    for (int a = 1; a <= 5; ++a)
        publisher.publishReading(readingAt(quint8(a), a));
    QCOMPARE(publisher.dropped(), quint64(2));
    QCOMPARE(publisher.undelivered(), quint64(3));
    QCOMPARE(publisher.delivered(), quint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(!notices.lines.isEmpty(), 5000);
    QCOMPARE(notices.lines.constFirst(),
             QStringLiteral("mqtt: cannot reach mqtt://127.0.0.1:%1/q (Connection refused); "
                            "readings are queued (at most 3) and sent when it answers")
                 .arg(port));

    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty()) {
        publisher.finish(100);
        QCOMPARE(publisher.undelivered(), quint64(3));
        QSKIP(qPrintable(QStringLiteral("the rest needs a broker: ") + whyNot));
    }
    // The broker comes: the three newest arrive, retained, and nothing else.
    testbroker::Broker broker;
    broker.setPort(port);
    QVERIFY2(broker.start(), qPrintable(broker.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.delivered(), quint64(3), 10000);
    QCOMPARE(publisher.undelivered(), quint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(notices.lines.size(), 2, 5000);
    QCOMPARE(notices.lines.at(1),
             QStringLiteral("mqtt: connected to mqtt://127.0.0.1:%1/q").arg(port));
    testbroker::Subscriber subscriber;
    QVERIFY(subscriber.start(port, {QStringLiteral("q/+/state")}));
    QVERIFY(subscriber.waitFor([&] { return subscriber.messages().size() >= 3; }));
    QStringList topics;
    for (const testbroker::Message &m : subscriber.messages()) {
        QVERIFY(m.retained);
        topics << m.topic;
    }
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
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("o/1/state")).size() >= Count; }));
    const QList<QByteArray> states = subscriber.payloads(QStringLiteral("o/1/state"));
    QCOMPARE(states.size(), Count);
    for (int n = 0; n < Count; ++n)
        QCOMPARE(humidityOf(states.at(n)), double(n));

    // A clean end marks the logger offline itself.
    publisher.finish(5000);
    QCOMPARE(publisher.delivered(), quint64(Count));
    QCOMPARE(publisher.dropped(), quint64(0));
    QCOMPARE(publisher.undelivered(), quint64(0));
    QVERIFY(subscriber.waitFor(
        [&] { return subscriber.payloads(QStringLiteral("o/availability")).size() == 2; }));
    QCOMPARE(subscriber.payloads(QStringLiteral("o/availability")).constLast(),
             QByteArray("offline"));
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
    const auto configTopics = [&subscriber] {
        QStringList topics;
        for (const testbroker::Message &m : subscriber.messages()) {
            if (m.topic.endsWith(QLatin1String("/config")))
                topics << m.topic;
        }
        return topics;
    };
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
    QCOMPARE(configTopics(), ofAddress1);
    // The sensors come before their first state.
    QStringList order;
    for (const testbroker::Message &m : subscriber.messages())
        order << m.topic;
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
    QCOMPARE(publisher.delivered(), quint64(5));
    // Retained: a Home Assistant that subscribes later finds them.
    testbroker::Subscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("ha/#")}));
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

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
