/*
 * Drives the limit, address-change and address-read buttons of a started window over a fake port,
 * then compares the bytes written, the logged port operations, the command and state boxes, the
 * lamp and the stored CmdKind and ReplyLen. Each test builds its own WindowFixture, calls start(),
 * fills the entry boxes and clicks. Nothing waits for an event loop, so a command has to finish
 * its port calls inside click(). Refused input must leave the port log empty, while a closed port
 * must still get the frame shown.
 */
#include "tests/support/hextext.h"
#include "tests/window/windowfixture.h"

#include <QPushButton>
#include <QtTest>

// Display-limit writes and the bus-address commands through the window.
class TestDevConfig : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test treats a slot ending in _data as a table, not a test. It runs before the slot of the
    // same name, which is then called once per row, so the two names must be changed together.
    void limitFrame_data();
    void limitFrame();
    void limitRefused_data();
    void limitRefused();
    void limitArmingOrder();
    void limitPortClosed();
    void failingCallStopsCommand_data();
    void failingCallStopsCommand();

    void addressChange_data();
    void addressChange();
    void addressRead();
    void addressReadPortClosed();
};

namespace {

// Maps a table row to its Set button. row must be 0 to 3, as the index is not checked. The order
// has to match txtsetValue, because limitFrame uses one number for both the box and the button.
QPushButton *setButton(WindowFixture &w, int row)
{
    const std::array<QPushButton *, 4> buttons{w.ui().cmdSet_0, w.ui().cmdSet_1, w.ui().cmdSet_2,
                                               w.ui().cmdSet_3};
    return buttons[static_cast<std::size_t>(row)];
}

// Gives the form the command box uses for limit frames: hex pairs with a space after each, the
// last one included.
QString spaced(const QByteArray &frame)
{
    return testsupport::sentText(frame);
}

} // namespace

// Each frame is FA 06 0A, a byte of twice the row number, the value in 16 bits with the high byte
// first, and two closing bytes. Row 1 with -5000 gives 02 EC 78, since 65536 - 5000 = 60536 = EC78
// hex.
void TestDevConfig::limitFrame_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("row 0 default") << 0 << "12000" << QByteArray::fromHex("FA060A002EE083B1");
    QTest::newRow("row 1 default") << 1 << "-5000" << QByteArray::fromHex("FA060A02EC7872BB");
    QTest::newRow("row 2 default") << 2 << "10000" << QByteArray::fromHex("FA060A042710C464");
    QTest::newRow("row 3 default") << 3 << "0" << QByteArray::fromHex("FA060A0600007F98");
    // Signed and unsigned input share the 16 bits, so -1 and 65535 produce the same frame.
    QTest::newRow("-1") << 0 << "-1" << QByteArray::fromHex("FA060A00FFFF9E29");
    QTest::newRow("65535") << 0 << "65535" << QByteArray::fromHex("FA060A00FFFF9E29");
    // Single-precision values just below 65536 lie 1/256 apart, so the .001 is lost and the value
    // stays within the limit. 65535.5 survives the conversion and is refused.
    QTest::newRow("65535.001 is 65535 in single precision")
        << 0 << "65535.001" << QByteArray::fromHex("FA060A00FFFF9E29");
    QTest::newRow("-32768") << 0 << "-32768" << QByteArray::fromHex("FA060A008000FE59");
    // Values below -32768 still wrap: 65536 - 32769 = 32767 = 7FFF hex, and -65535 becomes 0001.
    QTest::newRow("-32769") << 0 << "-32769" << QByteArray::fromHex("FA060A007FFFFFE9");
    QTest::newRow("-65535") << 0 << "-65535" << QByteArray::fromHex("FA060A0000015E59");
    // A half goes to the even neighbour: 12000.5 becomes 12000 (2EE0) and 12001.5 becomes 12002
    // (2EE2). Rounding halves up would send 2EE1 here.
    QTest::newRow("12000.5 ties to even")
        << 0 << "12000.5" << QByteArray::fromHex("FA060A002EE083B1");
    QTest::newRow("12001.5 ties to even")
        << 0 << "12001.5" << QByteArray::fromHex("FA060A002EE20270");
    // Rounds to -1, hence FF FF. Its neighbours -0.4 and -0.5 would round to 0 and are refused,
    // see limitRefused_data.
    QTest::newRow("-0.6 is FF FF") << 3 << "-0.6" << QByteArray::fromHex("FA060A06FFFF7E28");
    QTest::newRow("row alone picks the register")
        << 3 << "-32768" << QByteArray::fromHex("FA060A0680001E58");
}

void TestDevConfig::limitFrame()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);

    WindowFixture w;
    w.start();
    // Old text, so that the empty stateText() below proves the command clears the box.
    w.ui().txtState->setPlainText(" 01");
    w.f().c.txtsetValue[static_cast<std::size_t>(row)]->setText(text);
    setButton(w, row)->click();

    QCOMPARE(w.port.device().written().toHex().toUpper(), frame.toHex().toUpper());
    QCOMPARE(w.ui().txtCommand->text(), spaced(frame));
    QCOMPARE(w.stateText(), QString());
    QCOMPARE(int(w.f().s.CmdKind), 5);
    QCOMPARE(int(w.f().s.ReplyLen), 6);
    QCOMPARE(w.front(), Lamp::Connected);
    QCOMPARE(w.messages.boxes.size(), 0);
}

void TestDevConfig::limitRefused_data()
{
    QTest::addColumn<QString>("text");
    // Four groups: beyond 65535 either way, text that is not a plain finite decimal number, 1e39,
    // which exceeds single precision (about 3.4e38), and negatives that round to 0. Plain 0 is
    // valid. The empty text needs a row name of its own to be recognisable in the results.
    for (const char *text : {"65536", "65535.5", "-65535.5", "-65536", "", "abc", "0x10", "1,000",
                             "inf", "nan", "1e39", "-0.4", "-0.5", "-1e-30"})
        QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
}

// Validation has to come before every side effect, even the buffer reset, so the port log stays
// empty and all the preset values survive.
void TestDevConfig::limitRefused()
{
    QFETCH(QString, text);
    WindowFixture w;
    w.start();
    w.ui().txtState->setPlainText(" 01");
    w.ui().txtCommand->setText("kept");
    // These differ from the 5 and 6 a limit write stores, so an assignment made before the check
    // would show up.
    w.f().s.CmdKind = 1;
    w.f().s.ReplyLen = 9;
    w.ui().txtsetValue_1->setText(text);
    w.ui().cmdSet_1->click();

    QCOMPARE(w.messages.texts(), QStringList{"你输入的值有误!"});
    QCOMPARE(w.messages.boxes[0].title, MessageSeam::applicationTitle());
    QCOMPARE(w.port.ops(), QStringList());
    QCOMPARE(w.stateText(), QStringLiteral(" 01"));
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("kept"));
    QCOMPARE(int(w.f().s.CmdKind), 1);
    QCOMPARE(int(w.f().s.ReplyLen), 9);
}

// Fixes the whole sequence: the threshold goes through 0 to 6 before Output, so the event is armed
// before the device can answer. PortOpen? comes after the arming, whereas a single read asks it
// first. The value 27 10 is row 2's default text, 10000.
void TestDevConfig::limitArmingOrder()
{
    WindowFixture w;
    w.start();
    w.ui().cmdSet_2->click();
    QCOMPARE(w.port.ops(),
             (QStringList{"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                          "RThreshold=6", "PortOpen?", "Output=FA 06 0A 04 27 10 C4 64"}));
}

// On a closed port the command does everything except the write: it arms, clears the state box,
// shows the frame and stores CmdKind. Only the lamp reports the problem; no box appears.
void TestDevConfig::limitPortClosed()
{
    WindowFixture w;
    w.start("17,9600\r\n");
    w.f().s.PortReady = -1;
    w.ui().txtState->setPlainText(" 01");
    w.ui().cmdSet_0->click();
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("FA 06 0A 00 2E E0 83 B1 "));
    QCOMPARE(w.stateText(), QString());
    QCOMPARE(w.front(), Lamp::NotConnected);
    QCOMPARE(w.messages.boxes.size(), 0);
    QVERIFY(w.port.device().written().isEmpty());
    QVERIFY(w.port.setters().contains("RThreshold=6"));
    QCOMPARE(int(w.f().s.CmdKind), 5);
    // The preset -1 stays, whereas a single read on a closed port sets this to 0.
    QCOMPARE(int(w.f().s.PortReady), -1);
}

// expectedOps ends with the failing call itself, because the attempt is logged before the command
// stops. RThreshold is named with its value, since it is set to 0 first and only the step to 6 is
// meant to fail.
void TestDevConfig::failingCallStopsCommand_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("expectedOps");
    QTest::newRow("limit, input length")
        << "cmdSet_0"
        << "InputLen" << QStringList{"InBufferCount=0", "InputLen=0"};
    QTest::newRow("limit, threshold 6")
        << "cmdSet_0"
        << "RThreshold=6"
        << QStringList{"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                       "RThreshold=6"};
    QTest::newRow("address change, reset") << "cmdChangeID"
                                           << "InBufferCount" << QStringList{"InBufferCount=0"};
    QTest::newRow("address read, threshold")
        << "cmdReadAdd"
        << "RThreshold=6"
        << QStringList{"InBufferCount=0", "InputLen=0", "InputMode=1", "RThreshold=0",
                       "RThreshold=6"};
}

// One failing port call ends these commands silently, before the frame is shown or written. The
// single read behaves the other way round and carries on.
void TestDevConfig::failingCallStopsCommand()
{
    QFETCH(QString, button);
    QFETCH(QString, failing);
    QFETCH(QStringList, expectedOps);

    WindowFixture w;
    w.start();
    // Matters to the cmdChangeID row: both address boxes default to 1, and equal addresses are
    // refused before the port is touched.
    w.ui().txtSetID_1->setText("2");
    w.ui().txtCommand->setText("kept");
    w.port.failOn(failing);
    // The button column must hold exact object names, as findChild returns null for an unknown
    // one.
    w.window.findChild<QPushButton *>(button)->click();
    QCOMPARE(w.port.ops(), expectedOps);
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("kept"));
    QVERIFY(w.port.device().written().isEmpty());
    QCOMPARE(w.messages.boxes.size(), 0);
}

// An accepted frame is the old address, 06 0B 00 00, the new address and two closing bytes: 200 to
// 5 starts C8 06 0B 00 00 05. The new address is limited to 1-35, the old one is not.
void TestDevConfig::addressChange_data()
{
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QByteArray>("frame"); // empty: refused
    QTest::addColumn<QString>("message");

    const QString same = "目标地址与当前地址相同，操作无效!";
    // Differs from the range text only in the final exclamation mark, which is how the rows tell
    // which check answered.
    const QString zero = "请指定正确的设备地址，正确值范围为1-35";
    const QString range = "请指定正确的设备地址，正确值范围为1-35!";
    const QString badOld = "你输入的原设备地址格式有误!";
    const QString badNew = "你输入的目标设备地址格式有误!";

    QTest::newRow("1 to 2") << "1"
                            << "2" << QByteArray::fromHex("01060B0000020A2F") << "";
    QTest::newRow("3 to 1") << "3"
                            << "1" << QByteArray::fromHex("03060B0000014BCC") << "";
    QTest::newRow("1 to 35") << "1"
                             << "35" << QByteArray::fromHex("01060B000023CA37") << "";
    // Fractions are cut off, not rounded: 35.9 counts as 35 and passes, where rounding would give
    // 36 and a refusal.
    QTest::newRow("1 to 35.9") << "1"
                               << "35.9" << QByteArray::fromHex("01060B000023CA37") << "";
    QTest::newRow("200 to 5") << "200"
                              << "5" << QByteArray::fromHex("C8060B0000055A74") << "";
    QTest::newRow("defaults are equal") << "1"
                                        << "1" << QByteArray() << same;
    // The fraction goes before the comparison, so 1.9 and 1 count as equal.
    QTest::newRow("1.9 equals 1") << "1.9"
                                  << "1" << QByteArray() << same;
    QTest::newRow("1 to 36") << "1"
                             << "36" << QByteArray() << range;
    // These are equal as well as zero, so the zero check must run before the equality check.
    QTest::newRow("0 and 0") << "0"
                             << "0" << QByteArray() << zero;
    QTest::newRow("0.7 is 0") << "0.7"
                              << "5" << QByteArray() << zero;
    QTest::newRow("both not numbers") << "x"
                                      << "y" << QByteArray() << badOld;
    QTest::newRow("new not a number") << "1"
                                      << "" << QByteArray() << badNew;
    // A negative new address gets the range message, while a negative old one gets the format
    // message.
    QTest::newRow("new below 0") << "1"
                                 << "-0.5" << QByteArray() << range;
    QTest::newRow("old below 0") << "-3"
                                 << "5" << QByteArray() << badOld;
    QTest::newRow("old above 255") << "256"
                                   << "5" << QByteArray() << badOld;
}

void TestDevConfig::addressChange()
{
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QByteArray, frame);
    QFETCH(QString, message);

    WindowFixture w;
    w.start();
    w.ui().txtSetID_0->setText(oldText);
    w.ui().txtSetID_1->setText(newText);
    w.ui().txtState->setPlainText(" 01");
    w.ui().cmdChangeID->click();

    // An empty frame marks a refused row; the checks after the return apply to accepted changes
    // alone.
    if (frame.isEmpty()) {
        QCOMPARE(w.messages.texts(), QStringList{message});
        QCOMPARE(w.port.ops(), QStringList());
        QCOMPARE(w.stateText(), QStringLiteral(" 01"));
        return;
    }
    QCOMPARE(w.messages.boxes.size(), 0);
    QCOMPARE(w.port.device().written().toHex().toUpper(), frame.toHex().toUpper());
    // Shown without spaces, unlike the limit and address-read frames.
    QCOMPARE(w.ui().txtCommand->text(), QString::fromLatin1(frame.toHex().toUpper()));
    QCOMPARE(w.stateText(), QString());
    QCOMPARE(int(w.f().s.CmdKind), 5);
    QCOMPARE(int(w.f().s.ReplyLen), 6);
    QCOMPARE(w.port.setters().filter("RThreshold"), (QStringList{"RThreshold=0", "RThreshold=6"}));
    QCOMPARE(w.front(), Lamp::Connected);
    // Later reads still go to the address in the station box.
    QCOMPARE(w.ui().txtStationID->text(), QStringLiteral("1"));
}

// This request is fixed, so unusable text in the station and address boxes must neither block nor
// alter it.
void TestDevConfig::addressRead()
{
    WindowFixture w;
    w.start();
    w.ui().txtStationID->setText("garbage");
    w.ui().txtSetID_0->setText("x");
    for (int click = 0; click < 2; ++click)
        w.ui().cmdReadAdd->click();
    // fromHex skips the blanks; the two clicks must send the same eight bytes twice.
    QCOMPARE(w.port.device().written(), QByteArray::fromHex("FA2502000001 99FE FA250200000199FE"));
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(int(w.f().s.ReplyLen), 7);
    QCOMPARE(int(w.f().s.CmdKind), 5);
    QCOMPARE(w.port.setters().filter("RThreshold").last(), QStringLiteral("RThreshold=6"));

    // The event comes at six bytes, one short of the seven-byte answer.
    w.port.device().feed(QByteArray::fromHex("FA25020001"));
    // Five bytes stay below the threshold of 6, so no event has been counted.
    QCOMPARE(w.f().s.ErrCount, 0);
    w.port.device().feed(QByteArray::fromHex("AB"));
    QCOMPARE(w.stateText(), QStringLiteral(" FA 25 02 00 01 AB"));
    QCOMPARE(w.front(), Lamp::Connected);
}

void TestDevConfig::addressReadPortClosed()
{
    WindowFixture w;
    w.start("17,9600\r\n");
    w.ui().cmdReadAdd->click();
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(w.front(), Lamp::NotConnected);
    QVERIFY(w.port.device().written().isEmpty());
    QCOMPARE(w.messages.boxes.size(), 0);

    // The address change acts alike on a closed port: its frame replaces the shown one and nothing
    // is written.
    w.ui().txtSetID_1->setText("2");
    w.ui().cmdChangeID->click();
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("01060B0000020A2F"));
    QCOMPARE(w.front(), Lamp::NotConnected);
    QVERIFY(w.port.device().written().isEmpty());
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDevConfig)
#include "tst_devconfig.moc"
