#include "scan/scanframes.h"

#include "modbus/crc16.h"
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

bool crcMatches(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return false;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const auto length = static_cast<std::size_t>(bytes.size());
    const quint16 sent = static_cast<quint16>(data[length - 2] | data[length - 1] << 8);
    return modbus::crc16(data, length - 2) == sent;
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
    if (reply.size() != AddressReadReplyLength || !crcMatches(reply))
        return 0;
    const auto byte = [&reply](int i) { return static_cast<quint8>(reply.at(i)); };
    if (byte(0) != 0xFA || byte(1) != 0x25 || byte(2) != 0x02 || byte(3) != 0x00)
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
    if (reply.size() != RequestLength || !crcMatches(reply))
        return false;
    const QByteArray sent = addressChangeRequest(from, newAddress);
    // The CRC differs with the sender's address; the fields must not.
    return reply.left(6) == sent.left(6);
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
