/*
 * Arms the serial port in two halves: a command resets the receive side, fills in its frame, then
 * has that frame sealed, shown and sent.
 */
#include "devcfg/configarming.h"

#include "app/form.h"
#include "serial/commport.h"

#include <QLineEdit>

namespace devcfg {

bool resetReceive(Form &f)
{
    CommPort &p = f.MSComm1;
    return p.setInBufferCount(0) && p.setInputLen(0) && p.setInputMode(CommPort::InputModeBinary) &&
           p.setRThreshold(0);
}

void sealShowAndSend(Form &f, modbus::RequestFrame &frame, qint16 replyLen,
                     modbus::ByteRenderer renderer, const QString &separator, int threshold)
{
    // Sealed first, because the shown text and the sent bytes are both taken from the frame.
    modbus::sealFrame(frame, f.s.HiByte, f.s.LoByte);
    f.s.ReplyLen = replyLen;
    f.s.SendHex = modbus::frameText(frame, renderer, separator);
    // On failure ReplyLen and SendHex are already changed.
    if (!f.MSComm1.setRThreshold(threshold))
        return;
    f.c.txtCommand->setText(f.s.SendHex);
    if (f.MSComm1.portOpen()) {
        f.lamps.bringToFront(Lamp::Connected);
        f.MSComm1.setOutput(modbus::toBytes(frame));
    } else {
        f.lamps.bringToFront(Lamp::NotConnected);
    }
}

} // namespace devcfg
