#include "devcfg/addresscommands.h"

#include "app/form.h"
#include "app/messageseam.h"
#include "common/numberreading.h"
#include "devcfg/configarming.h"
#include "serial/commport.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>
#include <optional>

namespace devcfg {
namespace {

struct Addresses
{
    quint8 from = 0;
    quint8 to = 0;
};

// The tests in their fixed order, on the whole parts of both texts. The last
// two keep a value that cannot fit its byte from going out truncated.
std::optional<Addresses> validate(Form &f)
{
    const auto fail = [&f](const char16_t *message) -> std::optional<Addresses> {
        f.messages.show(QString::fromUtf16(message));
        return std::nullopt;
    };
    const std::optional<double> oldText = numbers::readDouble(f.c.txtSetID[0]->text());
    if (!oldText)
        return fail(u"你输入的原设备地址格式有误!");
    const std::optional<double> newText = numbers::readDouble(f.c.txtSetID[1]->text());
    if (!newText)
        return fail(u"你输入的目标设备地址格式有误!");
    f.s.SendHex.clear();
    const double a0 = std::floor(*oldText);
    const double a1 = std::floor(*newText);
    if (a0 == 0 || a1 == 0)
        return fail(u"请指定正确的设备地址，正确值范围为1-35");
    if (a1 == a0)
        return fail(u"目标地址与当前地址相同，操作无效!");
    if (a1 > 35 || a1 < 0)
        return fail(u"请指定正确的设备地址，正确值范围为1-35!");
    if (a0 < 0 || a0 > 255)
        return fail(u"你输入的原设备地址格式有误!");
    return Addresses{static_cast<quint8>(a0), static_cast<quint8>(a1)};
}

} // namespace

void cmdChangeID_Click(Form &f)
{
    const std::optional<Addresses> a = validate(f);
    if (!a)
        return;
    f.s.CmdKind = 5;
    f.c.txtState->setPlainText(QString());
    if (!resetReceive(f))
        return;

    modbus::RequestFrame frame{};
    frame[0] = a->from;
    frame[1] = 0x06;
    frame[2] = 0x0B;
    frame[5] = a->to;
    // The address change's text has no blanks between the bytes.
    sealShowAndSend(f, frame, 6, modbus::ByteRenderer::FormatHex, QString(), 6);
}

void cmdReadAdd_Click(Form &f)
{
    f.c.txtState->setPlainText(QString());
    f.s.CmdKind = 5;
    f.s.SendHex.clear();
    if (!resetReceive(f))
        return;

    modbus::RequestFrame frame{0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0, 0};
    // Armed at 6, one short of the 7-byte reply, as this command always was.
    sealShowAndSend(f, frame, 7, modbus::ByteRenderer::Hex00, QStringLiteral(" "), 6);
}

} // namespace devcfg
