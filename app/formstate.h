#pragma once

#include "modbus/replyframe.h"

#include <QString>
#include <QtGlobal>

// The form-level variables every handler shares; all start at zero or empty.
struct FormState
{
    qint16 CommNum = 0;
    qint16 CommRate = 0;
    // Low-order byte of the last CRC (frame index 6), despite the name.
    qint32 HiByte = 0;
    // High-order byte of the last CRC (frame index 7), despite the name.
    quint8 LoByte = 0;
    // -1 once a port selection or save has tried to open the port.
    qint16 PortReady = 0;
    // 1 measurement read, 5 configuration command.
    qint16 CmdKind = 0;
    qint16 ReplyLen = 0;
    QString SendHex;
    qint32 ErrCount = 0;
    // What the last measurement read asked for: a reply from another address,
    // for another function or of another size is shown but not decoded.
    modbus::ExpectedReply ReadReply;
};
