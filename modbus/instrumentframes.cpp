#include "modbus/instrumentframes.h"

#include "modbus/crc16.h"
#include "modbus/replyframe.h"

namespace modbus {
namespace {

constexpr int RequestLength = 8;

// A sound answer to `request`: its length, a right CRC, the fields the request asks for.
bool answers(const QByteArray &request, const QByteArray &reply)
{
    return checkReply(expectedReplyFor(request), reply).verdict == ReplyVerdict::Ok;
}

} // namespace

const QList<int> &instrumentBaudRates()
{
    static const QList<int> rates{4800, 9600, 14400, 19200};
    return rates;
}

QByteArray addressReadRequest()
{
    return withCrc(QByteArray("\xFA\x25\x02\x00\x00\x01", 6));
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

QByteArray measurementReadRequest(quint8 address, int registerCount)
{
    QByteArray frame(6, '\0');
    frame[0] = char(address);
    frame[1] = 0x03;
    frame[4] = char(registerCount >> 8 & 0xFF);
    frame[5] = char(registerCount & 0xFF);
    return withCrc(frame);
}

QByteArray addressChangeRequest(quint8 oldAddress, quint8 newAddress)
{
    QByteArray frame(6, '\0');
    frame[0] = char(oldAddress);
    frame[1] = 0x06;
    frame[2] = 0x0B;
    frame[5] = char(newAddress);
    return withCrc(frame);
}

bool isAddressChangeEcho(const QByteArray &reply, quint8 from, quint8 newAddress)
{
    // The echo repeats the address, register and value written.
    return reply.size() == RequestLength && answers(addressChangeRequest(from, newAddress), reply);
}

qint64 tryTimeUs(int replyLength, int baudRate, int allowanceMs)
{
    return wireTimeUs(RequestLength, baudRate) + wireTimeUs(replyLength, baudRate) +
           qint64(allowanceMs) * 1000;
}

qint64 frameGapUs(int baudRate)
{
    if (baudRate <= 0)
        return 0;
    // 35 bit times, rounded up.
    return (qint64(35) * 1000000 + baudRate - 1) / baudRate;
}

} // namespace modbus
