/*
 * Checks the MQTT messages built from a reading, an alarm or the logger's own state as plain
 * values, with no broker or connection. Each test takes the same base settings from settings(),
 * calls one of the free message builders and compares topic, retain flag and payload, reading JSON
 * back through object() where single fields matter. The state tests compare whole payloads byte by
 * byte, after putting a fixed mark in place of the time. initTestCase() runs first and changes the
 * process-wide locale, so the tests after it run under a decimal comma.
 */
#include "logger/mqttpayload.h"
#include "modbus/crc16.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using readings::TransactionStatus;

// QtTest finds the private slots by name and runs them in the order declared here. A slot ending
// in _data fills the table for the slot without that ending, which then runs once per row, so the
// two must be renamed together.
class TestMqttPayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void state_data();
    void state();
    void derivedState();
    void availability();
    void discovery_data();
    void discovery();
    void discoveryPrefix();
    void alarmSensorsAndStates();
    void answeredAtAddress_data();
    void answeredAtAddress();
};

namespace {

// The prefix has two levels on purpose of the topics below: "lab/th" must go in front of them
// unchanged, slash included. Discovery prefix and alarm rules keep their defaults, which the
// discovery tests count on.
MqttSettings settings()
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.prefix = QStringLiteral("lab/th");
    return s;
}

// Gives an empty object for bytes that do not parse, and also for valid JSON that is not an
// object. Lookups in it then yield empty strings, so a broken payload shows as a failed comparison
// in the caller.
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

// The expected bytes hold the keys in alphabetical order, since QJsonObject keeps them sorted. A
// key with no value is left out altogether, not written as null, and "T" stands where state() has
// replaced the time.
void TestMqttPayload::state_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QString>("temperature"); // empty: none
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<double>("responseMs"); // negative: none
    QTest::addColumn<QByteArray>("expected");
    const int ok = int(TransactionStatus::Ok);
    // Response times are rounded to two decimals: 11.134 becomes 11.13. Whole values lose their
    // decimals, so "60.00" is written as 60.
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
    // A response time of 0.0 does count as given in state(), where just negative ones are skipped.
    // The key is therefore missing here because of the status, not because there was no number.
    QTest::newRow("wrong address has no response time")
        << int(TransactionStatus::WrongAddress) << 0 << ""
        << "" << 0.0 << QByteArray("{\"status\":\"wrong_address\",\"time\":\"T\"}");
    // The exception code becomes part of the status text, padded to two digits: 2 gives
    // "exception_02".
    QTest::newRow("exception") << int(TransactionStatus::Exception) << 2 << ""
                               << "" << 5.0
                               << QByteArray("{\"status\":\"exception_02\",\"time\":\"T\"}");
    // One value can be missing while the other is good: the temperature is still sent, under the
    // status "invalid" and without the 6.5 ms.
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
    readings::Reading r;
    // A time with its own offset of one hour, so 09:48:45.542 here is 08:48:45.542 in UTC. The
    // message must convert it to the local zone and not just print the clock time it was given.
    const QDateTime time(QDate(2026, 12, 31), QTime(9, 48, 45, 542), Qt::OffsetFromUTC, 3600);
    r.time = time;
    r.address = 7;
    r.status = TransactionStatus(status);
    r.exceptionCode = quint8(exceptionCode);
    if (!temperature.isEmpty())
        r.values[std::size_t(readings::Quantity::Temperature)] = temperature.toDouble();
    if (!humidity.isEmpty())
        r.values[std::size_t(readings::Quantity::Humidity)] = humidity.toDouble();
    if (responseMs >= 0)
        r.responseMs = responseMs;

    const MqttMessage m = stateMessage(settings(), r);
    QCOMPARE(m.topic, QByteArray("lab/th/7/state"));
    QVERIFY(m.retain);
    // The time in the local zone with its offset, as the record writes it.
    const QDateTime local = time.toLocalTime();
    // The sign is printed apart from the digits, hence std::abs() before dividing. An offset of
    // -12600 s gives 3 hours and 1800 / 60 = 30 minutes, so "-03:30"; dividing the negative number
    // would put a second minus into the text.
    const int offset = local.offsetFromUtc();
    const QString stamp = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                          QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+',
                                            std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
    QByteArray payload = m.payload;
    QCOMPARE(object(payload).value(QStringLiteral("time")).toString(), stamp);
    // The stamp depends on the zone of the machine running the test, so it is swapped for "T"
    // before the bytes are compared. Its quotes are part of the search text, so the whole string
    // value is matched.
    payload.replace("\"" + stamp.toLatin1() + "\"", "\"T\"");
    QCOMPARE(payload, expected);
}

// Dew point and absolute humidity go with the measured values, under the table's keys.
void TestMqttPayload::derivedState()
{
    readings::Transaction t;
    // The request asks address 7 with function 3 for two registers from 0 on. The reply carries
    // four data bytes: 0x09C4 is 2500, read as 25.00 °C, and 0x1770 is 6000, read as 60.00 %.
    t.request = modbus::withCrc(QByteArray::fromHex("070300000002"));
    t.expected = modbus::expectedReplyFor(t.request);
    t.reply = modbus::withCrc(QByteArray::fromHex("07030409C41770")); // 25.00, 60.00
    t.status = TransactionStatus::Ok;
    t.requestTime = QDateTime(QDate(2026, 12, 31), QTime(9, 48, 45, 542), Qt::UTC);
    // 11.125 has an exact binary form and lies right between two roundings, so the expected 11.13
    // pins down that halves go up.
    t.responseMs = 11.125;
    // This reading is decoded from raw frames instead of being filled in by hand as in state().
    // The derived values come with that decoding, which is why the rows of state_data() have
    // neither key.
    const std::optional<readings::Reading> r = readings::readingFor(t, readings::DecodeSettings());
    QVERIFY(r);
    QByteArray payload = stateMessage(settings(), *r).payload;
    const QJsonObject state = object(payload);
    payload.replace("\"" + state.value(QStringLiteral("time")).toString().toLatin1() + "\"",
                    "\"T\"");
    QCOMPARE(payload, QByteArray("{\"absolute_humidity_gm3\":13.78,\"dew_point_c\":16.69,"
                                 "\"humidity_rh\":60,\"response_ms\":11.13,\"status\":\"ok\","
                                 "\"temperature_c\":25,\"time\":\"T\"}"));
}

void TestMqttPayload::availability()
{
    // The topic has no address in it: one availability covers all instruments under the prefix.
    // Both messages must share it and be retained, so that the later one replaces the earlier at
    // the broker and new subscribers see the current state.
    const MqttMessage online = availabilityMessage(settings(), true);
    const MqttMessage offline = availabilityMessage(settings(), false);
    QCOMPARE(online.topic, QByteArray("lab/th/availability"));
    QCOMPARE(online.payload, QByteArray("online"));
    QCOMPARE(offline.topic, online.topic);
    QCOMPARE(offline.payload, QByteArray("offline"));
    QVERIFY(online.retain && offline.retain);
}

void TestMqttPayload::discovery_data()
{
    // The index is the place of the sensor in the list that discoveryMessages() returns, so the
    // rows also fix the order. A new sensor in the middle would shift the rows after it.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("entity"); // in the topic and the unique_id
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("deviceClass"); // empty: none
    QTest::addColumn<QString>("unit");        // empty: none
    QTest::addColumn<bool>("measurement");
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<QString>("key");
    QTest::newRow("temperature") << 0 << "temperature"
                                 << "Temperature"
                                 << "temperature" << QStringLiteral("°C") << true << false
                                 << "temperature_c";
    QTest::newRow("humidity") << 1 << "humidity"
                              << "Humidity"
                              << "humidity"
                              << "%" << true << false << "humidity_rh";
    // The status is text, so it has no unit and no state class, and it is the one row without a
    // measurement.
    QTest::newRow("status") << 2 << "status"
                            << "Status"
                            << ""
                            << "" << false << true << "status";
    // Measurement and diagnostic are independent of each other: this sensor is both.
    QTest::newRow("response time") << 3 << "response_time"
                                   << "Response time"
                                   << "duration"
                                   << "ms" << true << true << "response_ms";
    QTest::newRow("dew point") << 4 << "dew_point"
                               << "Dew point"
                               << "temperature" << QStringLiteral("°C") << true << false
                               << "dew_point_c";
    QTest::newRow("absolute humidity")
        << 5 << "absolute_humidity"
        << "Absolute humidity"
        << "" << QStringLiteral("g/m³") << true << false << "absolute_humidity_gm3";
}

void TestMqttPayload::discovery()
{
    QFETCH(int, index);
    QFETCH(QString, entity);
    QFETCH(QString, name);
    QFETCH(QString, deviceClass);
    QFETCH(QString, unit);
    QFETCH(bool, measurement);
    QFETCH(bool, diagnostic);
    QFETCH(QString, key);

    const std::vector<MqttMessage> messages = discoveryMessages(settings(), 7);
    QCOMPARE(messages.size(), std::size_t(6));
    const MqttMessage &m = messages.at(std::size_t(index));
    QCOMPARE(m.topic,
             QStringLiteral("homeassistant/sensor/th5061e_7_%1/config").arg(entity).toUtf8());
    QVERIFY(m.retain);
    const QJsonObject config = object(m.payload);
    QVERIFY2(!config.isEmpty(), m.payload.constData());

    // Home Assistant puts the device's name in front of the entity's own.
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    const QString deviceName = device.value(QStringLiteral("name")).toString();
    QCOMPARE(deviceName, QStringLiteral("TH5061E 7"));
    QCOMPARE(config.value(QStringLiteral("name")).toString(), name);
    // With the device name in front, Home Assistant shows "TH5061E 7 Temperature". An entity name
    // that held the model as well would show it twice.
    QVERIFY(!name.contains(QStringLiteral("TH5061E"), Qt::CaseInsensitive));
    QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("th5061e_7_") + entity);

    // A missing field and an empty one both come back as an empty string. The contains() checks
    // below tell them apart: a field without a value must be absent, not sent as "".
    const auto optional = [&config](const char *field) {
        return config.value(QLatin1String(field)).toString();
    };
    QCOMPARE(optional("device_class"), deviceClass);
    QCOMPARE(config.contains(QStringLiteral("device_class")), !deviceClass.isEmpty());
    QCOMPARE(optional("unit_of_measurement"), unit);
    QCOMPARE(config.contains(QStringLiteral("unit_of_measurement")), !unit.isEmpty());
    QCOMPARE(optional("state_class"), measurement ? QStringLiteral("measurement") : QString());
    QCOMPARE(config.contains(QStringLiteral("state_class")), measurement);
    QCOMPARE(optional("entity_category"), diagnostic ? QStringLiteral("diagnostic") : QString());

    QCOMPARE(optional("state_topic"), QStringLiteral("lab/th/7/state"));
    QCOMPARE(optional("availability_topic"), QStringLiteral("lab/th/availability"));
    // State messages leave out keys that have no value, so the template must give None for an
    // undefined key. The one arg() call fills both places of %1.
    QCOMPARE(optional("value_template"),
             QStringLiteral("{{ value_json.%1 if value_json.%1 is defined else None }}").arg(key));

    // All four belong to one device per address.
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(),
             QJsonArray{QStringLiteral("th5061e_7")});
    QCOMPARE(device.value(QStringLiteral("model")).toString(), QStringLiteral("TH5061E"));
    QCOMPARE(device.value(QStringLiteral("sw_version")).toString(),
             QStringLiteral(TH5061E_VERSION));
    const QJsonObject origin = config.value(QStringLiteral("origin")).toObject();
    QCOMPARE(origin.value(QStringLiteral("name")).toString(), QStringLiteral("th5061e-log"));
    QCOMPARE(origin.value(QStringLiteral("sw_version")).toString(),
             QStringLiteral(TH5061E_VERSION));
    // Home Assistant refuses the whole message for a support_url it cannot take.
    QVERIFY(!origin.contains(QStringLiteral("support_url")));
}

void TestMqttPayload::discoveryPrefix()
{
    MqttSettings s = settings();
    // Before any change the prefix is Home Assistant's usual one. The status topic is worked out
    // from the prefix at each call, so the change below shows in the next one.
    QCOMPARE(s.discoveryStatusTopic(), QStringLiteral("homeassistant/status"));
    s.discoveryPrefix = QStringLiteral("ha");
    QCOMPARE(s.discoveryStatusTopic(), QStringLiteral("ha/status"));
    QByteArrayList topics;
    for (const MqttMessage &m : discoveryMessages(s, 12))
        topics << m.topic;
    // The extra parentheses are needed because QCOMPARE is a macro: the commas inside the braces
    // would otherwise split the list into several arguments.
    QCOMPARE(topics, (QByteArrayList{"ha/sensor/th5061e_12_temperature/config",
                                     "ha/sensor/th5061e_12_humidity/config",
                                     "ha/sensor/th5061e_12_status/config",
                                     "ha/sensor/th5061e_12_response_time/config",
                                     "ha/sensor/th5061e_12_dew_point/config",
                                     "ha/sensor/th5061e_12_absolute_humidity/config"}));
}

void TestMqttPayload::alarmSensorsAndStates()
{
    MqttSettings s = settings();
    s.discoveryPrefix = QStringLiteral("ha");
    // The sensors of the rules follow the fixed six in the order of this list, so the first rule
    // is at index 6 and the second at index 7.
    s.alarmRules = QStringList{"temperature_c_high", "stale"};
    const std::vector<MqttMessage> messages = discoveryMessages(s, 12);
    // The six sensors, then a problem binary sensor per rule on the same device.
    QCOMPARE(messages.size(), std::size_t(8));
    QCOMPARE(messages.at(6).topic,
             QByteArray("ha/binary_sensor/th5061e_12_temperature_c_high/config"));
    QCOMPARE(messages.at(7).topic, QByteArray("ha/binary_sensor/th5061e_12_stale/config"));
    const QJsonObject sensor = object(messages.at(7).payload);
    const QJsonObject sensorOfTable = object(messages.at(0).payload);
    QCOMPARE(sensor.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("th5061e_12_stale"));
    QCOMPARE(sensor.value(QStringLiteral("name")).toString(), QStringLiteral("Alarm stale"));
    QCOMPARE(sensor.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    // Alarm states stay under the publisher's own prefix, with the rule name as last level. The
    // discovery prefix "ha" is used for the config topic alone.
    QCOMPARE(sensor.value(QStringLiteral("state_topic")).toString(),
             QStringLiteral("lab/th/12/alarm/stale"));
    QCOMPARE(sensor.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
    QCOMPARE(sensor.value(QStringLiteral("payload_off")).toString(), QStringLiteral("OFF"));
    QCOMPARE(sensor.value(QStringLiteral("availability_topic")).toString(),
             QStringLiteral("lab/th/availability"));
    QCOMPARE(sensor.value(QStringLiteral("device")), sensorOfTable.value(QStringLiteral("device")));
    QCOMPARE(sensor.value(QStringLiteral("origin")), sensorOfTable.value(QStringLiteral("origin")));
    // An alarm's payload is the bare text ON or OFF and not JSON, so there is no key to pick out
    // with a template.
    QVERIFY(!sensor.contains(QStringLiteral("value_template")));

    // A cleared alarm is sent and retained just like a raised one. Without the retained OFF, the
    // earlier ON would stay at the broker for later subscribers.
    for (const bool raised : {true, false}) {
        const MqttMessage m = alarmMessage(s, 12, QStringLiteral("stale"), raised);
        QCOMPARE(m.topic, QByteArray("lab/th/12/alarm/stale"));
        QCOMPARE(m.payload, raised ? QByteArray("ON") : QByteArray("OFF"));
        QVERIFY(m.retain);
    }
}

void TestMqttPayload::answeredAtAddress_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("answered");
    // An exception is still an answer from the instrument, and an invalid value does not take away
    // that it replied. Both count, though neither gives a complete reading.
    QTest::newRow("ok") << int(TransactionStatus::Ok) << true;
    QTest::newRow("invalid") << int(TransactionStatus::Invalid) << true;
    QTest::newRow("exception") << int(TransactionStatus::Exception) << true;
    // Nothing that could be told apart from another instrument or noise.
    QTest::newRow("no reply") << int(TransactionStatus::NoReply) << false;
    QTest::newRow("bad crc") << int(TransactionStatus::BadCrc) << false;
    QTest::newRow("short") << int(TransactionStatus::Short) << false;
    QTest::newRow("wrong address") << int(TransactionStatus::WrongAddress) << false;
    QTest::newRow("wrong function") << int(TransactionStatus::WrongFunction) << false;
    QTest::newRow("port closed") << int(TransactionStatus::PortClosed) << false;
}

void TestMqttPayload::answeredAtAddress()
{
    QFETCH(int, status);
    QFETCH(bool, answered);
    readings::Reading r;
    r.address = 3;
    r.status = TransactionStatus(status);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the free function and takes no argument.
    QCOMPARE(::answeredAtAddress(r), answered);
}

QTEST_GUILESS_MAIN(TestMqttPayload)
#include "tst_mqttpayload.moc"
