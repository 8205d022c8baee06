/*
 * Tests how a reply is judged against the request it answers. expectedReplyFor turns the request
 * bytes into a kind, an address, a function and an expected length; checkReply takes that result
 * with the bytes received so far and gives a verdict, the length of the frame it judged and any
 * exception code. The check tests pass each request through both steps, so a wrong expectation
 * shows up there too. wireTimeUs is tested apart from these, as plain arithmetic on bytes and baud
 * rate.
 */
#include "modbus/replyframe.h"
#include "tests/support/framecrc.h"

#include <QByteArray>
#include <QtTest>

// Lets the enums travel through the QVariant-based test table, in addColumn and QFETCH. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(modbus::RequestKind)
Q_DECLARE_METATYPE(modbus::ReplyVerdict)

using testsupport::withCrc;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

class TestReplyFrame : public QObject
{
    Q_OBJECT

private slots:
    void localCrcAgreesWithGoldenFrames();
    void expectedReply_data();
    void expectedReply();
    void check_data();
    void check();
    void judgesOnlyTheFrameWhenMoreFollows();
    void wireTime_data();
    void wireTime();
};

// The tables below build many of their frames with withCrc, so the helper is first held against
// complete frames written out by hand. If this test fails, failures in the others say little about
// the code they test.
void TestReplyFrame::localCrcAgreesWithGoldenFrames()
{
    // Frames whose CRCs come from tst_crc16's catalogue and the instrument's manual.
    QCOMPARE(withCrc("010300000002"), hex("010300000002C40B"));
    QCOMPARE(withCrc("01030409291770"), hex("010304092917702673"));
    QCOMPARE(withCrc("018302"), hex("018302C0F1"));
    QCOMPARE(withCrc("FA060A002EE0"), hex("FA060A002EE083B1"));
    QCOMPARE(withCrc("01060B000002"), hex("01060B0000020A2F"));
}

void TestReplyFrame::expectedReply_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<modbus::RequestKind>("kind");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("startRegister");
    QTest::addColumn<int>("registerCount");
    QTest::addColumn<int>("length");

    using K = modbus::RequestKind;
    // A read answer is address, function, byte count, two bytes a register and two of CRC: 5 + 2 *
    // 2 = 9.
    QTest::newRow("read two registers")
        << hex("010300000002C40B") << K::MeasurementRead << 1 << 3 << 0 << 2 << 9;
    QTest::newRow("read one register from 1")
        << withCrc("020300010001") << K::MeasurementRead << 2 << 3 << 1 << 1 << 7;
    // 0x7D is 125 registers, so 250 data bytes and 5 others make 255.
    QTest::newRow("read 125 registers, the most one frame holds")
        << withCrc("0103000A007D") << K::MeasurementRead << 1 << 3 << 10 << 125 << 255;
    // One register more would need 257 bytes. The request then counts as Other with no registers
    // and length 0, which stands for a length not known beforehand.
    QTest::newRow("read 126 registers")
        << withCrc("01030000007E") << K::Other << 1 << 3 << 0 << 0 << 0;
    QTest::newRow("read no register")
        << withCrc("010300000000") << K::Other << 1 << 3 << 0 << 0 << 0;
    QTest::newRow("limit write 0A00")
        << hex("FA060A002EE083B1") << K::LimitWrite << 0xFA << 6 << 0x0A00 << 0 << 8;
    QTest::newRow("limit write 0A06")
        << hex("FA060A0600007F98") << K::LimitWrite << 0xFA << 6 << 0x0A06 << 0 << 8;
    // The register is not one of the recognised ones, so the kind is Other, yet function 6 is
    // still answered by an echo and the length stays 8.
    QTest::newRow("write to odd 0A01")
        << withCrc("FA060A010000") << K::Other << 0xFA << 6 << 0x0A01 << 0 << 8;
    QTest::newRow("write to 0A08")
        << withCrc("FA060A080000") << K::Other << 0xFA << 6 << 0x0A08 << 0 << 8;
    QTest::newRow("address change")
        << hex("01060B0000020A2F") << K::AddressChange << 1 << 6 << 0x0B00 << 0 << 8;
    QTest::newRow("address read") << withCrc("FA2502000001") << K::AddressRead << 0xFA << 0x25 << 0
                                  << 0 << 7;
    QTest::newRow("function 10") << withCrc("011000000001020001") << K::Other << 1 << 0x10 << 0 << 0
                                 << 0;
    // Seven bytes are too short for a read request, but address and function are still taken from
    // the first two. With a single byte, as in the next row, not even the address is.
    QTest::newRow("read of seven bytes")
        << hex("01030000000244") << K::Other << 1 << 3 << 0 << 0 << 0;
    QTest::newRow("one byte") << hex("01") << K::Other << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("nothing") << QByteArray() << K::Other << 0 << 0 << 0 << 0 << 0;
}

void TestReplyFrame::expectedReply()
{
    QFETCH(QByteArray, request);
    QFETCH(modbus::RequestKind, kind);
    QFETCH(int, address);
    QFETCH(int, function);
    QFETCH(int, startRegister);
    QFETCH(int, registerCount);
    QFETCH(int, length);

    const modbus::ExpectedReply expected = modbus::expectedReplyFor(request);
    QCOMPARE(expected.kind, kind);
    QCOMPARE(int(expected.address), address);
    QCOMPARE(int(expected.function), function);
    // For Other the start register is left unchecked, so the value in those rows, such as 0x0A01,
    // is not compared.
    if (kind != modbus::RequestKind::Other)
        QCOMPARE(int(expected.startRegister), startRegister);
    QCOMPARE(expected.registerCount, registerCount);
    QCOMPARE(expected.length, length);
}

void TestReplyFrame::check_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<modbus::ReplyVerdict>("verdict");
    QTest::addColumn<int>("frameLength");
    QTest::addColumn<int>("exceptionCode");

    using V = modbus::ReplyVerdict;
    const QByteArray read = hex("010300000002C40B");
    const QByteArray readOne = withCrc("010300000001");
    const QByteArray limit = hex("FA060A002EE083B1");
    const QByteArray change = hex("01060B0000020A2F");
    const QByteArray addressRead = withCrc("FA2502000001");
    const QByteArray other = withCrc("011000000001020001");

    // Measurement reads.
    QTest::newRow("read ok") << read << hex("010304092917702673") << V::Ok << 9 << 0;
    QTest::newRow("read ok, one register") << readOne << withCrc("0103020929") << V::Ok << 7 << 0;
    QTest::newRow("read ok, registers of 65535")
        << read << withCrc("010304FFFFFFFF") << V::Ok << 9 << 0;
    // Only the last CRC byte differs from the sound frame; in the next row the CRC stays and a
    // data byte changes from 29 to 28.
    QTest::newRow("read, bad CRC") << read << hex("010304092917702674") << V::BadCrc << 9 << 0;
    QTest::newRow("read, a data bit flipped")
        << read << hex("010304092817702673") << V::BadCrc << 9 << 0;
    // The CRC is sound here and in the next two rows, so the verdict comes from the content and
    // not from damage.
    QTest::newRow("read, wrong address")
        << read << withCrc("02030409291770") << V::WrongAddress << 9 << 0;
    QTest::newRow("read, wrong function")
        << read << withCrc("01040409291770") << V::WrongFunction << 9 << 0;
    // The frame has the expected nine bytes, but its count byte says 2 instead of 4. This shares
    // the verdict of a wrong function.
    QTest::newRow("read, wrong byte count")
        << read << withCrc("01030209291770") << V::WrongFunction << 9 << 0;
    // Seven bytes with a good CRC do not end the wait while nine are expected.
    QTest::newRow("read, the one-register answer waits")
        << read << withCrc("0103020929") << V::Incomplete << 0 << 0;
    // An exception repeats the function with the top bit set, 0x03 becoming 0x83, then carries its
    // code and the CRC: five bytes, fewer than the nine of a normal answer.
    QTest::newRow("read, exception") << read << hex("018302C0F1") << V::Exception << 5 << 2;
    // An exception that does not belong to the request is judged on five bytes as well, but its
    // code is not reported.
    QTest::newRow("read, exception from another address")
        << read << withCrc("028302") << V::WrongAddress << 5 << 0;
    QTest::newRow("read, exception to another function")
        << read << withCrc("018602") << V::WrongFunction << 5 << 0;
    // Without a sound CRC the five bytes are not taken as an exception, since they may be the
    // start of a longer frame.
    QTest::newRow("read, exception with a bad CRC waits for the whole length")
        << read << hex("018302C0F2") << V::Incomplete << 0 << 0;
    QTest::newRow("read, exception bytes one short")
        << read << hex("018302C0") << V::Incomplete << 0 << 0;
    QTest::newRow("read, eight of nine bytes")
        << read << hex("0103040929177026") << V::Incomplete << 0 << 0;
    QTest::newRow("read, nothing") << read << QByteArray() << V::Incomplete << 0 << 0;

    // Writes are answered by their echo.
    QTest::newRow("limit write echo") << limit << limit << V::Ok << 8 << 0;
    // The CRC is sound, so only a comparison with the request itself can tell that register or
    // value differs from what was sent.
    QTest::newRow("limit write, echo of another register")
        << limit << withCrc("FA060A022EE0") << V::WrongFunction << 8 << 0;
    QTest::newRow("limit write, echo of another value")
        << limit << withCrc("FA060A002EE1") << V::WrongFunction << 8 << 0;
    QTest::newRow("limit write, echo with a bad CRC")
        << limit << hex("FA060A002EE083B2") << V::BadCrc << 8 << 0;
    QTest::newRow("limit write refused") << limit << withCrc("FA8602") << V::Exception << 5 << 2;
    QTest::newRow("limit write, seven bytes") << limit << limit.left(7) << V::Incomplete << 0 << 0;
    QTest::newRow("address change echo") << change << change << V::Ok << 8 << 0;
    QTest::newRow("address change refused")
        << change << withCrc("018603") << V::Exception << 5 << 3;

    // The address read.
    QTest::newRow("address read") << addressRead << hex("FA250200019718") << V::Ok << 7 << 0;
    QTest::newRow("address read, bad CRC")
        << addressRead << hex("FA250200019719") << V::BadCrc << 7 << 0;
    QTest::newRow("address read, six bytes")
        << addressRead << hex("FA2502000197") << V::Incomplete << 0 << 0;

    // Another request: every byte so far is the frame.
    QTest::newRow("other, sound answer") << other << withCrc("011000000001") << V::Ok << 8 << 0;
    // The first eight bytes alone would be sound. With no expected length the extra byte counts as
    // part of the frame, so the CRC fails over all nine.
    QTest::newRow("other, bad CRC over all bytes")
        << other << withCrc("011000000001") + hex("55") << V::BadCrc << 9 << 0;
    // Address, function and CRC make four bytes, the least that can be judged here; three are
    // Incomplete.
    QTest::newRow("other, sound four bytes") << other << withCrc("0110") << V::Ok << 4 << 0;
    QTest::newRow("other, three bytes") << other << hex("011000") << V::Incomplete << 0 << 0;
    QTest::newRow("other, exception") << other << withCrc("019001") << V::Exception << 5 << 1;
    QTest::newRow("other, wrong address")
        << other << withCrc("021000000001") << V::WrongAddress << 8 << 0;
}

void TestReplyFrame::check()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(modbus::ReplyVerdict, verdict);
    QFETCH(int, frameLength);
    QFETCH(int, exceptionCode);

    const modbus::ReplyCheck check = modbus::checkReply(modbus::expectedReplyFor(request), reply);
    QCOMPARE(check.verdict, verdict);
    // An incomplete reply has no frame yet, so the 0 in those rows is not compared. The exception
    // code is compared for all verdicts and is 0 unless the verdict is Exception.
    if (verdict != modbus::ReplyVerdict::Incomplete)
        QCOMPARE(check.frameLength, frameLength);
    QCOMPARE(int(check.exceptionCode), exceptionCode);
}

void TestReplyFrame::judgesOnlyTheFrameWhenMoreFollows()
{
    const modbus::ExpectedReply read = modbus::expectedReplyFor(hex("010300000002C40B"));
    // A sound answer followed by noise is still the answer; the noise is not its.
    modbus::ReplyCheck check = modbus::checkReply(read, hex("010304092917702673FFFF01"));
    QCOMPARE(check.verdict, modbus::ReplyVerdict::Ok);
    QCOMPARE(check.frameLength, 9);
    // An exception is recognised on its five bytes whatever follows.
    check = modbus::checkReply(read, hex("018302C0F1010304"));
    QCOMPARE(check.verdict, modbus::ReplyVerdict::Exception);
    QCOMPARE(check.frameLength, 5);
    QCOMPARE(int(check.exceptionCode), 2);
}

void TestReplyFrame::wireTime_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<qint64>("us");

    // Ten bits a byte, rounded up to the microsecond.
    QTest::newRow("request at 9600") << 8 << 9600 << qint64(8334);
    QTest::newRow("reply at 9600") << 9 << 9600 << qint64(9375);
    QTest::newRow("request at 19200") << 8 << 19200 << qint64(4167);
    QTest::newRow("reply at 19200") << 9 << 19200 << qint64(4688);
    QTest::newRow("one byte at 115200") << 1 << 115200 << qint64(87);
    // 2550 bits times a million is 2,550,000,000, more than a 32-bit int holds, so the product
    // needs 64 bits.
    QTest::newRow("255 bytes at 1200") << 255 << 1200 << qint64(2125000);
    QTest::newRow("no byte") << 0 << 9600 << qint64(0);
    // A rate of zero or below gives 0 instead of a division by zero or a negative time.
    QTest::newRow("no rate") << 8 << 0 << qint64(0);
    QTest::newRow("negative rate") << 8 << -9600 << qint64(0);
}

void TestReplyFrame::wireTime()
{
    QFETCH(int, bytes);
    QFETCH(int, baudRate);
    QFETCH(qint64, us);
    QCOMPARE(modbus::wireTimeUs(bytes, baudRate), us);
}

QTEST_GUILESS_MAIN(TestReplyFrame)
#include "tst_replyframe.moc"
