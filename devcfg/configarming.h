#pragma once

#include "modbus/requestframe.h"

#include <QString>

struct Form;

// The arming steps the configuration commands share. Any serial call that
// fails stops the command where it failed; nothing is reported.
namespace devcfg {

// Receive reset: InBufferCount 0, InputLen 0, InputMode binary, RThreshold 0.
bool resetReceive(Form &f);
// Shows the frame and writes it when the port is open (green lamp first),
// otherwise brings the red lamp forward and sends nothing.
void showAndSend(Form &f, const modbus::RequestFrame &frame);

} // namespace devcfg
