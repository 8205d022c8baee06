#include "logger/mqttpublisher.h"
#include "mqttbroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

namespace {

Reading readingAt(quint8 address, int n)
{
    Reading r;
    r.time = QDateTime(QDate(2026, 12, 31), QTime(9, 0, 0).addMSecs(n), Qt::UTC);
    r.address = address;
    r.status = TransactionStatus::Ok;
    r.temperature = QStringLiteral("23.45");
    r.humidity = QString::number(n) + QStringLiteral(".00");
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
    MqttPublisher publisher(settingsFor(port, QStringLiteral("q")), {1, 2, 3, 4, 5}, 3);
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
    MqttPublisher publisher(settingsFor(broker.port(), QStringLiteral("o")), {1});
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

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
