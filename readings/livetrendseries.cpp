#include "readings/livetrendseries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float NoValue = std::numeric_limits<float>::quiet_NaN();

// A reading's value as a curve draws it; nothing for none or one past a float.
float valueOf(const std::optional<double> &value)
{
    if (!value || !std::isfinite(*value) ||
        std::abs(*value) > double(std::numeric_limits<float>::max()))
        return NoValue;
    return float(*value);
}

} // namespace

namespace readings {

LiveTrendSeries::LiveTrendSeries(qsizetype bound)
    : m_series(QuantityCount), m_bound(std::max<qsizetype>(10, bound))
{
}

LiveTrendSeries::Added LiveTrendSeries::add(const Reading &reading)
{
    Added added;
    if (!reading.time.isValid())
        return added;
    added.added = true;
    added.timeMs = reading.time.toMSecsSinceEpoch();
    const bool ok = reading.status == TransactionStatus::Ok;
    float values[QuantityCount];
    for (std::size_t c = 0; c < std::size_t(QuantityCount); ++c)
        values[c] = ok ? valueOf(reading.values[c]) : NoValue;
    if (m_breakPending && !m_series.isEmpty())
        m_series.appendGap(added.timeMs);
    m_breakPending = false;
    m_series.append(added.timeMs, values);
    if (m_series.size() > m_bound) {
        m_series.removeFirst(m_bound / 10);
        added.trimmed = true;
    }
    ++m_version;
    return added;
}

void LiveTrendSeries::take(const Reading &reading)
{
    const Added added = add(reading);
    if (m_listener)
        m_listener(added);
}

} // namespace readings
