/*
 * Orders the rates a scan tries and adds up its worst-case time, using the frame lengths and
 * timings of the modbus code.
 */
#include "scan/scanframes.h"

#include "modbus/instrumentframes.h"
#include "readings/quantities.h"

namespace scan {

QList<int> baudRatesStartingWith(int first)
{
    QList<int> rates = modbus::instrumentBaudRates();
    if (rates.removeOne(first))
        rates.prepend(first);
    return rates;
}

qint64 silentScanUs(const QList<int> &baudRates, int firstAddress, int lastAddress, int allowanceMs)
{
    // A reversed range counts as no addresses, leaving one address read per rate; 1 to 247 gives
    // 247.
    const qint64 addresses = lastAddress >= firstAddress ? lastAddress - firstAddress + 1 : 0;
    const int readReply = modbus::measurementReplyLength(readings::MeasuredRegisters);
    qint64 total = 0;
    for (const int rate : baudRates)
        total += modbus::tryTimeUs(modbus::AddressReadReplyLength, rate, allowanceMs) +
                 addresses * modbus::tryTimeUs(readReply, rate, allowanceMs);
    return total;
}

} // namespace scan
