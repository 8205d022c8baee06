#include "logger/mqttpayload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestMqttPayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void state_data();
    void state();
    void availability();
    void discovery();
};

namespace {

MqttSettings settings()
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.prefix = QStringLiteral("lab/th");
    return s;
}

QJsonObject object(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

} // namespace

void TestMqttPayload::initTestCase()
{
    // A decimal comma in the locale must not reach the JSON.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestMqttPayload::state_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QString>("temperature"); // empty: none
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<double>("responseMs"); // negative: none
    QTest::addColumn<QByteArray>("expected");
    const int ok = int(TransactionStatus::Ok);
    QTest::newRow("ok") << ok << 0 << "23.45"
                        << "60.00" << 11.134
                        << QByteArray("{\"humidity_rh\":60,\"response_ms\":11.13,\"status\":\"ok\","
                                      "\"temperature_c\":23.45,\"time\":\"T\"}");
    QTest::newRow("below zero") << ok << 0 << "-5.25"
                                << "99.90" << 4.0
                                << QByteArray("{\"humidity_rh\":99.9,\"response_ms\":4,\"status\":"
                                              "\"ok\",\"temperature_c\":-5.25,\"time\":\"T\"}");
    QTest::newRow("no reply") << int(TransactionStatus::NoReply) << 0 << ""
                              << "" << -1.0
                              << QByteArray("{\"status\":\"no_reply\",\"time\":\"T\"}");
    // Response times are an ok reading's only: a failed one's bytes say
    // nothing of how fast the instrument answers.
    QTest::newRow("bad crc has no response time")
        << int(TransactionStatus::BadCrc) << 0 << ""
        << "" << 7.031 << QByteArray("{\"status\":\"bad_crc\",\"time\":\"T\"}");
    QTest::newRow("wrong address has no response time")
        << int(TransactionStatus::WrongAddress) << 0 << ""
        << "" << 0.0 << QByteArray("{\"status\":\"wrong_address\",\"time\":\"T\"}");
    QTest::newRow("exception") << int(TransactionStatus::Exception) << 2 << ""
                               << "" << 5.0
                               << QByteArray("{\"status\":\"exception_02\",\"time\":\"T\"}");
    QTest::newRow("invalid humidity only")
        << int(TransactionStatus::Invalid) << 0 << "21.00"
        << "" << 6.5 << QByteArray("{\"status\":\"invalid\",\"temperature_c\":21,\"time\":\"T\"}");
    QTest::newRow("port closed") << int(TransactionStatus::PortClosed) << 0 << ""
                                 << "" << -1.0
                                 << QByteArray("{\"status\":\"port_closed\",\"time\":\"T\"}");
}

void TestMqttPayload::state()
{
    QFETCH(int, status);
    QFETCH(int, exceptionCode);
    QFETCH(QString, temperature);
    QFETCH(QString, humidity);
    QFETCH(double, responseMs);
    QFETCH(QByteArray, expected);
    Reading r;
    const QDateTime time(QDate(2026, 12, 31), QTime(9, 48, 45, 542), Qt::OffsetFromUTC, 3600);
    r.time = time;
    r.address = 7;
    r.status = TransactionStatus(status);
    r.exceptionCode = quint8(exceptionCode);
    if (!temperature.isEmpty())
        r.temperature = temperature;
    if (!humidity.isEmpty())
        r.humidity = humidity;
    if (responseMs >= 0)
        r.responseMs = responseMs;

    const MqttMessage m = stateMessage(settings(), r);
    QCOMPARE(m.topic, QByteArray("lab/th/7/state"));
    QVERIFY(m.retain);
    // The time in the local zone with its offset, as the record writes it.
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const QString stamp = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                          QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+',
                                            std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
    QByteArray payload = m.payload;
    QCOMPARE(object(payload).value(QStringLiteral("time")).toString(), stamp);
    payload.replace("\"" + stamp.toLatin1() + "\"", "\"T\"");
    QCOMPARE(payload, expected);
}

void TestMqttPayload::availability()
{
    const MqttMessage online = availabilityMessage(settings(), true);
    const MqttMessage offline = availabilityMessage(settings(), false);
    QCOMPARE(online.topic, QByteArray("lab/th/availability"));
    QCOMPARE(online.payload, QByteArray("online"));
    QCOMPARE(offline.topic, online.topic);
    QCOMPARE(offline.payload, QByteArray("offline"));
    QVERIFY(online.retain && offline.retain);
}

void TestMqttPayload::discovery()
{
    const std::vector<MqttMessage> messages = discoveryMessages(settings(), 7);
    QCOMPARE(messages.size(), std::size_t(2));
    const struct
    {
        const char *topic;
        const char *deviceClass;
        QString unit;
        const char *key;
        const char *uniqueId;
    } expected[] = {
        {"homeassistant/sensor/th5061e_7_temperature/config", "temperature", QStringLiteral("°C"),
         "temperature_c", "th5061e_7_temperature"},
        {"homeassistant/sensor/th5061e_7_humidity/config", "humidity", QStringLiteral("%"),
         "humidity_rh", "th5061e_7_humidity"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const MqttMessage &m = messages[i];
        QCOMPARE(m.topic, QByteArray(expected[i].topic));
        QVERIFY(m.retain);
        const QJsonObject config = object(m.payload);
        QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
                 QLatin1String(expected[i].deviceClass));
        QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), expected[i].unit);
        QCOMPARE(config.value(QStringLiteral("state_topic")).toString(),
                 QStringLiteral("lab/th/7/state"));
        QCOMPARE(config.value(QStringLiteral("availability_topic")).toString(),
                 QStringLiteral("lab/th/availability"));
        QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
                 QLatin1String(expected[i].uniqueId));
        const QString tpl = config.value(QStringLiteral("value_template")).toString();
        QVERIFY2(tpl.contains(QStringLiteral("value_json.%1").arg(QLatin1String(expected[i].key))),
                 qPrintable(tpl));
        // Both sensors belong to one device per address.
        QCOMPARE(config.value(QStringLiteral("device"))
                     .toObject()
                     .value(QStringLiteral("identifiers"))
                     .toArray()
                     .first()
                     .toString(),
                 QStringLiteral("th5061e_7"));
    }
}

QTEST_GUILESS_MAIN(TestMqttPayload)
#include "tst_mqttpayload.moc"
