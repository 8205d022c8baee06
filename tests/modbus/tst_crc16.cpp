/*
 * Tests three ways to the same CRC: crc16 returns the 16-bit value, withCrc appends it to the
 * bytes, and Crc16 hands it out as two separate bytes for the data up to an index. Fixed rows hold
 * known values and edge cases, and a second implementation in this file supplies the expected
 * value for generated buffers. Crc16 is also checked for refusing an index outside the array
 * without touching its outputs.
 */
#include "modbus/crc16.h"

#include <QByteArray>
#include <QtTest>

#include <array>
#include <vector>

namespace {

// Copies the decoded bytes from char into quint8, so 0xFA arrives as 250 even where char is
// signed.
std::vector<quint8> bytesOf(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<quint8>(raw.cbegin(), raw.cend());
}

// A table-driven CRC-16/MODBUS, built differently from the bitwise routine
// under test, as an independent reference for arbitrary inputs.
quint16 referenceCrc(const std::vector<quint8> &data)
{
    // Each entry is the effect of shifting one byte value out of the register, low bit first;
    // entry 1 comes to 0xC0C1.
    std::array<quint16, 256> table{};
    for (int n = 0; n < 256; ++n) {
        quint16 c = static_cast<quint16>(n);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<quint16>((c >> 1) ^ 0xA001) : static_cast<quint16>(c >> 1);
        table[static_cast<std::size_t>(n)] = c;
    }
    quint16 crc = 0xFFFF;
    // The low byte of the register picks the entry. For the single byte 0x01 the index is 0xFF ^
    // 0x01 = 0xFE, its entry is 0x8081, and 0x00FF ^ 0x8081 gives 0x807E, the value in the "j = 0,
    // one byte" row below.
    for (const quint8 b : data)
        crc = static_cast<quint16>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
    return crc;
}

} // namespace

class TestCrc16 : public QObject
{
    Q_OBJECT

private slots:
    void plainValue_data();
    void plainValue();
    void formOutputs_data();
    void formOutputs();
    void indexPastArray_data();
    void indexPastArray();
    void agreesWithTableDrivenReference();
};

void TestCrc16::plainValue_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("crc");

    // The catalogue check value of CRC-16/MODBUS.
    QTest::newRow("ascii 123456789") << QByteArray("313233343536373839") << 0x4B37;
    // With no bytes the register keeps its start value.
    QTest::newRow("nothing") << QByteArray("") << 0xFFFF;
    QTest::newRow("read 01, two registers") << QByteArray("010300000002") << 0x0BC4;
    QTest::newRow("read 02, two registers") << QByteArray("020300000002") << 0x38C4;
    QTest::newRow("read 01, one register") << QByteArray("010300000001") << 0x0A84;
    QTest::newRow("limit write 12000") << QByteArray("FA060A002EE0") << 0xB183;
    QTest::newRow("address read") << QByteArray("FA2502000001") << 0xFE99;
    // Running the CRC over a frame that already ends in its own CRC, low byte first, leaves zero.
    // A swapped byte order would not.
    QTest::newRow("whole frame with its CRC") << QByteArray("010300000002C40B") << 0x0000;
    QTest::newRow("whole reply with its CRC") << QByteArray("010304092917702673") << 0x0000;
}

void TestCrc16::plainValue()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, crc);
    const std::vector<quint8> data = bytesOf(hex.constData());
    QCOMPARE(int(modbus::crc16(data.data(), data.size())), crc);
    // The CRC for new code: the same value appended low byte first.
    const QByteArray bytes = QByteArray::fromHex(hex);
    // For 0x0BC4 the appended bytes are C4 and then 0B.
    QCOMPARE(modbus::withCrc(bytes), bytes + char(crc & 0xFF) + char(crc >> 8));
}

void TestCrc16::formOutputs_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("hiByte");
    QTest::addColumn<int>("loByte");

    // HiByte takes the low-order CRC byte, LoByte the high-order one; bytes past
    // j (here the stale 6 and 7) must not be read.
    QTest::newRow("01 03 00 00 00 02") << QByteArray("010300000002EEEE") << 5 << 0xC4 << 0x0B;
    QTest::newRow("02 03 00 00 00 02, HiByte 196 LoByte 56")
        << QByteArray("0203000000020000") << 5 << 196 << 56;
    QTest::newRow("01 03 00 00 00 01") << QByteArray("0103000000010000") << 5 << 0x84 << 0x0A;
    // j is the index of the last byte to include, not a count, so -1 means none and both halves of
    // the start value 0xFFFF come out.
    QTest::newRow("j = -1 processes nothing")
        << QByteArray("0103000000020000") << -1 << 0xFF << 0xFF;
    QTest::newRow("j = 7 over a sealed frame") << QByteArray("010300000002C40B") << 7 << 0 << 0;
    QTest::newRow("j = 7 over the address change") << QByteArray("01060B0000020A2F") << 7 << 0 << 0;
    QTest::newRow("j = 0, one byte") << QByteArray("0100000000000000") << 0 << 0x7E << 0x80;
}

void TestCrc16::formOutputs()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, j);
    QFETCH(int, hiByte);
    QFETCH(int, loByte);

    const std::vector<quint8> frame = bytesOf(hex.constData());
    // Neither start value is expected by a row, and -12345 lies outside the byte range, so an
    // output left unwritten fails the comparison.
    qint32 hi = -12345;
    quint8 lo = 0x5A;
    QVERIFY(modbus::Crc16(frame.data(), frame.size(), j, hi, lo));
    QCOMPARE(hi, hiByte);
    QCOMPARE(int(lo), loByte);
}

void TestCrc16::indexPastArray_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("j");

    QTest::newRow("j = 8 on eight bytes") << 8 << 8;
    QTest::newRow("j far past") << 8 << 32767;
    QTest::newRow("j = 0 on no bytes") << 0 << 0;
    QTest::newRow("j = 5 on five bytes") << 5 << 5;
}

void TestCrc16::indexPastArray()
{
    QFETCH(int, size);
    QFETCH(int, j);

    // For size 0 the vector's data() may be null, so the refusal must come from the size and
    // index, before a byte is read.
    std::vector<quint8> data(static_cast<std::size_t>(size), 0x01);
    qint32 hi = 0x1234;
    quint8 lo = 0x56;
    QVERIFY(!modbus::Crc16(data.data(), data.size(), j, hi, lo));
    // A refused call leaves both outputs as the caller set them.
    QCOMPARE(hi, 0x1234);
    QCOMPARE(int(lo), 0x56);
}

void TestCrc16::agreesWithTableDrivenReference()
{
    // Deterministic pseudo-random buffers of every length up to 64, so that
    // every byte value and bit pattern passes through the register.
    quint32 state = 0x2545F491u;
    for (int len = 0; len <= 64; ++len) {
        for (int round = 0; round < 20; ++round) {
            std::vector<quint8> data(static_cast<std::size_t>(len));
            for (quint8 &b : data) {
                // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run
                // and platform. The top byte is taken because the low bits of such a generator
                // repeat after short periods.
                state = state * 1664525u + 1013904223u;
                b = static_cast<quint8>(state >> 24);
            }
            const quint16 expected = referenceCrc(data);
            QCOMPARE(modbus::crc16(data.data(), data.size()), expected);
            // The last valid index is len - 1. An empty buffer would make it -1, which has its own
            // row above.
            if (len > 0) {
                qint32 hi = -1;
                quint8 lo = 0;
                QVERIFY(modbus::Crc16(data.data(), data.size(), len - 1, hi, lo));
                QCOMPARE(hi, qint32(expected & 0xFF));
                QCOMPARE(int(lo), expected >> 8);
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestCrc16)
#include "tst_crc16.moc"
