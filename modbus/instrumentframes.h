#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The instrument's side of the protocol: the requests the logger, a scan and
// an address change send, as the stored program frames them, the answers
// they expect, and how long each may take on the line.
namespace modbus {

// The instrument's four line speeds, in the window's order.
const QList<int> &instrumentBaudRates();

constexpr int FirstAddress = 1;
constexpr int LastInstrumentAddress = 35;
constexpr int LastBusAddress = 247;
constexpr int DefaultAllowanceMs = 50;

// FA 25 02 00 00 01 + CRC; answered FA 25 02 00 <address> + CRC.
QByteArray addressReadRequest();
constexpr int AddressReadReplyLength = 7;
// The address an answer to the address read reports; 0 when it is not one.
int reportedAddress(const QByteArray &reply);

// ADDR 03 00 00 00 <count> + CRC: the measured registers from the first.
QByteArray measurementReadRequest(quint8 address, int registerCount);
// Bytes of the answer to a read of `registerCount` registers.
constexpr int measurementReplyLength(int registerCount)
{
    return 5 + 2 * registerCount;
}

// OLD 06 0B 00 00 NEW + CRC; the instrument echoes it.
QByteArray addressChangeRequest(quint8 oldAddress, quint8 newAddress);
// True when reply is the echo of addressChangeRequest(old, new) sent from
// `from`: eight bytes, the write's fields, a right CRC.
bool isAddressChangeEcho(const QByteArray &reply, quint8 from, quint8 newAddress);

// The longest one try waits with nothing on the line: the request's and the
// reply's wire time at 8N1 plus the allowance, as the tracker's deadline.
qint64 tryTimeUs(int replyLength, int baudRate, int allowanceMs);

// Modbus RTU's silence between frames: 3.5 characters at the rate.
qint64 frameGapUs(int baudRate);

} // namespace modbus
