/*
 * Checks the two-digit upper-case hex text of single bytes and of whole buffers. FormatHex and
 * hex00 must give the same text for a byte, and receiveDump must give that text with a space in
 * front for each byte. Hand-written rows cover chosen values and buffers, and a loop compares all
 * 256 byte values with printf.
 */
#include "modbus/hexformat.h"

#include <QtTest>

#include <cstdio>

class TestHexFormat : public QObject
{
    Q_OBJECT

private slots:
    void oneByte_data();
    void oneByte();
    void everyByteValue();
    void receiveDump_data();
    void receiveDump();
};

void TestHexFormat::oneByte_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("00") << 0x00 << "00";
    QTest::newRow("05") << 0x05 << "05";
    QTest::newRow("0A") << 0x0A << "0A";
    QTest::newRow("0B") << 0x0B << "0B";
    QTest::newRow("0C") << 0x0C << "0C";
    QTest::newRow("0D") << 0x0D << "0D";
    QTest::newRow("0E") << 0x0E << "0E";
    QTest::newRow("0F") << 0x0F << "0F";
    QTest::newRow("10, first value past the table") << 0x10 << "10";
    QTest::newRow("7E") << 0x7E << "7E";
    QTest::newRow("9F") << 0x9F << "9F";
    QTest::newRow("A5") << 0xA5 << "A5";
    QTest::newRow("FF") << 0xFF << "FF";
}

void TestHexFormat::oneByte()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    const auto b = static_cast<quint8>(value);

    QCOMPARE(modbus::FormatHex(b), text);
    QCOMPARE(modbus::hex00(b), text);
    // The cast to char makes values from 0x80 up negative where char is signed; the dump must
    // still print two digits.
    QCOMPARE(modbus::receiveDump(QByteArray(1, static_cast<char>(b))), QLatin1Char(' ') + text);
}

void TestHexFormat::everyByteValue()
{
    // printf's %02X is an independent rendering of the same two-digit form.
    for (int v = 0; v < 256; ++v) {
        char buf[8];
        // %X takes an unsigned int, hence the cast. The text needs three bytes with its
        // terminator.
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v));
        const QString expected = QString::fromLatin1(buf);
        const auto b = static_cast<quint8>(v);
        QCOMPARE(modbus::FormatHex(b), expected);
        QCOMPARE(modbus::hex00(b), expected);
    }
}

void TestHexFormat::receiveDump_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // The space belongs to each byte and is no separator between them, so an empty buffer gives no
    // space either.
    QTest::newRow("no bytes") << QByteArray() << "";
    QTest::newRow("one byte 7E") << QByteArray::fromHex("7E") << " 7E";
    QTest::newRow("01 03 04") << QByteArray::fromHex("010304") << " 01 03 04";
    QTest::newRow("measurement reply")
        << QByteArray::fromHex("010304092917702673") << " 01 03 04 09 29 17 70 26 73";
    // Widened as a signed char, FF would become -1 and print as FFFFFFFF.
    QTest::newRow("high bytes are not sign-extended")
        << QByteArray::fromHex("FF80A0") << " FF 80 A0";
    // The length comes from the QByteArray, so a zero byte does not end the dump.
    QTest::newRow("zero bytes are kept") << QByteArray::fromHex("000A00") << " 00 0A 00";
}

void TestHexFormat::receiveDump()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(modbus::receiveDump(bytes), text);
}

QTEST_GUILESS_MAIN(TestHexFormat)
#include "tst_hexformat.moc"
