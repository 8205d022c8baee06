/*
 * Checks the decoding of two-register measurement replies and the fixed two-decimal number text
 * that goes with it. Table rows pair a raw reply, its expected length, a start register and two
 * offset strings with the box writes and the invalid count they must yield. The writes are
 * flattened to short strings first, so one list comparison covers box index, text and order
 * together. A second table pins down rounding, sign and large values of the formatter alone. A
 * last test repeats a few cases under a German default locale, which it has to put back before it
 * compares anything.
 */
#include "readings/replydecoder.h"

#include <QLocale>
#include <QtTest>

namespace {

// Writes as "index:text", or "index:~" when the box keeps its text.
QStringList describe(const readings::ReplyDecoding &d)
{
    QStringList out;
    // An empty text and a missing one must stay apart: a write without text becomes "1:~", while a
    // write of empty text would become "1:". The entries keep the order of the writes, so a
    // swapped order fails the comparison too.
    for (const readings::BoxWrite &w : d.writes)
        out << QStringLiteral("%1:%2").arg(w.index).arg(w.text ? *w.text : QStringLiteral("~"));
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and pairs decode with decode_data, and formatHundredths
// with formatHundredths_data, by the suffix alone. Renaming one of a pair means renaming the
// other.
class TestReplyDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void formatHundredths_data();
    void formatHundredths();
    void formatHundredthsIgnoresLocale();
};

// Every reply below carries the CRC-16/MODBUS of its body, worked out apart
// from this code; the "bad CRC" rows alter one byte of a good reply.
void TestReplyDecoder::decode_data()
{
    // The column types must match the row values and the QFETCH types exactly. Bare string
    // literals in the rows are stored as QString, so the reply has to be given as a QByteArray and
    // the writes as a QStringList.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("replyLen");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("tAdj");
    QTest::addColumn<QString>("hAdj");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("invalid");

    // Layout: address 01, function 03, byte count 04, registers 0929 and 1770, then the CRC with
    // its low byte first. That makes 3 + 4 + 2 = 9 bytes, the length passed in most rows.
    // Registers hold hundredths, so 2345 reads as 23.45.
    const QByteArray example = QByteArray::fromHex("010304092917702673"); // 2345, 6000
    const QByteArray negativeAndInvalid = QByteArray::fromHex("010304FF38FFFF4A5A");
    const QByteArray zeros = QByteArray::fromHex("01030400000000FA33");
    const QByteArray limits = QByteArray::fromHex("0103044E204E211969");    // 20000, 20001
    const QByteArray nearMinus = QByteArray::fromHex("010304FFFE0064AA3C"); // 65534, 100
    const QByteArray bothInvalid = QByteArray::fromHex("010304FFFFFFFFFBA7");
    const QByteArray oneRegister = QByteArray::fromHex("01030209297FCA"); // 2345

    QTest::newRow("example, no offsets") << example << 9 << "0"
                                         << "0"
                                         << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    // 23.45 + 1.5 = 24.95 and 60.00 - 0.25 = 59.75: the first offset belongs to the first
    // register, the second to the second.
    QTest::newRow("example with offsets")
        << example << 9 << "0"
        << "1.5"
        << "-0.25" << true << QStringList{"0:24.95", "1:59.75"} << 0;
    // FF38 is 65336, and 65336 - 65536 = -200, hence -2.00; with the offset of 5 it would be 3.00.
    // FFFF marks an invalid reading, which writes a plain "0" without decimals and raises the
    // count.
    QTest::newRow("negative and invalid, offset ignored")
        << negativeAndInvalid << 9 << "0"
        << "5"
        << "5" << true << QStringList{"0:-2.00", "1:0"} << 1;
    QTest::newRow("register 0 with offset -0.5")
        << zeros << 9 << "0"
        << "-0.5"
        << "0" << true << QStringList{"0:-0.50", "1:0.00"} << 0;
    // The sums are -0.004 and -0.001, which round to zero and must lose their sign.
    QTest::newRow("tiny negative offset shows no minus zero")
        << zeros << 9 << "0"
        << "-0.004"
        << "-0.001" << true << QStringList{"0:0.00", "1:0.00"} << 0;
    // 20000 is the last value read as positive: 200.00 + 1 = 201.00. From 20001 on the register is
    // taken as negative, 20001 - 65536 = -45535, so -455.35 with no offset added.
    QTest::newRow("20000 takes the offset, 20001 does not")
        << limits << 9 << "0"
        << "1"
        << "1" << true << QStringList{"0:201.00", "1:-455.35"} << 0;
    QTest::newRow("65534 is -0.02") << nearMinus << 9 << "0"
                                    << "3"
                                    << "2" << true << QStringList{"0:-0.02", "1:3.00"} << 0;
    QTest::newRow("65535 in both") << bothInvalid << 9 << "0"
                                   << "0"
                                   << "0" << true << QStringList{"0:0", "1:0"} << 2;
    QTest::newRow("address and function not looked at")
        << QByteArray::fromHex("0704040929177041C4") << 9 << "0"
        << "0"
        << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;

    // Offsets that are not numbers.
    QTest::newRow("empty humidity offset keeps box 1")
        << example << 9 << "0"
        << "0"
        << "" << true << QStringList{"0:23.45", "1:~"} << 0;
    QTest::newRow("bad temperature offset keeps box 0")
        << example << 9 << "0"
        << "x"
        << "0" << true << QStringList{"0:~", "1:60.00"} << 0;
    // Since negative and invalid readings take no offset, an unreadable one does not hold back
    // their text.
    QTest::newRow("negative reading needs no offset")
        << negativeAndInvalid << 9 << "0"
        << ""
        << "" << true << QStringList{"0:-2.00", "1:0"} << 1;

    // The start register picks the first box.
    QTest::newRow("start 5 still box 0") << example << 9 << "5"
                                         << "0"
                                         << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    QTest::newRow("start 1") << example << 9 << "1"
                             << "0"
                             << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    QTest::newRow("start 0.9 rounds down to 0")
        << example << 9 << "0.9"
        << "0"
        << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    QTest::newRow("start not a number") << example << 9 << "abc"
                                        << "0"
                                        << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    QTest::newRow("start empty") << example << 9 << ""
                                 << "0"
                                 << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    // Both readings are dropped, not just the first: the second one does not move into box 0.
    QTest::newRow("start -1 writes no box") << example << 9 << "-1"
                                            << "0"
                                            << "0" << true << QStringList{} << 0;
    // Rounding toward zero would give 0 here and write both boxes, so this row tells the two ways
    // of rounding apart.
    QTest::newRow("start -0.5 rounds down to -1") << example << 9 << "-0.5"
                                                  << "0"
                                                  << "0" << true << QStringList{} << 0;
    QTest::newRow("start -1, invalid readings still count") << bothInvalid << 9 << "-1"
                                                            << "0"
                                                            << "0" << true << QStringList{} << 2;
    QTest::newRow("start -16383, lowest index without overflow")
        << example << 9 << "-16383"
        << "0"
        << "0" << true << QStringList{} << 0;
    // One step below the previous row the index wraps, and the writes come back.
    QTest::newRow("start -16384 overflows the index to 0")
        << example << 9 << "-16384"
        << "0"
        << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    // Kept to 16 bits, -40000 becomes -40000 + 65536 = 25536, which is positive and so lands in
    // box 0 like the other positive starts.
    QTest::newRow("start beyond 16 bits") << example << 9 << "-40000"
                                          << "0"
                                          << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    QTest::newRow("start 1e6") << example << 9 << "1e6"
                               << "0"
                               << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;

    // Lengths.
    QTest::newRow("one register") << oneRegister << 7 << "0"
                                  << "0.5"
                                  << "x" << true << QStringList{"0:23.95"} << 0;
    QTest::newRow("invalid first, one register")
        << QByteArray::fromHex("010302FFFFB9F4") << 7 << "0"
        << "0"
        << "0" << true << QStringList{"0:0"} << 1;
    // The CRC is looked for at the place the expected length gives, not at the end of the buffer.
    QTest::newRow("long burst, extra bytes ignored")
        << example + QByteArray::fromHex("AABBFFFF") << 9 << "0"
        << "0"
        << "0" << true << QStringList{"0:23.45", "1:60.00"} << 0;
    // With length 7 the bytes 17 70 stand where the CRC should be, so the check fails.
    QTest::newRow("two registers when one was asked") << example << 7 << "0"
                                                      << "0"
                                                      << "0" << false << QStringList{} << 0;
    QTest::newRow("short burst") << example.left(8) << 9 << "0"
                                 << "0"
                                 << "0" << false << QStringList{} << 0;
    // Seven bytes would be enough for one register, but the reply is shorter than the 9 expected,
    // so nothing is decoded or counted.
    QTest::newRow("short burst of invalid readings") << bothInvalid.left(7) << 9 << "0"
                                                     << "0"
                                                     << "0" << false << QStringList{} << 0;
    QTest::newRow("nothing received") << QByteArray() << 9 << "0"
                                      << "0"
                                      << "0" << false << QStringList{} << 0;
    // Four is the smallest length accepted: two bytes and their CRC, decoded with no registers to
    // write.
    QTest::newRow("header and CRC only") << QByteArray::fromHex("01034021") << 4 << "0"
                                         << "0"
                                         << "0" << true << QStringList{} << 0;
    QTest::newRow("length below 4") << QByteArray::fromHex("010304") << 3 << "0"
                                    << "0"
                                    << "0" << false << QStringList{} << 0;
    QTest::newRow("length 0") << QByteArray() << 0 << "0"
                              << "0"
                              << "0" << false << QStringList{} << 0;
    QTest::newRow("negative length") << example << -1 << "0"
                                     << "0"
                                     << "0" << false << QStringList{} << 0;

    // CRC.
    QTest::newRow("bad CRC") << QByteArray::fromHex("010304092917702674") << 9 << "0"
                             << "0"
                             << "0" << false << QStringList{} << 0;
    QTest::newRow("bad data byte") << QByteArray::fromHex("010304092A17702673") << 9 << "0"
                                   << "0"
                                   << "0" << false << QStringList{} << 0;
    QTest::newRow("CRC bytes swapped") << QByteArray::fromHex("010304092917707326") << 9 << "0"
                                       << "0"
                                       << "0" << false << QStringList{} << 0;
    // The same registers count as 2 in "65535 in both"; here the failed CRC must stop the decoding
    // before the count.
    QTest::newRow("bad CRC, invalid readings not counted")
        << QByteArray::fromHex("010304FFFFFFFFFBA8") << 9 << "0"
        << "0"
        << "0" << false << QStringList{} << 0;
}

void TestReplyDecoder::decode()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, replyLen);
    QFETCH(QString, start);
    QFETCH(QString, tAdj);
    QFETCH(QString, hAdj);
    QFETCH(bool, decoded);
    QFETCH(QStringList, writes);
    QFETCH(int, invalid);

    const readings::ReplyDecoding d =
        readings::decodeMeasurementReply(reply, replyLen, start, tAdj, hAdj);
    // QCOMPARE leaves the function on the first mismatch, so a wrong verdict is reported before
    // its writes and count are looked at.
    QCOMPARE(d.decoded, decoded);
    QCOMPARE(describe(d), writes);
    QCOMPARE(d.invalidReadings, invalid);
}

void TestReplyDecoder::formatHundredths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0.0 << "0.00";
    // Minus zero equals zero as a double, so only the text comparison can show a stray sign.
    QTest::newRow("minus zero") << -0.0 << "0.00";
    QTest::newRow("23.45") << 23.45 << "23.45";
    QTest::newRow("60") << 60.0 << "60.00";
    QTest::newRow("200") << 200.0 << "200.00";
    QTest::newRow("-2") << -2.0 << "-2.00";
    QTest::newRow("-0.02") << -0.02 << "-0.02";
    QTest::newRow("-455.35") << -455.35 << "-455.35";
    QTest::newRow("below a half hundredth") << 0.004 << "0.00";
    QTest::newRow("negative, rounds to zero") << -0.004 << "0.00";
    QTest::newRow("negative, rounds away from zero") << -0.006 << "-0.01";
    QTest::newRow("carries into the units") << 9.999 << "10.00";
    // 0.995 is held as 0.99499999...; the stored value decides.
    QTest::newRow("0.995 as stored") << 0.995 << "0.99";
    // Exact binary halves round away from zero.
    QTest::newRow("exact half up") << 0.125 << "0.13";
    QTest::newRow("exact half, negative") << -0.125 << "-0.13";
    QTest::newRow("no grouping") << 1234567.891 << "1234567.89";
    // Both large rows demand plain digits without an exponent. Doubles of this size have no
    // fractional part, hence the ".00".
    QTest::newRow("1e20 in full") << 1e20 << "100000000000000000000.00";
    // The exact decimal expansion of the double nearest 1e300.
    QTest::newRow("1e300 in full")
        << 1e300
        << "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786"
           "3713750804478640437044438328838781769425232353604305756447921847867069828483872009265"
           "7580373783023379478809005936895323497079994508111903896764088007465274278014249457925"
           "8788820056842838115669472196386865459400540160.00";
}

void TestReplyDecoder::formatHundredths()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(readings::formatHundredths(value), text);
}

void TestReplyDecoder::formatHundredthsIgnoresLocale()
{
    // A default-constructed QLocale copies the current default, which is what gets restored below.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = readings::formatHundredths(1234.5);
    const readings::ReplyDecoding d = readings::decodeMeasurementReply(
        QByteArray::fromHex("010304092917702673"), 9, QStringLiteral("0"), QStringLiteral("1.5"),
        QStringLiteral("1,5"));
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the German default set for the rest of the process.
    QLocale::setDefault(saved);

    QCOMPARE(text, QStringLiteral("1234.50"));
    // "1.5" is still read as a number, and "1,5" is not, although German writes it with a comma;
    // box 1 therefore keeps its text. The extra parentheses stop the macro from splitting the list
    // at its comma.
    QCOMPARE(describe(d), (QStringList{"0:24.95", "1:~"}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include must stay
// below, since the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestReplyDecoder)
#include "tst_replydecoder.moc"
