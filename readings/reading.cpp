#include "readings/reading.h"

#include "readings/replydecoder.h"

namespace {

// The decoder writes a bare "0" to the box of a register read as 65535; every
// decoded value carries two decimals, so the bare "0" marks exactly those.
bool isInvalidMarker(const QString &text)
{
    return text == QLatin1String("0");
}

} // namespace

std::optional<Reading> readingFor(const Transaction &transaction,
                                  const readings::DecodeValues &values)
{
    if (transaction.expected.kind != modbus::RequestKind::MeasurementRead)
        return std::nullopt;

    Reading reading;
    reading.time = transaction.requestTime;
    reading.monotonicUs = transaction.writtenUs;
    reading.address =
        transaction.request.isEmpty() ? 0 : static_cast<quint8>(transaction.request.at(0));
    reading.status = transaction.status;
    reading.exceptionCode = transaction.exceptionCode;
    reading.responseMs = transaction.responseMs;
    reading.reply = transaction.reply;

    if (transaction.status != TransactionStatus::Ok &&
        transaction.status != TransactionStatus::Invalid)
        return reading;

    const int length = transaction.expected.length;
    const readings::ReplyDecoding decoding =
        readings::decodeMeasurementReply(transaction.reply, length, values);
    if (!decoding.decoded)
        return reading;

    for (int i = 3; i <= length - 3; i += 2) {
        const auto hi = static_cast<quint8>(transaction.reply.at(i));
        const auto lo = static_cast<quint8>(transaction.reply.at(i + 1));
        reading.registers.push_back(static_cast<quint16>(hi << 8 | lo));
    }
    for (const readings::BoxWrite &write : decoding.writes) {
        if (!write.text || isInvalidMarker(*write.text))
            continue;
        if (write.index == 0)
            reading.temperature = write.text;
        else if (write.index == 1)
            reading.humidity = write.text;
    }
    return reading;
}

std::optional<Reading> readingFor(const Transaction &transaction, const DecodeSettings &settings)
{
    return readingFor(transaction, decodeValuesFor(settings));
}

readings::DecodeValues decodeValuesFor(const DecodeSettings &settings)
{
    return readings::readDecodeValues(settings.startText, settings.temperatureOffset,
                                      settings.humidityOffset);
}
