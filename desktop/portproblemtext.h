#pragma once

#include "serial/portproblem.h"

#include <QString>

// Why a numbered port did not open, in Chinese for the status bar: a short
// line for the field and the whole cause with its fix for its tooltip.
namespace portproblemtext {

// e.g. "COM3 打不开：没有权限（dialout 组）".
QString brief(int port, const PortProblem &problem);
// e.g. "本用户不能读写 /dev/ttyUSB0，它属于 dialout 组。解决：sudo usermod -aG
// dialout $USER，然后重新登录。"
QString detail(const PortProblem &problem);

} // namespace portproblemtext
