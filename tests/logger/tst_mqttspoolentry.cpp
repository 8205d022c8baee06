/*
 * Checks that mqttspoolentry::decode() gives back the message that encode() packed, and that it
 * returns no value for bytes that are not a whole, known entry. The refused entries are laid out
 * by hand: a format byte, a flags byte, the topic length with its low byte first, the topic and
 * the payload.
 */
#include "logger/mqttspoolentry.h"

#include <QtTest>

class TestMqttSpoolEntry : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
};

void TestMqttSpoolEntry::roundTrip_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::newRow("state") << QByteArray("lab/3/state")
                           << QByteArray("{\"status\":\"ok\",\"temperature_c\":23.45,"
                                         "\"time\":\"2026-12-31T09:00:00.000+00:00\"}")
                           << true;
    QTest::newRow("alarm off, not retained")
        << QByteArray("lab/3/alarm/hot") << QByteArray("OFF") << false;
    QTest::newRow("empty payload") << QByteArray("t") << QByteArray() << true;
    // The explicit length keeps the NUL bytes; without it the text would end after x.
    QTest::newRow("payload with NUL bytes") << QByteArray("a/b") << QByteArray("x\0y\0", 4) << true;
    // 300 is above 255, so the topic length doesn't fit in one byte.
    QTest::newRow("topic of 300 bytes") << QByteArray(300, 't') << QByteArray("p") << true;
}

void TestMqttSpoolEntry::roundTrip()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    const QByteArray bytes = mqttspoolentry::encode({topic, payload, retain});
    const std::optional<MqttMessage> back = mqttspoolentry::decode(bytes);
    QVERIFY(back);
    QCOMPARE(back->topic, topic);
    QCOMPARE(back->payload, payload);
    QCOMPARE(back->retain, retain);
}

void TestMqttSpoolEntry::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header cut short") << QByteArray("\x01\x01\x03", 3);
    QTest::newRow("another format") << QByteArray("\x02\x01\x01\x00tp", 6);
    QTest::newRow("unknown flags") << QByteArray("\x01\x03\x01\x00tp", 6);
    QTest::newRow("no topic") << QByteArray("\x01\x01\x00\x00p", 5);
    // The length says 9, but only the two bytes tp follow.
    QTest::newRow("topic longer than the entry") << QByteArray("\x01\x01\x09\x00tp", 6);
}

void TestMqttSpoolEntry::refused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!mqttspoolentry::decode(bytes));
}

QTEST_GUILESS_MAIN(TestMqttSpoolEntry)
#include "tst_mqttspoolentry.moc"
