/*
 * Turns a closed measurement transaction into a Reading and gives its values back as text or as
 * rounded numbers. readingFor() copies the transaction's facts first and then, for a sound reply,
 * stores the raw registers and has computeValues() work out the quantities. registerFor() finds a
 * quantity's register through the reading's firstBox, and both computeValues() and windowText()
 * depend on it, so firstBox has to be set before either runs. recordedValue() is built on
 * valueText(), which keeps numbers and texts rounded alike.
 */
#include "readings/reading.h"

#include "readings/replydecoder.h"
#include "readings/timetext.h"

namespace readings {

namespace {

// The offset the window applies to a box's register; a register past the
// window's two boxes is taken as it is.
std::optional<double> offsetFor(int box, const DecodeValues &values)
{
    if (box == 0)
        return values.temperatureOffset;
    if (box == 1)
        return values.humidityOffset;
    return 0.0;
}

// The register a measured quantity's box was given, if any.
std::optional<quint16> registerFor(const Reading &reading, const QuantityRow &row)
{
    // With firstBox 1, box 1 takes register 0, while box 0 comes out as -1 and so has no register.
    const int at = row.box - reading.firstBox;
    if (row.box < 0 || at < 0 || at >= int(reading.registers.size()))
        return std::nullopt;
    return reading.registers[std::size_t(at)];
}

void computeValues(Reading &reading, const DecodeValues &values)
{
    for (const QuantityRow &row : Quantities) {
        if (row.derive)
            continue;
        if (const std::optional<quint16> raw = registerFor(reading, row))
            reading.values[std::size_t(row.id)] = correctedValue(*raw, offsetFor(row.box, values));
    }
    // Derived quantities wait for the first loop to end, because their formulas take the
    // temperature and humidity with the offsets already applied. When either is missing they stay
    // empty.
    const std::optional<double> t = reading.value(Quantity::Temperature);
    const std::optional<double> rh = reading.value(Quantity::Humidity);
    for (const QuantityRow &row : Quantities) {
        if (row.derive && t && rh)
            reading.values[std::size_t(row.id)] = row.derive(*t, *rh);
    }
}

} // namespace

std::optional<Reading> readingFor(const Transaction &transaction, const DecodeValues &values)
{
    if (transaction.expected.kind != modbus::RequestKind::MeasurementRead)
        return std::nullopt;

    Reading reading;
    reading.time = transaction.requestTime;
    // A tracker that left the time as a number has it made here, off its line.
    if (!reading.time.isValid()) {
        if (const std::optional<qint64> ms = requestMsOf(transaction))
            reading.time = localTimeAt(*ms);
    }
    reading.monotonicUs = transaction.writtenUs;
    reading.address = requestAddress(transaction);
    reading.status = transaction.status;
    reading.exceptionCode = transaction.exceptionCode;
    reading.responseMs = transaction.responseMs;
    reading.reply = transaction.reply;
    reading.firstBox = values.firstBox;

    // Ok and Invalid are sound answers: the tracker has checked the frame and its CRC.
    if (transaction.status != TransactionStatus::Ok &&
        transaction.status != TransactionStatus::Invalid)
        return reading;
    reading.registers = replyRegisters(transaction.reply, transaction.expected.length);
    // Without registers the reading still goes out, with its status, times and reply but no
    // values.
    if (reading.registers.empty())
        return reading;
    computeValues(reading, values);
    return reading;
}

std::optional<Reading> readingFor(const Transaction &transaction, const DecodeSettings &settings)
{
    return readingFor(transaction, decodeValuesFor(settings));
}

DecodeValues decodeValuesFor(const DecodeSettings &settings)
{
    return readDecodeValues(settings.startText, settings.temperatureOffset,
                            settings.humidityOffset);
}

std::optional<QString> windowText(const Reading &reading, Quantity q)
{
    const QuantityRow &row = quantityRow(q);
    if (!row.derive) {
        const std::optional<quint16> raw = registerFor(reading, row);
        if (!raw)
            return std::nullopt;
        // Tested on the raw register before the value is looked at: such a register gives no
        // value, so the box's "0" would otherwise be lost.
        if (*raw == 65535)
            return QStringLiteral("0");
    }
    if (const std::optional<double> value = reading.value(q))
        return formatHundredths(*value);
    return std::nullopt;
}

QString valueText(const Reading &reading, Quantity q)
{
    const std::optional<double> value = reading.value(q);
    return value ? formatHundredths(*value) : QString();
}

std::optional<double> recordedValue(const Reading &reading, Quantity q)
{
    // Going through the text does the rounding: 21.237 becomes "21.24" and then the number 21.24.
    const QString text = valueText(reading, q);
    if (text.isEmpty())
        return std::nullopt;
    return text.toDouble();
}

} // namespace readings
