#include "devcfg/limitwrite.h"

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

// The register value of a limit text, worked in single precision (so
// 65535.001 is 65535); nothing when the value must be refused.
std::optional<int> registerValue(const QString &text)
{
    std::optional<float> v = numbers::readFloat(text);
    if (!v || *v < -65535.0f || *v > 65535.0f)
        return std::nullopt;
    if (*v < 0.0f)
        *v = *v + 65536.0f;
    const float n = std::nearbyint(*v);
    // Just below zero rounds up to 65536, which no register holds.
    if (n > 65535.0f)
        return std::nullopt;
    return static_cast<int>(n);
}

} // namespace

void cmdSet_Click(Form &f, int Index)
{
    if (Index < 0 || Index > 3)
        return;
    const std::optional<int> n =
        registerValue(f.c.txtsetValue[static_cast<std::size_t>(Index)]->text());
    if (!n) {
        f.messages.show(QStringLiteral("你输入的值有误!"));
        return;
    }
    f.s.CmdKind = 5;
    f.s.SendHex.clear();
    f.c.txtState->setPlainText(QString());
    if (!resetReceive(f))
        return;

    modbus::RequestFrame frame{};
    frame[0] = 0xFA;
    frame[1] = 0x06;
    frame[2] = 0x0A;
    frame[3] = static_cast<quint8>(2 * Index);
    frame[4] = static_cast<quint8>(*n / 256);
    frame[5] = static_cast<quint8>(*n % 256);
    // The literal 6, not taken from the reply length.
    sealShowAndSend(f, frame, 6, modbus::ByteRenderer::FormatHex, QStringLiteral(" "), 6);
}

} // namespace devcfg
