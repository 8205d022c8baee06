#include "scan/scanframes.h"

#include "modbus/replyframe.h"
#include "modbus/requestframe.h"

namespace scan {
namespace {

constexpr int RequestLength = 8;

QByteArray sealed(modbus::RequestFrame frame)
{
    qint32 hiByte = 0;
    quint8 loByte = 0;
    modbus::sealFrame(frame, hiByte, loByte);
    return modbus::toBytes(frame);
}

// A sound answer to `request`: its length, a right CRC, the fields the request asks for.
bool answers(const QByteArray &request, const QByteArray &reply)
{
    return modbus::checkReply(modbus::expectedReplyFor(request), reply).verdict ==
           modbus::ReplyVerdict::Ok;
}

} // namespace

const QList<int> &instrumentBaudRates()
{
    static const QList<int> rates{4800, 9600, 14400, 19200};
    return rates;
}

QList<int> baudRatesStartingWith(int first)
{
    QList<int> rates = instrumentBaudRates();
    if (rates.removeOne(first))
        rates.prepend(first);
    return rates;
}

QByteArray addressReadRequest()
{
    return sealed({0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0, 0});
}

int reportedAddress(const QByteArray &reply)
{
    if (reply.size() != AddressReadReplyLength || !answers(addressReadRequest(), reply))
        return 0;
    const auto byte = [&reply](int i) { return static_cast<quint8>(reply.at(i)); };
    // Address and function were checked with the frame; the rest must be as sent.
    if (byte(2) != 0x02 || byte(3) != 0x00)
        return 0;
    const int address = byte(4);
    return address >= FirstAddress && address <= LastBusAddress ? address : 0;
}

QByteArray measurementReadRequest(quint8 address)
{
    return sealed({address, 0x03, 0x00, 0x00, 0x00, 0x02, 0, 0});
}

QByteArray addressChangeRequest(quint8 oldAddress, quint8 newAddress)
{
    return sealed({oldAddress, 0x06, 0x0B, 0x00, 0x00, newAddress, 0, 0});
}

bool isAddressChangeEcho(const QByteArray &reply, quint8 from, quint8 newAddress)
{
    // The echo repeats the address, register and value written.
    return reply.size() == RequestLength && answers(addressChangeRequest(from, newAddress), reply);
}

qint64 tryTimeUs(int replyLength, int baudRate, int allowanceMs)
{
    return modbus::wireTimeUs(RequestLength, baudRate) + modbus::wireTimeUs(replyLength, baudRate) +
           qint64(allowanceMs) * 1000;
}

qint64 frameGapUs(int baudRate)
{
    if (baudRate <= 0)
        return 0;
    // 35 bit times, rounded up.
    return (qint64(35) * 1000000 + baudRate - 1) / baudRate;
}

qint64 silentScanUs(const QList<int> &baudRates, int firstAddress, int lastAddress, int allowanceMs)
{
    const qint64 addresses = lastAddress >= firstAddress ? lastAddress - firstAddress + 1 : 0;
    qint64 total = 0;
    for (const int rate : baudRates)
        total += tryTimeUs(AddressReadReplyLength, rate, allowanceMs) +
                 addresses * tryTimeUs(MeasurementReplyLength, rate, allowanceMs);
    return total;
}

} // namespace scan
