#pragma once

#include "readings/packedblocks.h"
#include "readings/readingsink.h"
#include "readings/trendseries.h"

#include <functional>

namespace readings {

// The live readings of a trend, collected whether or not a plot shows them:
// each reading's quantities as floats (a gap where a value is not valid or
// the transaction failed), a gap before the first reading after a break,
// and past the bound the oldest tenth dropped. As a sink it tells a
// listener (the trend window, once there is one) what each reading did.
//
// Until series() is first asked for (the trend window is made), the
// readings are packed, a few bytes each instead of 24: the time as a
// difference from the last, a measured value as its hundredths where those
// give back the same float, a derived value not at all where computing it
// again from those hundredths gives back the same float, in compressed
// blocks of BlockReadings. series() unpacks them once into the TrendSeries
// the plot draws from, which then takes the readings as they come; it holds
// what it would have held had it been asked from the start. A reading
// earlier than the last (the wall clock set back) unpacks them at once,
// since only the TrendSeries puts such a one in its place.
class LiveTrendSeries : public ReadingSink
{
public:
    // About three days at 50 ms.
    static constexpr qsizetype DefaultBound = 5'000'000;
    static constexpr int BlockReadings = 4096;

    // What one reading did to the series.
    struct Added
    {
        bool added = false;
        // Its time; the columns from it on changed.
        qint64 timeMs = 0;
        // The oldest readings were dropped: every column changed.
        bool trimmed = false;
    };

    explicit LiveTrendSeries(qsizetype bound = DefaultBound);

    Added add(const Reading &reading);
    // The next reading starts a new line (polling stopped, the port closed).
    void markBreak() { m_breakPending = true; }

    // Unpacks what was collected so far, the first time.
    const TrendSeries &series() const;
    // Readings and gaps kept, packed or not.
    qsizetype size() const { return m_unpacked ? m_series.size() : m_packed.size(); }
    bool isPacked() const { return !m_unpacked; }
    // Heap bytes held by the readings, packed or not.
    qsizetype bytesUsed() const;
    // One more for every reading added.
    quint64 version() const { return m_version; }
    qsizetype bound() const { return m_bound; }

    void take(const Reading &reading) override;
    void setListener(std::function<void(const Added &)> listener)
    {
        m_listener = std::move(listener);
    }

private:
    void append(qint64 timeMs, const float *values);
    void pack(qint64 timeMs, const float *values);
    void unpack() const;

    // The series the plot reads; filled from m_packed when first asked for.
    mutable TrendSeries m_series;
    mutable PackedBlocks m_packed;
    mutable bool m_unpacked = false;
    // The packing's delta state, restarted with each block.
    qint64 m_lastPackedMs = 0;
    qint64 m_lastHundredths[2] = {0, 0};
    qsizetype m_bound;
    bool m_breakPending = false;
    quint64 m_version = 0;
    std::function<void(const Added &)> m_listener;
};

} // namespace readings
