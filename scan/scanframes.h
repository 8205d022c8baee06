#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The requests a scan and an address change send, as the stored program
// frames them, and how long each may take on the line.
namespace scan {

// The instrument's four line speeds, in the window's order.
const QList<int> &instrumentBaudRates();

// The rates in the order a scan tries them: `first` (when it is one of them),
// then the others in the window's order.
QList<int> baudRatesStartingWith(int first);

constexpr int FirstAddress = 1;
constexpr int LastInstrumentAddress = 35;
constexpr int LastBusAddress = 247;
constexpr int DefaultAllowanceMs = 50;

// FA 25 02 00 00 01 + CRC; answered FA 25 02 00 <address> + CRC.
QByteArray addressReadRequest();
constexpr int AddressReadReplyLength = 7;
// The address an answer to the address read reports; 0 when it is not one.
int reportedAddress(const QByteArray &reply);

// ADDR 03 00 00 00 02 + CRC: temperature and humidity.
QByteArray measurementReadRequest(quint8 address);
constexpr int MeasurementReplyLength = 9;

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

// The whole scan with nothing answering: the address read and a read at
// every address from first to last at each rate.
qint64 silentScanUs(const QList<int> &baudRates, int firstAddress, int lastAddress,
                    int allowanceMs);

} // namespace scan
