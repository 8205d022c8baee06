/*
 * Exercises a single register read from the entry boxes to the decoded values. A click validates
 * the boxes, checks and arms the fake port, then writes the frame; bytes passed to feed() then
 * raise the reply event once the armed threshold is reached. The handler shows the raw bytes,
 * counts the event and fills the value boxes if the reply answers the request. ReplyLen and
 * CmdKind link the two halves, so a reply test has to click first and feed afterwards. Everything
 * is checked right after the call, without waiting.
 */
#include "tests/support/hextext.h"
#include "tests/window/windowfixture.h"

#include "measure/replyhandler.h"

#include <QPushButton>
#include <QtTest>

// The single read and the reply handler through the window, on the fake port.
class TestMeasurement : public QObject
{
    Q_OBJECT
private slots:
    void requestFrame_data();
    void requestFrame();
    void validationOrder_data();
    void validationOrder();
    void armingOrder();
    void portClosed();
    void failingStepsAreSkipped();

    void decoding_data();
    void decoding();
    void badReplyIsShownNotDecoded_data();
    void badReplyIsShownNotDecoded();
    void configurationReplyIsOnlyShown();
    void otherEventOnlyCounts();
    void replyDecodedOneByteAtATime();
    void lateReplyDiscardedByNextRequest();
};

// Columns are the raw box texts, the expected Modbus read request (address, function, start,
// count, CRC) and the reply length to arm for. A row's start and count each take two bytes, so a
// count of 2 appears as 00 02.
void TestMeasurement::requestFrame_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("replyLen");

    QTest::newRow("defaults") << "1"
                              << "3"
                              << "0"
                              << "2" << QByteArray::fromHex("010300000002C40B") << 9;
    QTest::newRow("address 2") << "2"
                               << "3"
                               << "0"
                               << "2" << QByteArray::fromHex("020300000002C438") << 9;
    // A reply has five bytes besides its data: address, function, byte count and two CRC bytes.
    // One register therefore gives 5 + 2 = 7, two give 5 + 4 = 9.
    QTest::newRow("one register") << "1"
                                  << "3"
                                  << "0"
                                  << "1" << QByteArray::fromHex("010300000001840A") << 7;
    QTest::newRow("count 2.9 is 2") << "1"
                                    << "3"
                                    << "0"
                                    << "2.9" << QByteArray::fromHex("010300000002C40B") << 9;
    // Address and count lose their fraction, so 2.9 is 2 for either.
    QTest::newRow("address 2.9 is 2") << "2.9"
                                      << "3"
                                      << "0"
                                      << "2" << QByteArray::fromHex("020300000002C438") << 9;
    // The same text gives two results: as an address 2.7 is cut to 2, as a function code it is
    // rounded to 3.
    QTest::newRow("address 2.7, function 2.7 is 3")
        << "2.7"
        << "2.7"
        << "0"
        << "2" << QByteArray::fromHex("020300000002C438") << 9;
    // Halves round to the even neighbour: 3.5 becomes 4, and 2.5 in the next row becomes 2 and not
    // 3.
    QTest::newRow("function 3.5 is 4") << "1"
                                       << "3.5"
                                       << "0"
                                       << "2" << QByteArray::fromHex("01040000000271CB") << 9;
    QTest::newRow("function 2.5 is 2") << "1"
                                       << "2.5"
                                       << "0"
                                       << "2" << QByteArray::fromHex("010200000002F9CB") << 9;
    // The highest start accepted, sent as 00 FF; 256 is refused in validationOrder_data.
    QTest::newRow("start 255") << "1"
                               << "3"
                               << "255"
                               << "2" << QByteArray::fromHex("010300FF0002F43B") << 9;
    // Surrounding blanks, an exponent and a plus sign are all valid number text and must give the
    // default frame.
    QTest::newRow("blanks and exponent") << " 1 "
                                         << "3e0"
                                         << "+0"
                                         << "2" << QByteArray::fromHex("010300000002C40B") << 9;
}

// Checks the bytes on the wire apart from the text shown, so a rendering error cannot hide a
// sending error. No reply is fed, which is why the lamp is still yellow at the end.
void TestMeasurement::requestFrame()
{
    QFETCH(QString, address);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QByteArray, frame);
    QFETCH(int, replyLen);

    WindowFixture w;
    w.start();
    w.ui().txtStationID->setText(address);
    w.ui().txtFunID->setText(function);
    w.ui().txtStartID->setText(start);
    w.ui().txtDataLength->setText(count);
    w.ui().comDoOnce->click();

    QCOMPARE(w.port.device().written().toHex().toUpper(), frame.toHex().toUpper());
    QCOMPARE(w.ui().txtCommand->text(), testsupport::sentText(frame));
    // SendHex keeps the same spaced text as the command box, with the trailing space.
    QCOMPARE(w.f().s.SendHex, testsupport::sentText(frame));
    QCOMPARE(int(w.f().s.ReplyLen), replyLen);
    QCOMPARE(int(w.f().s.CmdKind), 1);
    QCOMPARE(w.front(), Lamp::Yellow);
    QCOMPARE(w.messages.boxes.size(), 0);
}

// Rows with two bad boxes fix the order of the checks: address before length, length before start,
// and start before the 1-2 range of the count. Reordering the checks would change which message
// the user sees first.
void TestMeasurement::validationOrder_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("message");

    const QString addr = "你输入的设备地址格式有误!";
    const QString fn = "你输入的功能码格式有误!";
    const QString len = "你输入的数据长度格式有误!";
    const QString st = "你输入的起始地址格式有误!";
    const QString range = "你输入的数据长度格式有误,正确的值应该为1-2!";
    QTest::newRow("address not a number") << "x"
                                          << "3"
                                          << "0"
                                          << "2" << addr;
    QTest::newRow("address and length bad: address wins") << ""
                                                          << "3"
                                                          << "0"
                                                          << "abc" << addr;
    QTest::newRow("address 300 would be broadcast") << "300"
                                                    << "3"
                                                    << "0"
                                                    << "2" << addr;
    QTest::newRow("address -1") << "-1"
                                << "3"
                                << "0"
                                << "2" << addr;
    // Addresses are floored, not truncated toward zero: -0.5 becomes -1 and is refused, where
    // truncation would have made it 0.
    QTest::newRow("address -0.5 floors to -1") << "-0.5"
                                               << "3"
                                               << "0"
                                               << "2" << addr;
    QTest::newRow("hex address") << "0x01"
                                 << "3"
                                 << "0"
                                 << "2" << addr;
    QTest::newRow("function not a number") << "1"
                                           << "f"
                                           << "0"
                                           << "2" << fn;
    // The tie goes to the even number 256, which no longer fits the function code's single byte.
    QTest::newRow("function 255.5 rounds to 256") << "1"
                                                  << "255.5"
                                                  << "0"
                                                  << "2" << fn;
    // The length text is parsed before the start text, although its range is checked after it; see
    // the row with start -1 and count 3.
    QTest::newRow("length not a number, start bad too") << "1"
                                                        << "3"
                                                        << "x"
                                                        << "two" << len;
    QTest::newRow("start not a number") << "1"
                                        << "3"
                                        << "s"
                                        << "2" << st;
    QTest::newRow("start 256 would read register 0") << "1"
                                                     << "3"
                                                     << "256"
                                                     << "2" << st;
    QTest::newRow("start bad before count range") << "1"
                                                  << "3"
                                                  << "-1"
                                                  << "3" << st;
    QTest::newRow("count 0") << "1"
                             << "3"
                             << "0"
                             << "0" << range;
    QTest::newRow("count -1") << "1"
                              << "3"
                              << "0"
                              << "-1" << range;
    // Floored to 0 and so below the range, just as 2.9 is floored to 2 and accepted in
    // requestFrame_data.
    QTest::newRow("count 0.9") << "1"
                               << "3"
                               << "0"
                               << "0.9" << range;
    QTest::newRow("count 3") << "1"
                             << "3"
                             << "0"
                             << "3" << range;
    // A thousands separator makes the text no number at all, so the format message appears and not
    // the range message.
    QTest::newRow("grouping") << "1"
                              << "3"
                              << "0"
                              << "1,0" << len;
}

// Loads every box and field with values a successful read would replace, then expects one message
// and no port operation. The refusal must therefore come before PortOpen? is even asked.
void TestMeasurement::validationOrder()
{
    QFETCH(QString, address);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QString, message);

    WindowFixture w;
    w.start();
    w.ui().txtCommand->setText("previous");
    w.ui().txtState->setPlainText(" 01");
    // A read stores 1 and, for two registers, 9, so 5 and 6 would reveal an assignment made too
    // early.
    w.f().s.CmdKind = 5;
    w.f().s.ReplyLen = 6;
    w.f().s.SendHex = "previous";
    w.ui().txtStationID->setText(address);
    w.ui().txtFunID->setText(function);
    w.ui().txtStartID->setText(start);
    w.ui().txtDataLength->setText(count);
    w.ui().comDoOnce->click();

    QCOMPARE(w.messages.texts(), QStringList{message});
    QCOMPARE(w.messages.boxes[0].title, MessageSeam::applicationTitle());
    QCOMPARE(w.messages.boxes[0].icon, MessageIcon::None);
    // Nothing but SendHex changes.
    QCOMPARE(w.port.ops(), QStringList());
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("previous"));
    QCOMPARE(w.stateText(), QStringLiteral(" 01"));
    QCOMPARE(int(w.f().s.CmdKind), 5);
    QCOMPARE(int(w.f().s.ReplyLen), 6);
    // The one effect of a refused read: SendHex is emptied before the boxes are checked, so the
    // previous request does not linger there.
    QVERIFY(w.f().s.SendHex.isEmpty());
}

// The open check comes first, so nothing is armed on a closed port. The input buffer is emptied
// and the threshold taken through 0 to the reply length, 9 for two registers, before Output, so
// that the event is armed before an answer can arrive.
void TestMeasurement::armingOrder()
{
    WindowFixture w;
    w.start();
    w.ui().comDoOnce->click();
    QCOMPARE(w.port.ops(),
             (QStringList{"PortOpen?", "InBufferCount=0", "InputLen=0", "InputMode=1",
                          "RThreshold=0", "RThreshold=9", "Output=01 03 00 00 00 02 C4 0B"}));
}

// A closed port stops the read after the state box is cleared but before anything is armed. The
// previous command text, CmdKind and ReplyLen must all survive, and the user gets a message,
// unlike with the limit and address commands.
void TestMeasurement::portClosed()
{
    WindowFixture w;
    w.start("17,9600\r\n"); // accepted but not on the list: stays closed
    w.f().s.PortReady = -1;
    w.f().s.CmdKind = 5;
    w.f().s.ReplyLen = 6;
    w.ui().txtCommand->setText("FA 25 02 00 00 01 99 FE ");
    w.ui().txtState->setPlainText(" FA");
    w.ui().comDoOnce->click();

    QCOMPARE(w.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(w.messages.boxes[0].title, MessageSeam::applicationTitle());
    QCOMPARE(w.front(), Lamp::NotConnected);
    // The preset -1 has to be reset to 0 by the failed read.
    QCOMPARE(int(w.f().s.PortReady), 0);
    QCOMPARE(w.stateText(), QString());
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(int(w.f().s.CmdKind), 5);
    QCOMPARE(int(w.f().s.ReplyLen), 6);
    QCOMPARE(w.port.setters(), QStringList());
    QVERIFY(w.port.device().written().isEmpty());
}

// Port errors do not stop a single read: each failing step is passed over and the next one runs.
// The limit and address commands stop at the first failure instead.
void TestMeasurement::failingStepsAreSkipped()
{
    WindowFixture w;
    w.start();
    // Two separate failures, to show that the read goes on after more than one.
    w.port.failOn("InBufferCount");
    w.port.failOn("RThreshold=0");
    w.ui().comDoOnce->click();
    // The request still goes out and is shown.
    QCOMPARE(w.port.device().written(), QByteArray::fromHex("010300000002C40B"));
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    // The failed attempt at 0 is still logged, and the step to 9 follows it.
    QCOMPARE(w.port.setters().filter("RThreshold"), (QStringList{"RThreshold=0", "RThreshold=9"}));

    // A failing write is skipped too: the frame is still rendered.
    WindowFixture noWrite;
    // A second window, because the failures set on the first one would otherwise still apply.
    noWrite.start();
    noWrite.port.failOn("Output");
    noWrite.ui().comDoOnce->click();
    QVERIFY(noWrite.port.device().written().isEmpty());
    QCOMPARE(noWrite.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(noWrite.messages.boxes.size(), 0);
}

// Registers are signed hundredths: 0929 hex is 2345, shown as 23.45, and 1770 hex is 6000, shown
// as 60.00. The first fills the temperature box, the second the humidity box, and FFFF marks an
// invalid reading.
void TestMeasurement::decoding_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("tAdj");
    QTest::addColumn<QString>("hAdj");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("humidity");
    // ErrCount grows with each reply event, good ones included, and once more for each invalid
    // register. A clean reply therefore ends at 1 + 1 = 2.
    QTest::addColumn<int>("errCount"); // after the button reset it to 1

    QTest::newRow("23.45 and 60.00") << "2"
                                     << "0"
                                     << "0"
                                     << "0" << QByteArray::fromHex("0103040929177026 73") << "23.45"
                                     << "60.00" << 2;
    // Offsets are added after scaling: 23.45 + 1.5 = 24.95 and 60.00 - 0.5 = 59.50.
    QTest::newRow("with offsets") << "2"
                                  << "0"
                                  << "1.5"
                                  << "-0.5" << QByteArray::fromHex("010304092917702673") << "24.95"
                                  << "59.50" << 2;
    // FF38 hex is -200, shown as -2.00: the offset of 1 is not added to a negative reading. FFFF
    // adds one to the count, giving 1 + event + 1 = 3.
    QTest::newRow("negative and invalid")
        << "2"
        << "0"
        << "1"
        << "1" << QByteArray::fromHex("010304FF38FFFF4A5A") << "-2.00"
        << "0" << 3;
    // Every invalid register counts, not once per reply.
    QTest::newRow("both invalid: 1 + event + 2 readings = 4")
        << "2"
        << "0"
        << "0"
        << "0" << QByteArray::fromHex("010304FFFFFFFFFBA7") << "0"
        << "0" << 4;
    // The start register does not choose the box: the first value goes to box 0 here as well.
    QTest::newRow("start 5 still fills box 0")
        << "2"
        << "5"
        << "0"
        << "0" << QByteArray::fromHex("010304092917702673") << "23.45"
        << "60.00" << 2;
    // A request with -1 would be refused, but decoding() enters the start after the click. The
    // reply is still counted as an event, yet both boxes keep their 0.
    QTest::newRow("start -1 writes no box")
        << "2"
        << "-1"
        << "0"
        << "0" << QByteArray::fromHex("010304092917702673") << "0"
        << "0" << 2;
    // 23.45 + 0.25 = 23.70. With no second register the humidity offset of 9 goes unused and that
    // box keeps its 0.
    QTest::newRow("one register") << "1"
                                  << "0"
                                  << "0.25"
                                  << "9" << QByteArray::fromHex("01030209297FCA") << "23.70"
                                  << "0" << 2;
    QTest::newRow("empty humidity offset keeps box")
        << "2"
        << "0"
        << "0"
        << "" << QByteArray::fromHex("010304092917702673") << "23.45"
        << "0" << 2;
    // Thirteen bytes arrive at once, and the CRC is checked over the nine that were asked for. The
    // state box still shows all thirteen.
    QTest::newRow("longer burst: extra bytes ignored")
        << "2"
        << "0"
        << "0"
        << "0" << QByteArray::fromHex("010304092917702673DEADBEEF") << "23.45"
        << "60.00" << 2;
}

// Sends a read with the given count, changes the start and offsets while the reply is outstanding,
// then feeds it in one piece. Moving those edits before the click would turn the start -1 row into
// a refused request.
void TestMeasurement::decoding()
{
    QFETCH(QString, count);
    QFETCH(QString, start);
    QFETCH(QString, tAdj);
    QFETCH(QString, hAdj);
    QFETCH(QByteArray, reply);
    QFETCH(QString, temperature);
    QFETCH(QString, humidity);
    QFETCH(int, errCount);

    WindowFixture w;
    w.start();
    w.ui().cmdOneM->click(); // counters to 1; the period starts the timer
    // Pressed before the single read because the period button has started the timer, whose own
    // reads would disturb the counts.
    w.ui().cmdStopOnce->click();
    QCOMPARE(w.f().s.ErrCount, 1);
    // Must be set before the click, as the count decides the reply length and with it the
    // threshold.
    w.ui().txtDataLength->setText(count);
    w.ui().comDoOnce->click();
    // Start and offsets are read when the reply arrives, not when it is asked for.
    w.ui().txtStartID->setText(start);
    w.ui().txtTAdj->setText(tAdj);
    w.ui().txtHAdj->setText(hAdj);
    w.port.device().feed(reply);

    QCOMPARE(w.ui().txtValue_0->text(), temperature);
    QCOMPARE(w.ui().txtValue_1->text(), humidity);
    QCOMPARE(w.f().s.ErrCount, errCount);
    // The label has to follow the counter, invalid readings included.
    QCOMPARE(w.ui().lblErrCounter->text(), QString::number(errCount));
    QCOMPARE(w.front(), Lamp::Connected);
    QCOMPARE(w.stateText(), testsupport::receivedText(reply));
}

// Every reply has at least the nine bytes armed for, so the event does fire and the rejection
// comes from the content, not from a missing reply.
void TestMeasurement::badReplyIsShownNotDecoded_data()
{
    QTest::addColumn<QByteArray>("reply");
    // One bit off in the last byte: the sound reply ends in 26 73.
    QTest::newRow("bad CRC") << QByteArray::fromHex("010304092917702674");
    QTest::newRow("garbage of the right length") << QByteArray::fromHex("FFFFFFFFFFFFFFFFFF");
    QTest::newRow("CRC right for a shorter reply") << QByteArray::fromHex("0103040929177026FFFF");
    // Sound frames that do not answer the request 01 03 00 00 00 02.
    QTest::newRow("another address") << QByteArray::fromHex("020304092917701573");
    QTest::newRow("another function") << QByteArray::fromHex("0104040929177027C4");
    // Nine bytes long like the expected reply, but the count byte announces 6 data bytes where the
    // request for two registers calls for 4.
    QTest::newRow("byte count of three registers") << QByteArray::fromHex("010306092917705FB3");
}

// A rejected reply must leave the value boxes alone, both text and colour, while still being
// shown, counted and acknowledged by the lamp.
void TestMeasurement::badReplyIsShownNotDecoded()
{
    QFETCH(QByteArray, reply);
    WindowFixture w;
    w.start();
    // Values no table reply decodes to, so any write to the boxes would be noticed.
    w.ui().txtValue_0->setText("11.11");
    w.ui().txtValue_1->setText("22.22");
    // Works on a copy of the palette. The red text would be lost if the handler recoloured the box
    // before checking the reply.
    QPalette red = w.ui().txtValue_0->palette();
    red.setColor(QPalette::Text, Qt::red);
    w.ui().txtValue_0->setPalette(red);
    w.ui().comDoOnce->click();
    w.port.device().feed(reply);

    QCOMPARE(w.ui().txtValue_0->text(), QStringLiteral("11.11"));
    QCOMPARE(w.ui().txtValue_1->text(), QStringLiteral("22.22"));
    QCOMPARE(w.ui().txtValue_0->palette().color(QPalette::Text), QColor(Qt::red));
    // Just the event itself: rejected content adds nothing further, in contrast to an FFFF
    // register in a valid reply.
    QCOMPARE(w.f().s.ErrCount, 1);
    QCOMPARE(w.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.front(), Lamp::Connected);
    QVERIFY(!w.stateText().isEmpty());
}

// After a limit write CmdKind is 5, not 1, so the answer goes to the state box and is not decoded
// as a measurement. The value boxes keep their initial 0.
void TestMeasurement::configurationReplyIsOnlyShown()
{
    WindowFixture w;
    w.start();
    w.ui().cmdSet_0->click();
    // The device's echo of the write. The threshold is 6, but the eight bytes come in one feed and
    // are all read by the one event.
    w.port.device().feed(QByteArray::fromHex("FA060A002EE083B1"));
    QCOMPARE(w.stateText(), QStringLiteral(" FA 06 0A 00 2E E0 83 B1"));
    QCOMPARE(w.ui().txtValue_0->text(), QStringLiteral("0"));
    QCOMPARE(w.ui().txtValue_1->text(), QStringLiteral("0"));
    QCOMPARE(w.front(), Lamp::Connected);
    QCOMPARE(w.f().s.ErrCount, 1);
}

// Events other than received data raise the counter and leave the pending read as it is: the state
// text stays and the lamp remains yellow.
void TestMeasurement::otherEventOnlyCounts()
{
    WindowFixture w;
    w.start();
    w.ui().comDoOnce->click();
    // Filled in after the click because a read empties this box, as portClosed shows.
    w.ui().txtState->setPlainText("kept");
    w.port.device().raiseLineError();
    QCOMPARE(w.f().s.ErrCount, 1);
    QCOMPARE(w.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.stateText(), QStringLiteral("kept"));
    QCOMPARE(w.front(), Lamp::Yellow);

    // The adapter pulled out: one more event, the port closed, the next read says so.
    w.port.device().raiseLost();
    QCOMPARE(w.f().s.ErrCount, 2);
    // Losing the device closes the port by itself, so the following read takes the same path as
    // portClosed.
    QVERIFY(!w.port.portOpen());
    w.ui().comDoOnce->click();
    QCOMPARE(w.messages.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
}

// Splitting the reply must not matter: the handler runs once, when the ninth byte reaches the
// threshold, and not once per chunk.
void TestMeasurement::replyDecodedOneByteAtATime()
{
    WindowFixture w;
    w.start();
    w.ui().comDoOnce->click();
    const QByteArray reply = QByteArray::fromHex("010304092917702673");
    // Feeds eight of the nine bytes; the last is held back to show that it alone sets off the
    // decoding.
    for (int i = 0; i < reply.size() - 1; ++i)
        w.port.device().feed(reply.mid(i, 1));
    // Nothing happens before the whole reply is in.
    QCOMPARE(w.f().s.ErrCount, 0);
    QCOMPARE(w.front(), Lamp::Yellow);
    w.port.device().feed(reply.right(1));
    QCOMPARE(w.f().s.ErrCount, 1);
    QCOMPARE(w.ui().txtValue_0->text(), QStringLiteral("23.45"));
    QCOMPARE(w.ui().txtValue_1->text(), QStringLiteral("60.00"));
}

// Each request empties the input buffer before arming, so the remains of an unfinished reply
// cannot mix with the next one.
void TestMeasurement::lateReplyDiscardedByNextRequest()
{
    WindowFixture w;
    w.start();
    w.ui().comDoOnce->click();
    // Four of nine bytes, so no event yet. Left in the buffer, they would reach the new threshold
    // of 7 after three bytes of the next reply, giving 01 03 04 09 01 03 02.
    w.port.device().feed(QByteArray::fromHex("01030409")); // the start of a slow reply
    w.ui().txtDataLength->setText("1");
    w.ui().comDoOnce->click();
    w.port.device().feed(QByteArray::fromHex("01030209297FCA"));
    // Only the seven bytes of the second reply are shown, proof that the first four were dropped.
    QCOMPARE(w.stateText(), QStringLiteral(" 01 03 02 09 29 7F CA"));
    QCOMPARE(w.ui().txtValue_0->text(), QStringLiteral("23.45"));
}

// Creates the application object before any window is built. As the test class lives in this .cpp,
// its moc output has to be included after it.
QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
