#include "modbus/crc16.h"
#include "readings/reading.h"

#include <QtTest>

Q_DECLARE_METATYPE(TransactionStatus)

namespace {

QByteArray withCrc(const QByteArray &body)
{
    const quint16 crc =
        modbus::crc16(reinterpret_cast<const quint8 *>(body.constData()), body.size());
    return body + char(crc & 0xFF) + char(crc >> 8);
}

QByteArray readRequest(quint8 address, quint16 start, quint16 count)
{
    QByteArray body;
    body += char(address);
    body += char(0x03);
    body += char(start >> 8);
    body += char(start & 0xFF);
    body += char(count >> 8);
    body += char(count & 0xFF);
    return withCrc(body);
}

// A closed transaction for `request` with `reply` as it came.
Transaction transactionFor(const QByteArray &request, const QByteArray &reply,
                           TransactionStatus status)
{
    Transaction t;
    t.sequence = 1;
    t.request = request;
    t.expected = modbus::expectedReplyFor(request);
    t.reply = reply;
    t.status = status;
    if (!reply.isEmpty())
        t.responseMs = 12.5;
    return t;
}

// "temperature humidity [registers]", "-" for a value that is absent.
QString describe(const Reading &r)
{
    QStringList registers;
    for (quint16 value : r.registers)
        registers << QString::number(value);
    return QStringLiteral("%1 %2 [%3]")
        .arg(r.temperature.value_or(QStringLiteral("-")), r.humidity.value_or(QStringLiteral("-")),
             registers.join(' '));
}

} // namespace

class TestReading : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void copiesTheTransaction();
    void otherRequestsGiveNothing_data();
    void otherRequestsGiveNothing();
};

void TestReading::values_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TransactionStatus>("status");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("tOffset");
    QTest::addColumn<QString>("hOffset");
    QTest::addColumn<QString>("expected");

    using S = TransactionStatus;
    const QByteArray example = withCrc(QByteArray::fromHex("01030409291770")); // 2345, 6000

    QTest::newRow("ok") << 2 << example << S::Ok << "0"
                        << "0"
                        << "0"
                        << "23.45 60.00 [2345 6000]";
    QTest::newRow("offsets") << 2 << example << S::Ok << "0"
                             << "1.5"
                             << "-0.25"
                             << "24.95 59.75 [2345 6000]";
    QTest::newRow("offset not a number gives no value") << 2 << example << S::Ok << "0"
                                                        << "x"
                                                        << "0"
                                                        << "- 60.00 [2345 6000]";
    QTest::newRow("negative register, offset not applied")
        << 2 << withCrc(QByteArray::fromHex("010304FF380064")) << S::Ok << "0"
        << "5"
        << "5"
        << "-2.00 6.00 [65336 100]";
    QTest::newRow("invalid temperature")
        << 2 << withCrc(QByteArray::fromHex("010304FFFF1770")) << S::Invalid << "0"
        << "0"
        << "0"
        << "- 60.00 [65535 6000]";
    QTest::newRow("invalid humidity")
        << 2 << withCrc(QByteArray::fromHex("0103040929FFFF")) << S::Invalid << "0"
        << "0.5"
        << "0"
        << "23.95 - [2345 65535]";
    QTest::newRow("invalid both") << 2 << withCrc(QByteArray::fromHex("010304FFFFFFFF"))
                                  << S::Invalid << "0"
                                  << "0"
                                  << "0"
                                  << "- - [65535 65535]";
    QTest::newRow("start 1 fills the same boxes") << 2 << example << S::Ok << "1"
                                                  << "0"
                                                  << "0"
                                                  << "23.45 60.00 [2345 6000]";
    QTest::newRow("start -1 fills no box") << 2 << example << S::Ok << "-1"
                                           << "0"
                                           << "0"
                                           << "- - [2345 6000]";
    // Start -1 puts box 0 at the fifth register: the 65535 there is the
    // temperature, the ones before it reach no box.
    QTest::newRow("start -1, six registers")
        << 6 << withCrc(QByteArray::fromHex("01030CFFFF0001FFFF0002FFFF1770")) << S::Invalid << "-1"
        << "0"
        << "0"
        << "- 60.00 [65535 1 65535 2 65535 6000]";
    QTest::newRow("one register") << 1 << withCrc(QByteArray::fromHex("0103020929")) << S::Ok << "0"
                                  << "0"
                                  << "0"
                                  << "23.45 - [2345]";
    QTest::newRow("one register, invalid")
        << 1 << withCrc(QByteArray::fromHex("010302FFFF")) << S::Invalid << "0"
        << "0"
        << "0"
        << "- - [65535]";
    QTest::newRow("three registers, third has no box")
        << 3 << withCrc(QByteArray::fromHex("010306092917700001")) << S::Ok << "0"
        << "0"
        << "0"
        << "23.45 60.00 [2345 6000 1]";

    QByteArray badCrc = example;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("bad crc") << 2 << badCrc << S::BadCrc << "0"
                             << "0"
                             << "0"
                             << "- - []";
    QTest::newRow("short") << 2 << example.left(5) << S::Short << "0"
                           << "0"
                           << "0"
                           << "- - []";
    QTest::newRow("no reply") << 2 << QByteArray() << S::NoReply << "0"
                              << "0"
                              << "0"
                              << "- - []";
    QTest::newRow("exception") << 2 << withCrc(QByteArray::fromHex("018302")) << S::Exception << "0"
                               << "0"
                               << "0"
                               << "- - []";
    QTest::newRow("sound frame from another address")
        << 2 << withCrc(QByteArray::fromHex("02030409291770")) << S::WrongAddress << "0"
        << "0"
        << "0"
        << "- - []";
    QTest::newRow("port closed") << 2 << QByteArray() << S::PortClosed << "0"
                                 << "0"
                                 << "0"
                                 << "- - []";
}

void TestReading::values()
{
    QFETCH(int, count);
    QFETCH(QByteArray, reply);
    QFETCH(TransactionStatus, status);
    QFETCH(QString, start);
    QFETCH(QString, tOffset);
    QFETCH(QString, hOffset);
    QFETCH(QString, expected);

    const Transaction t = transactionFor(readRequest(1, 0, quint16(count)), reply, status);
    QCOMPARE(t.expected.kind, modbus::RequestKind::MeasurementRead);
    const std::optional<Reading> reading = readingFor(t, DecodeSettings{start, tOffset, hOffset});
    QVERIFY(reading);
    QCOMPARE(describe(*reading), expected);
    QCOMPARE(reading->status, status);
    QCOMPARE(reading->reply, reply);
    // The logger's path, with the texts read once beforehand, gives the same.
    const std::optional<Reading> once =
        readingFor(t, decodeValuesFor(DecodeSettings{start, tOffset, hOffset}));
    QVERIFY(once);
    QCOMPARE(describe(*once), expected);
    QCOMPARE(once->registers, reading->registers);
    QCOMPARE(once->temperature, reading->temperature);
    QCOMPARE(once->humidity, reading->humidity);
}

void TestReading::copiesTheTransaction()
{
    Transaction t = transactionFor(readRequest(7, 0, 2), withCrc(QByteArray::fromHex("078302")),
                                   TransactionStatus::Exception);
    t.requestTime = QDateTime(QDate(2026, 12, 31), QTime(15, 4, 5, 123), Qt::UTC);
    t.writtenUs = 987654321;
    t.exceptionCode = 2;
    t.responseMs = 3.25;

    const std::optional<Reading> reading = readingFor(t, DecodeSettings());
    QVERIFY(reading);
    QCOMPARE(reading->time, t.requestTime);
    QCOMPARE(reading->monotonicUs, t.writtenUs);
    QCOMPARE(reading->address, quint8(7));
    QCOMPARE(reading->status, TransactionStatus::Exception);
    QCOMPARE(reading->exceptionCode, quint8(2));
    QCOMPARE(reading->responseMs, std::optional<double>(3.25));
    QCOMPARE(reading->reply, t.reply);
    QVERIFY(reading->registers.empty());
    QVERIFY(!reading->temperature && !reading->humidity);
}

void TestReading::otherRequestsGiveNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("limit write") << withCrc(QByteArray::fromHex("01060A0000C8"))
                                 << withCrc(QByteArray::fromHex("01060A0000C8"));
    QTest::newRow("address change") << withCrc(QByteArray::fromHex("01060B000002"))
                                    << withCrc(QByteArray::fromHex("01060B000002"));
    QTest::newRow("address read") << withCrc(QByteArray::fromHex("002500000000"))
                                  << withCrc(QByteArray::fromHex("0125020001"));
    // A reply that would decode as a measurement must not make one.
    QTest::newRow("other function") << withCrc(QByteArray::fromHex("010400000002"))
                                    << withCrc(QByteArray::fromHex("01030409291770"));
    QTest::newRow("read of no registers") << withCrc(QByteArray::fromHex("010300000000"))
                                          << withCrc(QByteArray::fromHex("01030409291770"));
    QTest::newRow("short request") << QByteArray::fromHex("0103") << QByteArray();
    QTest::newRow("empty request") << QByteArray() << QByteArray();
}

void TestReading::otherRequestsGiveNothing()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    const Transaction t = transactionFor(request, reply, TransactionStatus::Ok);
    QVERIFY(t.expected.kind != modbus::RequestKind::MeasurementRead);
    QVERIFY(!readingFor(t, DecodeSettings()));
}

QTEST_APPLESS_MAIN(TestReading)
#include "tst_reading.moc"
