#pragma once

#include <QByteArray>

// Numbers of the record written straight into its row: a row is formatted
// for every reading, and Qt's general number formatting was most of it.
namespace readings {

// value with two decimals, byte for byte as QByteArray::number(value, 'f', 2)
// writes it: fixed notation, exact halves away from zero, "-0.00" for a small
// negative value but "0.00" for minus zero.
void appendFixed2(QByteArray &out, double value);

// The text of formatHundredths() ("#0.00", no "-0.00"); nothing for
// infinity and NaN.
void appendHundredths(QByteArray &out, double value);

} // namespace readings
