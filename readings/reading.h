#pragma once

#include "readings/replydecoder.h"
#include "readings/transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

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
    // The two values as the window shows them ("#0.00", offsets applied as
    // the window applies them); empty unless that register was decoded.
    std::optional<QString> temperature;
    std::optional<QString> humidity;
    TransactionStatus status = TransactionStatus::NoReply;
    quint8 exceptionCode = 0;
    std::optional<double> responseMs;
    QByteArray reply;
};

// A reading for a closed measurement-read transaction; nothing for any other
// kind. Values go to the boxes the window would write (so with start 0 the
// first register is the temperature); a register read as 65535 gives no value.
std::optional<Reading> readingFor(const Transaction &transaction, const DecodeSettings &settings);
// The same from the settings' texts read once beforehand (readDecodeValues),
// for a run whose settings never change.
std::optional<Reading> readingFor(const Transaction &transaction,
                                  const readings::DecodeValues &values);
readings::DecodeValues decodeValuesFor(const DecodeSettings &settings);
