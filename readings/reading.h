#pragma once

#include "readings/quantities.h"
#include "readings/replydecoder.h"
#include "readings/transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace readings {

// What the window's boxes are given to decode a reply with: the start
// register text and the two offset texts, as typed.
struct DecodeSettings
{
    QString startText = QStringLiteral("0");
    QString temperatureOffset = QStringLiteral("0");
    QString humidityOffset = QStringLiteral("0");
};

// One closed measurement transaction as data.
struct Reading
{
    QDateTime time;         // wall clock at the request
    qint64 monotonicUs = 0; // when the request was written
    quint8 address = 0;
    std::vector<quint16> registers; // raw, when a sound reply came
    // The window's value box the first register went to (the start
    // register's doing); a register outside the boxes has no value.
    int firstBox = 0;
    // Each quantity of the table as a number: measured ones as the window
    // would show them (offsets applied as the window applies them), derived
    // ones from those; empty when not valid (a register read as 65535, an
    // offset that is not a number, no register for it, out of a formula's
    // range).
    std::array<std::optional<double>, QuantityCount> values{};
    TransactionStatus status = TransactionStatus::NoReply;
    quint8 exceptionCode = 0;
    std::optional<double> responseMs;
    QByteArray reply;

    std::optional<double> value(Quantity q) const { return values[std::size_t(q)]; }
};

// The text the window's box for a measured quantity shows after this
// reading: "#0.00", a bare "0" for a register read as 65535, nothing when
// the box keeps its text (no register for it, its offset not a number, no
// sound reply). For a derived quantity its value with two decimals.
std::optional<QString> windowText(const Reading &reading, Quantity q);
// The value with two decimals as the window writes it ("#0.00"); empty when
// it is not valid. What the record, the scan and the tooltip show.
QString valueText(const Reading &reading, Quantity q);
// The number that text holds, for outputs that carry numbers (MQTT, InfluxDB,
// the exporter), so they round as the record does; empty when not valid.
std::optional<double> recordedValue(const Reading &reading, Quantity q);

// A reading for a closed measurement-read transaction; nothing for any other
// kind. Values go to the boxes the window would write (so with start 0 the
// first register is the temperature); a register read as 65535 gives no value.
std::optional<Reading> readingFor(const Transaction &transaction, const DecodeSettings &settings);
// The same from the settings' texts read once beforehand (readDecodeValues),
// for a run whose settings never change.
std::optional<Reading> readingFor(const Transaction &transaction, const DecodeValues &values);
DecodeValues decodeValuesFor(const DecodeSettings &settings);

} // namespace readings
