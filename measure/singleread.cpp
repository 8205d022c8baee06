/*
 * Checks the form's input fields, builds one eight-byte read request from them and sends it
 * through the form's port. Before sending, it stores in the form's state the reply length, the
 * command kind and the expected reply, which MSComm1_OnComm() uses to judge and decode what comes
 * back. A failed check or a closed port shows a message and sends nothing.
 */
#include "measure/singleread.h"

#include "app/form.h"
#include "app/messageseam.h"
#include "common/numberreading.h"
#include "modbus/crc16.h"
#include "modbus/requestframe.h"
#include "serial/commport.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <optional>

namespace measure {
namespace {

struct ReadFields
{
    quint8 address = 0;
    quint8 function = 0;
    quint8 start = 0;
    quint8 count = 0;
};

// The checks in their fixed order; the first failing one shows its message.
// A byte field whose rounded value does not fit 0..255 fails its own check:
// address 300 must never go out as the broadcast address 0.
std::optional<ReadFields> validate(Form &f)
{
    const auto fail = [&f](const char16_t *message) -> std::optional<ReadFields> {
        f.messages.show(QString::fromUtf16(message));
        return std::nullopt;
    };
    ReadFields fields;
    const std::optional<std::int64_t> address =
        numbers::readFloor(f.c.txtStationID->text(), 0, 255);
    if (!address)
        return fail(u"你输入的设备地址格式有误!");
    const std::optional<std::int64_t> function =
        numbers::readRoundEven(f.c.txtFunID->text(), 0, 255);
    if (!function)
        return fail(u"你输入的功能码格式有误!");
    const std::optional<double> length = numbers::readDouble(f.c.txtDataLength->text());
    if (!length)
        return fail(u"你输入的数据长度格式有误!");
    const std::optional<std::int64_t> start = numbers::readFloor(f.c.txtStartID->text(), 0, 255);
    if (!start)
        return fail(u"你输入的起始地址格式有误!");
    // The length is checked in two steps: that it is a number before the start address, its range
    // after it. The value is floored first, so 2.9 passes as 2 and 0.5 fails as 0.
    const std::optional<std::int64_t> count = numbers::floorToRange(*length, 1, 2);
    if (!count)
        return fail(u"你输入的数据长度格式有误,正确的值应该为1-2!");
    fields.address = static_cast<quint8>(*address);
    fields.function = static_cast<quint8>(*function);
    fields.start = static_cast<quint8>(*start);
    fields.count = static_cast<quint8>(*count);
    return fields;
}

} // namespace

void comDoOnce_Click(Form &f)
{
    // Cleared first, so a failed attempt does not leave the previous request's text behind.
    f.s.SendHex.clear();
    const std::optional<ReadFields> fields = validate(f);
    if (!fields)
        return;
    f.c.txtState->setPlainText(QString());

    CommPort &port = f.MSComm1;
    if (!port.portOpen()) {
        f.messages.show(QStringLiteral("打开串口出错，请确定串口是否已被占用"));
        f.lamps.bringToFront(Lamp::NotConnected);
        f.s.PortReady = 0;
        return;
    }

    // From here a failing step is skipped and the request still goes out.
    f.lamps.bringToFront(Lamp::Yellow);
    port.setInBufferCount(0);
    port.setInputLen(0);
    port.setInputMode(CommPort::InputModeBinary);
    port.setRThreshold(0);

    // Zeroed, so bytes 2 and 4, the high halves of start address and count, stay 0.
    modbus::RequestFrame frame{};
    frame[0] = fields->address;
    frame[1] = fields->function;
    frame[3] = fields->start;
    frame[5] = fields->count;
    modbus::sealFrame(frame, f.s.HiByte, f.s.LoByte);
    // Two data bytes per register plus address, function, byte count and two CRC bytes: 7 for one
    // register, 9 for two. The port's receive threshold is set to the same number.
    f.s.ReplyLen = static_cast<qint16>(2 * frame[5] + 5);
    port.setRThreshold(f.s.ReplyLen);
    // Kind and expected reply are set before the output, so that the event handler finds them in
    // place when the answer arrives.
    f.s.CmdKind = 1;
    f.s.ReadReply = modbus::measurementReadReply(frame[0], frame[1], frame[5]);
    port.setOutput(modbus::toBytes(frame));

    f.s.SendHex = modbus::frameText(frame, modbus::ByteRenderer::Hex00, QStringLiteral(" "));
    f.c.txtCommand->setText(f.s.SendHex);
}

} // namespace measure
