#pragma once

#include <QList>
#include <QtGlobal>

// How a scan orders its rates and how long it takes with nothing answering;
// the frames themselves are modbus/instrumentframes.
namespace scan {

// The rates in the order a scan tries them: `first` (when it is one of them),
// then the others in the window's order.
QList<int> baudRatesStartingWith(int first);

// The whole scan with nothing answering: the address read and a read at
// every address from first to last at each rate.
qint64 silentScanUs(const QList<int> &baudRates, int firstAddress, int lastAddress,
                    int allowanceMs);

} // namespace scan
