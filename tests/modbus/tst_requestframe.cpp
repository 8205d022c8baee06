/*
 * Checks the bytes of requests sent to the instrument and the text rendered for them. One pair of
 * slots takes six-byte commands, has modbus::sealFrame add the two CRC bytes, and compares the
 * frame, both CRC outputs and the text with literal values. The other pair compares complete
 * requests from the builder functions with expected bytes, sealed by the same sealFrame where a
 * row gives no CRC. That second check leans on the first, because only literal frames can show a
 * wrong CRC.
 */
#include "modbus/instrumentframes.h"
#include "modbus/requestframe.h"

#include <QtTest>

// A QTest column can only hold a type known to Qt's meta-type system. The macro has to stand
// outside any namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(modbus::ByteRenderer)

class TestRequestFrame : public QObject
{
    Q_OBJECT

private slots:
    // QTest finds these slots by name: one ending in _data fills the table for the slot it is
    // named after, which then runs once per row. Rename both of a pair together, or QFETCH finds
    // no columns.
    void sealedFrames_data();
    void sealedFrames();
    void instrumentRequests_data();
    void instrumentRequests();
};

void TestRequestFrame::sealedFrames_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<modbus::ByteRenderer>("renderer");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");

    const auto hex00 = modbus::ByteRenderer::Hex00;
    const auto formatHex = modbus::ByteRenderer::FormatHex;
    const QString blank = QStringLiteral(" ");
    const QString none;

    // Measurement reads.
    QTest::newRow("read 01, two registers")
        << QByteArray::fromHex("010300000002") << QByteArray::fromHex("010300000002C40B") << hex00
        << blank << "01 03 00 00 00 02 C4 0B ";
    QTest::newRow("read 02, two registers")
        << QByteArray::fromHex("020300000002") << QByteArray::fromHex("020300000002C438") << hex00
        << blank << "02 03 00 00 00 02 C4 38 ";
    QTest::newRow("read 01, one register")
        << QByteArray::fromHex("010300000001") << QByteArray::fromHex("010300000001840A") << hex00
        << blank << "01 03 00 00 00 01 84 0A ";
    // Address byte 0 (an address of 300 or -1), function codes 4 and 2
    // (3.5 and 2.5 rounded to even): CRCs from an independent computation.
    QTest::newRow("read to address 0")
        << QByteArray::fromHex("000300000002") << QByteArray::fromHex("000300000002C5DA") << hex00
        << blank << "00 03 00 00 00 02 C5 DA ";
    QTest::newRow("read, function 4")
        << QByteArray::fromHex("010400000002") << QByteArray::fromHex("01040000000271CB") << hex00
        << blank << "01 04 00 00 00 02 71 CB ";
    QTest::newRow("read, function 2")
        << QByteArray::fromHex("010200000002") << QByteArray::fromHex("010200000002F9CB") << hex00
        << blank << "01 02 00 00 00 02 F9 CB ";

    // Display-limit writes.
    QTest::newRow("limit 0 = 12000")
        << QByteArray::fromHex("FA060A002EE0") << QByteArray::fromHex("FA060A002EE083B1")
        << formatHex << blank << "FA 06 0A 00 2E E0 83 B1 ";
    // A negative limit goes out as two's complement: 65536 - 5000 = 60536 = EC78. The register is
    // 0A00 plus twice the limit's number, hence 0A02 here.
    QTest::newRow("limit 1 = -5000")
        << QByteArray::fromHex("FA060A02EC78") << QByteArray::fromHex("FA060A02EC7872BB")
        << formatHex << blank << "FA 06 0A 02 EC 78 72 BB ";
    QTest::newRow("limit 2 = 10000")
        << QByteArray::fromHex("FA060A042710") << QByteArray::fromHex("FA060A042710C464")
        << formatHex << blank << "FA 06 0A 04 27 10 C4 64 ";
    QTest::newRow("limit 3 = 0") << QByteArray::fromHex("FA060A060000")
                                 << QByteArray::fromHex("FA060A0600007F98") << formatHex << blank
                                 << "FA 06 0A 06 00 00 7F 98 ";
    // Both values share the same low 16 bits, FFFF, so one row covers them.
    QTest::newRow("limit 0 = 65535 or -1")
        << QByteArray::fromHex("FA060A00FFFF") << QByteArray::fromHex("FA060A00FFFF9E29")
        << formatHex << blank << "FA 06 0A 00 FF FF 9E 29 ";
    QTest::newRow("limit 0 = -32768")
        << QByteArray::fromHex("FA060A008000") << QByteArray::fromHex("FA060A008000FE59")
        << formatHex << blank << "FA 06 0A 00 80 00 FE 59 ";
    // Only the low 16 bits are left of a value this far down: 65536 - 65535 = 1.
    QTest::newRow("limit 0 = -65535")
        << QByteArray::fromHex("FA060A000001") << QByteArray::fromHex("FA060A0000015E59")
        << formatHex << blank << "FA 06 0A 00 00 01 5E 59 ";
    // -32769 and 12001.5; CRCs from an independent computation.
    QTest::newRow("limit 0 = -32769")
        << QByteArray::fromHex("FA060A007FFF") << QByteArray::fromHex("FA060A007FFFFFE9")
        << formatHex << blank << "FA 06 0A 00 7F FF FF E9 ";
    QTest::newRow("limit 0 = 12001.5")
        << QByteArray::fromHex("FA060A002EE2") << QByteArray::fromHex("FA060A002EE20270")
        << formatHex << blank << "FA 06 0A 00 2E E2 02 70 ";

    // Address change, rendered without separators, and the address read.
    QTest::newRow("change 1 to 2")
        << QByteArray::fromHex("01060B000002") << QByteArray::fromHex("01060B0000020A2F")
        << formatHex << none << "01060B0000020A2F";
    QTest::newRow("change 3 to 1")
        << QByteArray::fromHex("03060B000001") << QByteArray::fromHex("03060B0000014BCC")
        << formatHex << none << "03060B0000014BCC";
    QTest::newRow("change 1 to 35")
        << QByteArray::fromHex("01060B000023") << QByteArray::fromHex("01060B000023CA37")
        << formatHex << none << "01060B000023CA37";
    // The frame is addressed to the old address, 200 = C8, and carries the new one as the value to
    // write.
    QTest::newRow("change 200 to 5")
        << QByteArray::fromHex("C8060B000005") << QByteArray::fromHex("C8060B0000055A74")
        << formatHex << none << "C8060B0000055A74";
    QTest::newRow("address read") << QByteArray::fromHex("FA2502000001")
                                  << QByteArray::fromHex("FA250200000199FE") << hex00 << blank
                                  << "FA 25 02 00 00 01 99 FE ";
}

void TestRequestFrame::sealedFrames()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, frame);
    QFETCH(modbus::ByteRenderer, renderer);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    // The loops and at() calls below rely on these sizes, so a mistyped row stops here instead of
    // reading past the array.
    QCOMPARE(command.size(), 6);
    QCOMPARE(frame.size(), 8);

    // Stale CRC bytes must be overwritten, not folded into the CRC.
    modbus::RequestFrame f{};
    f.fill(0xEE);
    for (int k = 0; k < 6; ++k)
        f[static_cast<std::size_t>(k)] = static_cast<quint8>(command.at(k));

    // No byte equals -1, so a hi that sealFrame leaves unset fails in every row. A quint8 has no
    // such spare value, but no row's frame ends in 00, so an unset lo fails too.
    qint32 hi = -1;
    quint8 lo = 0;
    modbus::sealFrame(f, hi, lo);

    QCOMPARE(modbus::toBytes(f), frame);
    // hi is the byte sent first. Modbus sends the low-order half of the CRC first, so for
    // 010300000002 the CRC is 0BC4, hi is C4 and lo is 0B.
    QCOMPARE(hi, qint32(static_cast<quint8>(frame.at(6))));
    QCOMPARE(int(lo), int(static_cast<quint8>(frame.at(7))));
    // The separator follows every byte, the last one included, which is why the blank-separated
    // texts end in a blank.
    QCOMPARE(modbus::frameText(f, renderer, separator), text);

    // The two sender renderers give the same two characters for every byte.
    const auto other = renderer == modbus::ByteRenderer::Hex00 ? modbus::ByteRenderer::FormatHex
                                                               : modbus::ByteRenderer::Hex00;
    QCOMPARE(modbus::frameText(f, other, separator), text);
}

// The requests the logger, a scan and an address change send, as the stored
// program frames them: the same bytes as the form's sealed frames.
void TestRequestFrame::instrumentRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("read 01, two registers")
        << modbus::measurementReadRequest(1, 2) << QByteArray("010300000002C40B");
    // Six bytes only: the test adds the CRC to such a row itself.
    QTest::newRow("read 247, one register")
        << modbus::measurementReadRequest(247, 1) << QByteArray("F70300000001");
    QTest::newRow("address read") << modbus::addressReadRequest() << QByteArray("FA250200000199FE");
    QTest::newRow("address 1 to 2")
        << modbus::addressChangeRequest(1, 2) << QByteArray("01060B000002");
}

void TestRequestFrame::instrumentRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, hex);
    QByteArray expected = QByteArray::fromHex(hex);
    // The length tells the two kinds of row apart: eight bytes are compared as they stand, six
    // still lack their CRC.
    if (expected.size() == 6) {
        // Sealed as the form seals its frames.
        modbus::RequestFrame frame{};
        for (int i = 0; i < 6; ++i)
            frame[std::size_t(i)] = quint8(expected.at(i));
        qint32 hiByte = 0;
        quint8 loByte = 0;
        modbus::sealFrame(frame, hiByte, loByte);
        expected = modbus::toBytes(frame);
    }
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(request.toHex(' ').toUpper(), expected.toHex(' ').toUpper());
}

QTEST_GUILESS_MAIN(TestRequestFrame)
#include "tst_requestframe.moc"
