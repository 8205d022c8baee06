/*
 * Translates a reading into the engine's sample and lists the keys rules may use. Both walk the
 * same Quantities table, so a key accepted by the rule parser is found in the samples.
 */
#include "alarms/alarmsample.h"

#include "readings/quantities.h"

// Failed readings are converted too, with ok false, since the engine counts them towards stale.
AlarmSample alarmSampleFor(const readings::Reading &reading)
{
    AlarmSample sample;
    sample.address = reading.address;
    sample.monotonicUs = reading.monotonicUs;
    sample.time = reading.time;
    sample.ok = reading.status == readings::TransactionStatus::Ok;
    sample.values.reserve(std::size_t(readings::QuantityCount));
    for (const readings::QuantityRow &row : readings::Quantities)
        sample.values.emplace_back(QString::fromLatin1(row.column), reading.value(row.id));
    return sample;
}

QStringList alarmQuantityKeys()
{
    QStringList keys;
    for (const readings::QuantityRow &row : readings::Quantities)
        keys << QString::fromLatin1(row.column);
    return keys;
}
