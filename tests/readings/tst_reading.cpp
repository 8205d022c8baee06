/*
 * Builds Modbus request and reply frames byte by byte, wraps each pair into a closed transaction
 * and checks what readings::readingFor() makes of it. A table slot supplies frames, decode
 * settings and the expected result; the slot of the same name builds the transaction through
 * transactionFor() and compares. Results are mostly compared as one line of text from describe(),
 * so a lost value, a wrong offset and a changed register show up in the same string. The window's
 * decoder and the logger's path are run on the same input as well, and must agree with the
 * reading.
 */
#include "modbus/crc16.h"
#include "readings/reading.h"

#include <QtTest>

using readings::TransactionStatus;

// Lets QTest::addColumn() and QFETCH carry the status inside a QVariant. The macro has to stand at
// global scope, outside any namespace.
Q_DECLARE_METATYPE(TransactionStatus)

namespace {

// Appends the checksum of the body, so that a row can spell out only the bytes that matter to it
// and still be a sound frame.
QByteArray withCrc(const QByteArray &body)
{
    // The sum covers the body alone. The cast is there because QByteArray holds char and crc16()
    // takes quint8.
    const quint16 crc =
        modbus::crc16(reinterpret_cast<const quint8 *>(body.constData()), body.size());
    // Modbus RTU sends the CRC low byte first, the reverse of its registers: 0x1234 goes out as 34
    // 12.
    return body + char(crc & 0xFF) + char(crc >> 8);
}

// Makes an eight-byte read request with function 03. Start and count go high byte first, so
// address 1, start 0, count 2 gives 01 03 00 00 00 02 and then the CRC.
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
readings::Transaction transactionFor(const QByteArray &request, const QByteArray &reply,
                                     TransactionStatus status)
{
    readings::Transaction t;
    t.sequence = 1;
    t.request = request;
    // Worked out from the request bytes and not passed in, so the kind that decides whether there
    // is a reading comes from the real parser.
    t.expected = modbus::expectedReplyFor(request);
    t.reply = reply;
    t.status = status;
    // Without a reply there is nothing to time, so the field stays as a new transaction has it.
    if (!reply.isEmpty())
        t.responseMs = 12.5;
    return t;
}

QString text(const readings::Reading &r, readings::Quantity q)
{
    const QString shown = readings::valueText(r, q);
    // An absent value has an empty text, which would vanish between the spaces of describe(); the
    // dash keeps its place visible.
    return shown.isEmpty() ? QStringLiteral("-") : shown;
}

// "temperature humidity [registers]", "-" for a value that is absent.
QString describe(const readings::Reading &r)
{
    // Registers are listed raw and unsigned, before sign and offset: 0xFF38 shows as 65336 even
    // though its temperature is -2.00.
    QStringList registers;
    for (quint16 value : r.registers)
        registers << QString::number(value);
    return QStringLiteral("%1 %2 [%3]")
        .arg(text(r, readings::Quantity::Temperature), text(r, readings::Quantity::Humidity),
             registers.join(' '));
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the table for
// the slot they are named after. A slot without a table runs once.
class TestReading : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void copiesTheTransaction();
    void otherRequestsGiveNothing_data();
    void otherRequestsGiveNothing();
    void windowTextIsTheHandlers_data();
    void windowTextIsTheHandlers();
    void derivedQuantities_data();
    void derivedQuantities();
};

// The status is stated by each row and not computed from the reply, so a new row must name the one
// that fits its frame. The expected column is in the form describe() gives.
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
    // 0x0929 is 9 * 256 + 41 = 2345 and 0x1770 is 23 * 256 + 112 = 6000, in hundredths: 23.45 and
    // 60.00. The third byte, 04, counts the data bytes.
    const QByteArray example = withCrc(QByteArray::fromHex("01030409291770")); // 2345, 6000

    QTest::newRow("ok") << 2 << example << S::Ok << "0"
                        << "0"
                        << "0"
                        << "23.45 60.00 [2345 6000]";
    // 23.45 + 1.5 = 24.95 and 60.00 - 0.25 = 59.75, while the registers stay as they came.
    QTest::newRow("offsets") << 2 << example << S::Ok << "0"
                             << "1.5"
                             << "-0.25"
                             << "24.95 59.75 [2345 6000]";
    // An offset that can't be parsed takes away only its own value; it is not read as zero, and
    // humidity is untouched.
    QTest::newRow("offset not a number gives no value") << 2 << example << S::Ok << "0"
                                                        << "x"
                                                        << "0"
                                                        << "- 60.00 [2345 6000]";
    // 0xFF38 read as a signed 16-bit number is -200, so -2.00, and the offset of 5 leaves it
    // alone. The humidity register 0x0064 is 100, so 1.00 + 5 = 6.00.
    QTest::newRow("negative register, offset not applied")
        << 2 << withCrc(QByteArray::fromHex("010304FF380064")) << S::Ok << "0"
        << "5"
        << "5"
        << "-2.00 6.00 [65336 100]";
    // 0xFFFF marks a register without a measurement. It costs that one value; the other still
    // comes through under the status Invalid.
    QTest::newRow("invalid temperature")
        << 2 << withCrc(QByteArray::fromHex("010304FFFF1770")) << S::Invalid << "0"
        << "0"
        << "0"
        << "- 60.00 [65535 6000]";
    // The valid half still gets its offset: 23.45 + 0.5 = 23.95.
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
    // Two registers end before the fifth, where this start puts box 0, so both values are absent
    // while the registers are still listed.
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
    // The byte count is 02, so there is no humidity register at all: the value is absent, not
    // zero.
    QTest::newRow("one register") << 1 << withCrc(QByteArray::fromHex("0103020929")) << S::Ok << "0"
                                  << "0"
                                  << "0"
                                  << "23.45 - [2345]";
    QTest::newRow("one register, invalid")
        << 1 << withCrc(QByteArray::fromHex("010302FFFF")) << S::Invalid << "0"
        << "0"
        << "0"
        << "- - [65535]";
    // The extra register is kept in the list although no quantity takes it.
    QTest::newRow("three registers, third has no box")
        << 3 << withCrc(QByteArray::fromHex("010306092917700001")) << S::Ok << "0"
        << "0"
        << "0"
        << "23.45 60.00 [2345 6000 1]";

    // Flips the lowest bit of the last byte, the CRC's high half. The data before it is still 2345
    // and 6000, so an empty result shows that they were not taken from a damaged frame. The change
    // is to a copy; later rows use the intact example.
    QByteArray badCrc = example;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("bad crc") << 2 << badCrc << S::BadCrc << "0"
                             << "0"
                             << "0"
                             << "- - []";
    // Five bytes hold address, function, byte count and one complete register, yet not even that
    // register is reported.
    QTest::newRow("short") << 2 << example.left(5) << S::Short << "0"
                           << "0"
                           << "0"
                           << "- - []";
    QTest::newRow("no reply") << 2 << QByteArray() << S::NoReply << "0"
                              << "0"
                              << "0"
                              << "- - []";
    // In an exception reply the function has its top bit set, 03 becoming 83, and the next byte is
    // the code. Neither may be taken for register data.
    QTest::newRow("exception") << 2 << withCrc(QByteArray::fromHex("018302")) << S::Exception << "0"
                               << "0"
                               << "0"
                               << "- - []";
    // The CRC holds and the payload is that of the example, but address 1 was asked and 2 answers,
    // so nothing may be taken from it.
    QTest::newRow("sound frame from another address")
        << 2 << withCrc(QByteArray::fromHex("02030409291770")) << S::WrongAddress << "0"
        << "0"
        << "0"
        << "- - []";
    // Same empty reply as in the row "no reply"; only the status tells them apart, and values()
    // checks that it is handed on.
    QTest::newRow("port closed") << 2 << QByteArray() << S::PortClosed << "0"
                                 << "0"
                                 << "0"
                                 << "- - []";
}

// Each row still yields a reading, even for a failed exchange; failure shows in the status and the
// missing values, never in a missing reading.
void TestReading::values()
{
    QFETCH(int, count);
    QFETCH(QByteArray, reply);
    QFETCH(TransactionStatus, status);
    QFETCH(QString, start);
    QFETCH(QString, tOffset);
    QFETCH(QString, hOffset);
    QFETCH(QString, expected);

    // The request asks from register 0 in every row. The start column is a decode setting, text
    // that places registers in boxes, and does not alter the request.
    const readings::Transaction t =
        transactionFor(readRequest(1, 0, quint16(count)), reply, status);
    // Precondition of the rest: for another kind of request readingFor() gives nothing, and the
    // cause would be harder to see below.
    QCOMPARE(t.expected.kind, modbus::RequestKind::MeasurementRead);
    const std::optional<readings::Reading> reading =
        readings::readingFor(t, readings::DecodeSettings{start, tOffset, hOffset});
    // QVERIFY leaves the slot on failure, so the dereferences after it are not reached with an
    // empty optional.
    QVERIFY(reading);
    QCOMPARE(describe(*reading), expected);
    QCOMPARE(reading->status, status);
    // The raw bytes are kept whatever the status, a damaged or cut reply included.
    QCOMPARE(reading->reply, reply);
    // The logger's path, with the texts read once beforehand, gives the same.
    const std::optional<readings::Reading> once = readings::readingFor(
        t, readings::decodeValuesFor(readings::DecodeSettings{start, tOffset, hOffset}));
    QVERIFY(once);
    QCOMPARE(describe(*once), expected);
    QCOMPARE(once->registers, reading->registers);
    // Compares the values themselves, where describe() would hide a difference beyond the second
    // decimal.
    QCOMPARE(once->values, reading->values);
}

// Gives the copied fields values unlike those in the other tests, so a constant or a mixed-up
// field can't pass. The exception reply also leaves the registers and both measured values empty.
void TestReading::copiesTheTransaction()
{
    readings::Transaction t = transactionFor(
        readRequest(7, 0, 2), withCrc(QByteArray::fromHex("078302")), TransactionStatus::Exception);
    // A UTC time with milliseconds keeps the comparison independent of the machine's zone and
    // shows that fractions survive.
    t.requestTime = QDateTime(QDate(2026, 12, 31), QTime(15, 4, 5, 123), Qt::UTC);
    t.writtenUs = 987654321;
    // Set by hand, since transactionFor() doesn't read the code out of the reply; it matches the
    // 02 in the frame.
    t.exceptionCode = 2;
    t.responseMs = 3.25;

    const std::optional<readings::Reading> reading =
        readings::readingFor(t, readings::DecodeSettings());
    QVERIFY(reading);
    QCOMPARE(reading->time, t.requestTime);
    QCOMPARE(reading->monotonicUs, t.writtenUs);
    QCOMPARE(reading->address, quint8(7));
    QCOMPARE(reading->status, TransactionStatus::Exception);
    QCOMPARE(reading->exceptionCode, quint8(2));
    QCOMPARE(reading->responseMs, std::optional<double>(3.25));
    QCOMPARE(reading->reply, t.reply);
    QVERIFY(reading->registers.empty());
    QVERIFY(!reading->value(readings::Quantity::Temperature) &&
            !reading->value(readings::Quantity::Humidity));
}

// Requests that are no measurement reads, most with a well-formed reply, so that the refusal can
// only come from the request.
void TestReading::otherRequestsGiveNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // A single-register write is answered by an echo, so request and reply are the same bytes.
    QTest::newRow("limit write") << withCrc(QByteArray::fromHex("01060A0000C8"))
                                 << withCrc(QByteArray::fromHex("01060A0000C8"));
    QTest::newRow("address change") << withCrc(QByteArray::fromHex("01060B000002"))
                                    << withCrc(QByteArray::fromHex("01060B000002"));
    QTest::newRow("address read") << withCrc(QByteArray::fromHex("002500000000"))
                                  << withCrc(QByteArray::fromHex("0125020001"));
    // A reply that would decode as a measurement must not make one.
    QTest::newRow("other function") << withCrc(QByteArray::fromHex("010400000002"))
                                    << withCrc(QByteArray::fromHex("01030409291770"));
    // The function is right but the count is zero. The reply would decode to 2345 and 6000, and
    // still must not become a reading.
    QTest::newRow("read of no registers") << withCrc(QByteArray::fromHex("010300000000"))
                                          << withCrc(QByteArray::fromHex("01030409291770"));
    // Two bytes can't hold even a CRC behind address and function; this row and the next check
    // that such input is classified without trouble.
    QTest::newRow("short request") << QByteArray::fromHex("0103") << QByteArray();
    QTest::newRow("empty request") << QByteArray() << QByteArray();
}

void TestReading::otherRequestsGiveNothing()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // The status is Ok for every row, so it can't be the reason that no reading comes out.
    const readings::Transaction t = transactionFor(request, reply, TransactionStatus::Ok);
    QVERIFY(t.expected.kind != modbus::RequestKind::MeasurementRead);
    QVERIFY(!readings::readingFor(t, readings::DecodeSettings()));
}

// The text a reading gives for each box is what the window's reply handler
// writes there (its decoder's box writes), for every kind of register and
// offset the window meets.
void TestReading::windowTextIsTheHandlers_data()
{
    QTest::addColumn<quint16>("temperature");
    QTest::addColumn<quint16>("humidity");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("tOffset");
    QTest::addColumn<QString>("hOffset");

    // Covers both sides of 20000, the first value with the sign bit set (32768), and the invalid
    // mark 65535 with its neighbour.
    const QList<quint16> registers{0,     1,     2345,  6000,  19999, 20000,
                                   20001, 32768, 65000, 65534, 65535};
    // Besides plain numbers: text that is no number, an empty text, exponents, a decimal comma,
    // surrounding blanks, a plus sign, and values near the limit of a double. The test doesn't say
    // how each is parsed, only that both paths agree.
    const QList<QPair<QString, QString>> offsets{
        {"0", "0"}, {"0.5", "-1.25"}, {"-0.005", "0.005"}, {"0.1", "0.2"},     {"x", "0"},
        {"0", ""},  {"1e3", "-1e3"},  {"1,5", "2.5"},      {" 0.25 ", "+0.3"}, {"1e308", "1e308"}};
    // Four starts, ten offset pairs and eleven registers give 440 rows.
    for (const QString &start :
         {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("-1")}) {
        for (const auto &[t, h] : offsets) {
            for (int k = 0; k < registers.size(); ++k) {
                const quint16 tr = registers[k];
                // Pairs each temperature with another place in the list: k = 1 takes index 10, so
                // 1 goes with 65535. As 7 and 11 share no factor, each register also serves as
                // humidity once; a list whose length is a multiple of 7 would lose that.
                const quint16 hr = registers[(k * 7 + 3) % registers.size()];
                QTest::addRow("start %s, %d/%d, offsets '%s'/'%s'", qPrintable(start), tr, hr,
                              qPrintable(t), qPrintable(h))
                    << tr << hr << start << t << h;
            }
        }
    }
}

// Runs one reply through readingFor() and through the window's decoder with the same settings, and
// compares box by box.
void TestReading::windowTextIsTheHandlers()
{
    QFETCH(quint16, temperature);
    QFETCH(quint16, humidity);
    QFETCH(QString, start);
    QFETCH(QString, tOffset);
    QFETCH(QString, hOffset);

    QByteArray body = QByteArray::fromHex("010304");
    // High byte first. The low byte is wrapped in a QByteArray because two chars added together
    // would make one int sum, not two bytes.
    for (const quint16 value : {temperature, humidity})
        body += char(value >> 8) + QByteArray(1, char(value & 0xFF));
    const QByteArray reply = withCrc(body);
    const bool invalid = temperature == 0xFFFF || humidity == 0xFFFF;
    const readings::Transaction t = transactionFor(
        readRequest(1, 0, 2), reply, invalid ? TransactionStatus::Invalid : TransactionStatus::Ok);
    const std::optional<readings::Reading> reading =
        readings::readingFor(t, readings::DecodeSettings{start, tOffset, hOffset});
    QVERIFY(reading);

    // What the handler writes to each box; a box not written keeps its text.
    std::optional<QString> boxes[2];
    const readings::ReplyDecoding decoding =
        readings::decodeMeasurementReply(reply, reply.size(), start, tOffset, hOffset);
    QVERIFY(decoding.decoded);
    // Replays the writes in order, so a later write to the same box replaces the earlier one.
    for (const readings::BoxWrite &write : decoding.writes) {
        // Stops the test before an index outside the two boxes is used.
        QVERIFY(write.index == 0 || write.index == 1);
        boxes[write.index] = write.text;
    }
    // A box the handler left alone is still nullopt here, so a missing write is told apart from an
    // empty text written.
    QCOMPARE(readings::windowText(*reading, readings::Quantity::Temperature), boxes[0]);
    QCOMPARE(readings::windowText(*reading, readings::Quantity::Humidity), boxes[1]);
}

// Dew point and absolute humidity from the corrected values, against the
// Magnus form's own values; empty when an input is not valid or out of range.
void TestReading::derivedQuantities_data()
{
    // Eight hex digits as text, temperature first; derivedQuantities() turns them into bytes.
    QTest::addColumn<QByteArray>("registers");
    QTest::addColumn<QString>("tOffset");
    QTest::addColumn<QString>("hOffset");
    QTest::addColumn<double>("dewPoint"); // NaN: empty
    QTest::addColumn<double>("absolute");

    const double none = std::nan("");
    QTest::newRow("25 °C, 60 %RH") << QByteArray("09C41770") << "0"
                                   << "0" << 16.69 << 13.78;
    // 0xFC18 is -1000 as a signed number, so -10.00, and 0x1F40 is 8000, so 80.00.
    QTest::newRow("-10 °C, 80 %RH") << QByteArray("FC181F40") << "0"
                                    << "0" << -12.80 << 1.89;
    // The corrected values are the inputs: 24.5 + 0.5 and 61 - 1.
    QTest::newRow("from the corrected values") << QByteArray("099217D4") << "0.5"
                                               << "-1" << 16.69 << 13.78;
    QTest::newRow("temperature invalid") << QByteArray("FFFF1770") << "0"
                                         << "0" << none << none;
    QTest::newRow("humidity invalid") << QByteArray("09C4FFFF") << "0"
                                      << "0" << none << none;
    // The register is good, but without a corrected humidity neither derived quantity can be had.
    QTest::newRow("humidity offset not a number") << QByteArray("09C41770") << "0"
                                                  << "x" << none << none;
    // 0x1786 is 6022, so 60.22, just past the upper limit; the next row sits exactly on it and
    // must still give values.
    QTest::newRow("above 60 °C") << QByteArray("17861770") << "0"
                                 << "0" << none << none;
    QTest::newRow("60 °C still holds") << QByteArray("17701770") << "0"
                                       << "0" << 49.43 << 78.03;
    // 0xEE6B is 61035, as a signed number -4501, so -45.01: one hundredth below the limit.
    QTest::newRow("below -45 °C") << QByteArray("EE6B1770") << "0"
                                  << "0" << none << none;
    // The Magnus dew point takes the logarithm of the relative humidity, which has no finite value
    // at zero.
    QTest::newRow("0 %RH") << QByteArray("09C40000") << "0"
                           << "0" << none << none;
}

void TestReading::derivedQuantities()
{
    QFETCH(QByteArray, registers);
    QFETCH(QString, tOffset);
    QFETCH(QString, hOffset);
    QFETCH(double, dewPoint);
    QFETCH(double, absolute);

    const QByteArray reply = withCrc(QByteArray::fromHex("010304" + registers));
    // Searches the hex text, so it relies on upper-case digits and would also match four F's that
    // straddle two registers, as in 0FFFF000.
    const bool invalid = registers.contains("FFFF");
    const readings::Transaction t = transactionFor(
        readRequest(1, 0, 2), reply, invalid ? TransactionStatus::Invalid : TransactionStatus::Ok);
    const std::optional<readings::Reading> reading =
        readings::readingFor(t, readings::DecodeSettings{QStringLiteral("0"), tOffset, hOffset});
    QVERIFY(reading);
    // NaN equals nothing, itself included, so "expected empty" needs its own branch. Otherwise the
    // value must exist, tested before it is read, and lie within 0.01 of the two-decimal figure in
    // the table.
    const auto check = [](std::optional<double> value, double expected) {
        if (std::isnan(expected))
            return !value.has_value();
        return value && std::abs(*value - expected) <= 0.01;
    };
    const std::optional<double> dew = reading->value(readings::Quantity::DewPoint);
    const std::optional<double> ah = reading->value(readings::Quantity::AbsoluteHumidity);
    QVERIFY2(check(dew, dewPoint), qPrintable(QString::number(dew.value_or(std::nan("")))));
    QVERIFY2(check(ah, absolute), qPrintable(QString::number(ah.value_or(std::nan("")))));
    // The texts are the values with two decimals, empty when not valid.
    QCOMPARE(readings::valueText(*reading, readings::Quantity::DewPoint),
             std::isnan(dewPoint) ? QString() : QString::number(*dew, 'f', 2));
}

// These tests need no application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_APPLESS_MAIN(TestReading)
#include "tst_reading.moc"
