#pragma once

#include "modbus/requestframe.h"

#include <QString>

struct Form;

// The arming steps the configuration commands share. Any serial call that
// fails stops the command where it failed; nothing is reported.
namespace devcfg {

// Receive reset: InBufferCount 0, InputLen 0, InputMode binary, RThreshold 0.
bool resetReceive(Form &f);
// The rest of the arming once the command bytes are in: CRC, expected reply
// length, hex text, receive threshold, then the frame shown and written when
// the port is open (green lamp first), otherwise the red lamp and nothing sent.
void sealShowAndSend(Form &f, modbus::RequestFrame &frame, qint16 replyLen,
                     modbus::ByteRenderer renderer, const QString &separator, int threshold);

} // namespace devcfg
