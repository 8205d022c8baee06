#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace modbus {

// Two upper-case hex digits, table lookup below 16 as the form does it.
QString FormatHex(quint8 bb);
// The "#00" rendering: hex text padded on the left to two digits.
QString hex00(quint8 b);
// Receive trace: one blank before every byte, the first included.
QString receiveDump(const QByteArray &bytes);

} // namespace modbus
