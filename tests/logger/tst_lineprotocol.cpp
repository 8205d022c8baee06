/*
 * Checks how readings become InfluxDB line protocol text at three levels: the escaping and number
 * helpers alone, a LinePoint built by chained calls, and influxLine() turning a whole reading into
 * one line. Expected lines are spelled out byte for byte, so they pin the order of tags and fields
 * as well as the escaping. NaN and infinity have no form in this text, so each level has to leave
 * such a field out.
 */
#include "logger/influxpoint.h"
#include "logger/lineprotocol.h"
#include "readings/transaction.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// only fills the table for its namesake, so the two names have to change together.
class TestLineProtocol : public QObject
{
    Q_OBJECT

private slots:
    void escaping_data();
    void escaping();
    void floats_data();
    void floats();
    void fieldTypes();
    void pointWithoutFields();
    void readingLines_data();
    void readingLines();
};

// The same text takes a different form in each of three positions, because different characters
// end a measurement, a key and a quoted string.
void TestLineProtocol::escaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("measurement");
    QTest::addColumn<QByteArray>("key"); // tag keys and values, field keys
    QTest::addColumn<QByteArray>("string");

    QTest::newRow("plain") << "th5061e" << QByteArray("th5061e") << QByteArray("th5061e")
                           << QByteArray("\"th5061e\"");
    // Only a key escapes the equals sign, which would otherwise split it from its value. Inside
    // quotes none of the three characters is special.
    QTest::newRow("comma, blank, equals")
        << "a,b c=d" << QByteArray("a\\,b\\ c=d") << QByteArray("a\\,b\\ c\\=d")
        << QByteArray("\"a,b c=d\"");
    // A backslash at the very end is doubled in names too. Left single, it would escape the comma,
    // blank or equals sign that the line puts after the name.
    QTest::newRow("quotes and backslashes")
        << "say \"hi\"\\" << QByteArray("say\\ \"hi\"\\\\") << QByteArray("say\\ \"hi\"\\\\")
        << QByteArray("\"say \\\"hi\\\"\\\\\"");
    // A backslash followed by an ordinary character stays single in names, but is doubled inside
    // quotes.
    QTest::newRow("backslash inside") << "C:\\dev" << QByteArray("C:\\dev") << QByteArray("C:\\dev")
                                      << QByteArray("\"C:\\\\dev\"");
    // A line feed would end the point early, so line breaks and tabs become blanks, one for one:
    // \r\t gives two blanks, each escaped in a name.
    QTest::newRow("line breaks and tabs") << "a\nb\r\tc" << QByteArray("a\\ b\\ \\ c")
                                          << QByteArray("a\\ b\\ \\ c") << QByteArray("\"a b  c\"");
    QTest::newRow("UTF-8") << "温度 °C" << QByteArray("温度\\ °C") << QByteArray("温度\\ °C")
                           << QByteArray("\"温度 °C\"");
}

void TestLineProtocol::escaping()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, measurement);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, string);
    QCOMPARE(lineprotocol::escapeMeasurement(text), measurement);
    QCOMPARE(lineprotocol::escapeKey(text), key);
    QCOMPARE(lineprotocol::quotedString(text), string);
}

// The expected texts are the shortest that read back as the same double, in plain digits without
// an exponent.
void TestLineProtocol::floats_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text"); // empty: not written

    QTest::newRow("two decimals") << 23.45 << QByteArray("23.45");
    QTest::newRow("negative") << -5.1 << QByteArray("-5.1");
    QTest::newRow("whole") << 60.0 << QByteArray("60");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("large, no exponent") << 1e21 << QByteArray("1000000000000000000000");
    QTest::newRow("small, no exponent") << 0.00012 << QByteArray("0.00012");
    // The sum is not the double nearest to 0.3, so it needs all 17 digits.
    QTest::newRow("round trip") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << QByteArray();
}

void TestLineProtocol::floats()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(lineprotocol::floatText(value), text);
    const QByteArray line = LinePoint(QStringLiteral("m")).field(QStringLiteral("v"), value).line();
    // The value is the point's only field, so dropping it leaves no valid point and the whole line
    // is empty, not just "m ".
    QCOMPARE(line, text.isEmpty() ? QByteArray() : "m v=" + text);
    if (!text.isEmpty())
        QCOMPARE(text.toDouble(), value);
}

void TestLineProtocol::fieldTypes()
{
    // The tag with an empty value and the NaN field must vanish with their commas, while the rest
    // keep the order of the calls.
    const QByteArray line = LinePoint(QStringLiteral("weather"))
                                .tag(QStringLiteral("site"), QStringLiteral("a b"))
                                .tag(QStringLiteral("empty"), QString())
                                .field(QStringLiteral("t"), 21.5)
                                .field(QStringLiteral("nan"), std::nan(""))
                                .integerField(QStringLiteral("count"), -42)
                                .booleanField(QStringLiteral("on"), true)
                                .booleanField(QStringLiteral("off"), false)
                                .stringField(QStringLiteral("status"), QStringLiteral("ok"))
                                .timestamp(1767225600123)
                                .line();
    // The form carries the type: a bare number is a float, the suffix i an integer, t and f are
    // booleans and quotes mark a string. A blank parts tags, fields and time.
    QCOMPARE(line, QByteArray("weather,site=a\\ b t=21.5,count=-42i,on=t,off=f,status=\"ok\" "
                              "1767225600123"));
}

// The protocol needs at least one field in a point; a tag and a timestamp do not make up for it.
void TestLineProtocol::pointWithoutFields()
{
    LinePoint point(QStringLiteral("m"));
    point.tag(QStringLiteral("a"), QStringLiteral("1")).timestamp(5);
    QVERIFY(!point.hasFields());
    QCOMPARE(point.line(), QByteArray());
    // Adding a field that cannot be written must not turn the point into a half-made line.
    point.field(QStringLiteral("x"), std::numeric_limits<double>::infinity());
    QCOMPARE(point.line(), QByteArray());
}

// The values stand in the order temperature, humidity, dew point, absolute humidity. Address 7 and
// the time are the same in each row and are set in readingLines().
void TestLineProtocol::readingLines_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QList<double>>("values"); // NaN: not valid
    QTest::addColumn<double>("responseMs");    // NaN: none
    QTest::addColumn<QByteArray>("line");

    const double none = std::numeric_limits<double>::quiet_NaN();
    const QByteArray time = " 1767225600123";
    // Quantities and response time are rounded to two decimals: 15.2345 becomes 15.23 and 31.416
    // becomes 31.42.
    QTest::newRow("every quantity")
        << "/dev/ttyUSB0" << int(readings::TransactionStatus::Ok) << 0
        << QList<double>{23.45, 60.0, 15.2345, 12.4} << 31.416
        << QByteArray("th5061e,address=7,port=/dev/ttyUSB0 temperature_c=23.45,humidity_rh=60,"
                      "dew_point_c=15.23,absolute_humidity_gm3=12.4,status=\"ok\","
                      "response_ms=31.42") +
               time;
    QTest::newRow("no valid quantity still has status and time")
        << "COM1" << int(readings::TransactionStatus::Ok) << 0
        << QList<double>{none, none, none, none} << 12.0
        << QByteArray("th5061e,address=7,port=COM1 status=\"ok\",response_ms=12") + time;
    // Without a reply there is no response time either, so status is the only field left and keeps
    // the point valid.
    QTest::newRow("no reply") << "tcp://10.0.0.5:4001" << int(readings::TransactionStatus::NoReply)
                              << 0 << QList<double>{none, none, none, none} << none
                              << QByteArray("th5061e,address=7,port=tcp://10.0.0.5:4001 "
                                            "status=\"no_reply\"") +
                                     time;
    // The exception code is part of the status word, padded to two digits: 2 gives exception_02.
    QTest::newRow("exception") << "COM1" << int(readings::TransactionStatus::Exception) << 2
                               << QList<double>{none, none, none, none} << 8.5
                               << QByteArray("th5061e,address=7,port=COM1 "
                                             "status=\"exception_02\",response_ms=8.5") +
                                      time;
    // The port is a tag value and follows the key rules, so its line break comes out as an escaped
    // blank.
    QTest::newRow("a port with commas, blanks, equals signs and a line break")
        << "/dev/serial/by-id/usb-a,b c=d\nx" << int(readings::TransactionStatus::Ok) << 0
        << QList<double>{-5.1, none, none, none} << 9.0
        << QByteArray("th5061e,address=7,port=/dev/serial/by-id/usb-a\\,b\\ c\\=d\\ x "
                      "temperature_c=-5.1,status=\"ok\",response_ms=9") +
               time;
}

void TestLineProtocol::readingLines()
{
    QFETCH(QString, port);
    QFETCH(int, status);
    QFETCH(int, exceptionCode);
    QFETCH(QList<double>, values);
    QFETCH(double, responseMs);
    QFETCH(QByteArray, line);
    readings::Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    reading.address = 7;
    reading.status = readings::TransactionStatus(status);
    reading.exceptionCode = quint8(exceptionCode);
    // A value that is NaN, or missing from a shorter list, is never assigned, so the reading keeps
    // its own default for "not valid".
    for (int i = 0; i < readings::QuantityCount; ++i) {
        if (!std::isnan(values.value(i, std::numeric_limits<double>::quiet_NaN())))
            reading.values[std::size_t(i)] = values[i];
    }
    if (!std::isnan(responseMs))
        reading.responseMs = responseMs;
    QCOMPARE(influxLine(reading, port), line);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLineProtocol)
#include "tst_lineprotocol.moc"
