/*
 * Collects readings into a bounded series of a time and four floats per row, packed into
 * compressed blocks until the series is asked for or a time runs backwards. add() turns a reading
 * into rows and append() routes each one to pack() or, after the switch, straight to m_series.
 * unpack() replays the blocks into m_series, and nothing switches back. pack() and unpack() have
 * to agree on field order, on the flags and on where the differences restart. The storage members
 * are mutable so that the const series() can make the switch.
 */
#include "readings/livetrendseries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace readings {

namespace {

// A gap is a NaN, which does not even equal itself, so gaps are found with std::isnan().
constexpr float NoValue = std::numeric_limits<float>::quiet_NaN();

static_assert(QuantityCount == 4, "a packed reading's flags hold two bits for each of four");
constexpr int TemperatureAt = int(Quantity::Temperature);
constexpr int HumidityAt = int(Quantity::Humidity);

// How a value is packed, two bits each in the reading's first byte.
enum Form : quint8
{
    NoForm = 0,     // a gap
    Hundredths = 1, // measured: its hundredths; derived: computed again from them
    RawFloat = 2    // its four bytes
};

// A reading's value as a curve draws it; nothing for none or one past a float.
float valueOf(const std::optional<double> &value)
{
    // The range is checked before the cast, because converting a double beyond a float's range is
    // undefined.
    if (!value || !std::isfinite(*value) ||
        std::abs(*value) > double(std::numeric_limits<float>::max()))
        return NoValue;
    return float(*value);
}

bool sameFloat(float a, float b)
{
    // Compares bits, so 0.0 and -0.0 differ: -0.0 would come back from hundredths as 0.0 and is
    // therefore kept raw.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

float fromHundredths(qint64 hundredths)
{
    return float(double(hundredths) / 100.0);
}

// The hundredths that give back exactly this float, if any.
std::optional<qint64> hundredthsOf(float value)
{
    // The limit keeps the product near 1e11 at most, well inside what llround() can return.
    if (!std::isfinite(value) || std::abs(value) > 1e9f)
        return std::nullopt;
    // 23.45f gives 2345, which divides back to the same float; 23.456f gives 2346, which comes
    // back as 23.46f and is refused.
    const qint64 hundredths = std::llround(double(value) * 100.0);
    if (!sameFloat(fromHundredths(hundredths), value))
        return std::nullopt;
    return hundredths;
}

// A derived quantity as the reading would have had it, from the measured
// values given back by their hundredths.
float derivedFrom(int quantity, qint64 temperature, qint64 humidity)
{
    // pack() tests a derived value with this function and unpack() computes it with the same one,
    // so both get the same bits.
    return valueOf(
        Quantities[quantity].derive(double(temperature) / 100.0, double(humidity) / 100.0));
}

} // namespace

// A bound of at least 10 makes m_bound / 10 at least 1, so a trim always drops something.
LiveTrendSeries::LiveTrendSeries(qsizetype bound)
    : m_series(QuantityCount), m_packed(BlockReadings), m_bound(std::max<qsizetype>(10, bound))
{
}

LiveTrendSeries::Added LiveTrendSeries::add(const Reading &reading)
{
    Added added;
    // A reading without a valid time changes nothing: the version stays and a pending break waits
    // for the next reading.
    if (!reading.time.isValid())
        return added;
    added.added = true;
    added.timeMs = reading.time.toMSecsSinceEpoch();
    const bool ok = reading.status == TransactionStatus::Ok;
    float values[QuantityCount];
    for (std::size_t c = 0; c < std::size_t(QuantityCount); ++c)
        values[c] = ok ? valueOf(reading.values[c]) : NoValue;
    // The gap row takes the new reading's own time. An empty series has no line to interrupt, so
    // it gets none.
    if (m_breakPending && size() > 0) {
        const float gap[QuantityCount] = {NoValue, NoValue, NoValue, NoValue};
        append(added.timeMs, gap);
    }
    m_breakPending = false;
    append(added.timeMs, values);
    // Dropping a tenth at once keeps trims rare: with the default bound, passing 5,000,000 rows
    // drops 500,000.
    if (size() > m_bound) {
        if (m_unpacked)
            m_series.removeFirst(m_bound / 10);
        else
            m_packed.dropFirst(m_bound / 10);
        added.trimmed = true;
    }
    ++m_version;
    return added;
}

void LiveTrendSeries::append(qint64 timeMs, const float *values)
{
    // Packed readings stay in time order; one earlier than the last is put in
    // its place by the TrendSeries.
    if (!m_unpacked && !m_packed.isEmpty() && timeMs < m_lastPackedMs)
        unpack();
    // Tested again because unpack() may just have set it.
    if (m_unpacked)
        m_series.append(timeMs, values);
    else
        pack(timeMs, values);
}

void LiveTrendSeries::pack(qint64 timeMs, const float *values)
{
    // Has to match the zeros unpack() starts each block with; the first record of a block thus
    // carries its full time and hundredths.
    if (m_packed.atBlockStart()) {
        m_lastPackedMs = 0;
        m_lastHundredths[0] = m_lastHundredths[1] = 0;
    }
    quint8 forms = 0;
    std::optional<qint64> hundredths[2];
    const int measured[2] = {TemperatureAt, HumidityAt};
    // The measured values go first, since the derived forms below depend on both of their
    // hundredths.
    for (int m = 0; m < 2; ++m) {
        const float v = values[measured[m]];
        Form form = NoForm;
        if (!std::isnan(v)) {
            hundredths[m] = hundredthsOf(v);
            form = hundredths[m] ? Hundredths : RawFloat;
        }
        // Quantity q's form sits at bit 2 * q. Both measured values as hundredths, a raw dew point
        // and no absolute humidity give 1 + 4 + 32 = 37.
        forms |= quint8(form << (2 * measured[m]));
    }
    for (int q = 0; q < QuantityCount; ++q) {
        if (!Quantities[q].derive)
            continue;
        const float v = values[q];
        Form form = NoForm;
        if (!std::isnan(v))
            form = hundredths[0] && hundredths[1] &&
                           sameFloat(derivedFrom(q, *hundredths[0], *hundredths[1]), v)
                       ? Hundredths
                       : RawFloat;
        forms |= quint8(form << (2 * q));
    }

    QByteArray &out = m_packed.record();
    out.append(char(forms));
    packed::putSigned(out, timeMs - m_lastPackedMs);
    m_lastPackedMs = timeMs;
    for (int q = 0; q < QuantityCount; ++q) {
        const Form form = Form((forms >> (2 * q)) & 3);
        if (form == RawFloat) {
            packed::putBytes(out, &values[q], sizeof(float));
        } else if (form == Hundredths && !Quantities[q].derive) {
            const int m = q == TemperatureAt ? 0 : 1;
            // 23.45 followed by 23.47 writes 2345, then 2. A gap or raw value leaves the base
            // alone, here and in unpack().
            packed::putSigned(out, *hundredths[m] - m_lastHundredths[m]);
            m_lastHundredths[m] = *hundredths[m];
        }
    }
    m_packed.endRecord();
}

void LiveTrendSeries::unpack() const
{
    if (m_unpacked)
        return;
    m_unpacked = true;
    m_series.reserve(m_packed.size());
    m_packed.forEachBlock([this](const QByteArray &bytes, int count, qsizetype skip) {
        packed::Reader in(bytes);
        qint64 timeMs = 0;
        qint64 hundredths[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            const quint8 forms = in.getByte();
            timeMs += in.getSigned();
            float values[QuantityCount];
            for (int q = 0; q < QuantityCount; ++q) {
                const Form form = Form((forms >> (2 * q)) & 3);
                values[q] = NoValue;
                if (form == RawFloat) {
                    in.getBytes(&values[q], sizeof(float));
                } else if (form == Hundredths && !Quantities[q].derive) {
                    const int m = q == TemperatureAt ? 0 : 1;
                    hundredths[m] += in.getSigned();
                    values[q] = fromHundredths(hundredths[m]);
                } else if (form == Hundredths) {
                    // Works because the measured quantities come before the derived ones in the
                    // table, so both hundredths already belong to this row.
                    values[q] = derivedFrom(q, hundredths[0], hundredths[1]);
                }
            }
            // Dropped records are still decoded, because the later ones are differences from them.
            if (i >= skip)
                m_series.append(timeMs, values);
        }
        return true;
    });
    m_packed.clear();
}

const TrendSeries &LiveTrendSeries::series() const
{
    unpack();
    return m_series;
}

qsizetype LiveTrendSeries::bytesUsed() const
{
    return m_unpacked ? m_series.bytesUsed() : m_packed.bytesUsed();
}

void LiveTrendSeries::take(const Reading &reading)
{
    // The reading is in the series before the listener runs. A refused reading is reported too,
    // with added false.
    const Added added = add(reading);
    if (m_listener)
        m_listener(added);
}

} // namespace readings
