#pragma once

#include "readings/readingsink.h"
#include "readings/trendseries.h"

#include <functional>

namespace readings {

// The live readings of a trend, collected whether or not a plot shows them:
// each reading's quantities as floats (a gap where a value is not valid or
// the transaction failed), a gap before the first reading after a break,
// and past the bound the oldest tenth dropped. As a sink it tells a
// listener (the trend window, once there is one) what each reading did.
class LiveTrendSeries : public ReadingSink
{
public:
    // About three days at 50 ms.
    static constexpr qsizetype DefaultBound = 5'000'000;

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

    const TrendSeries &series() const { return m_series; }
    // One more for every reading added.
    quint64 version() const { return m_version; }
    qsizetype bound() const { return m_bound; }

    void take(const Reading &reading) override;
    void setListener(std::function<void(const Added &)> listener)
    {
        m_listener = std::move(listener);
    }

private:
    TrendSeries m_series;
    qsizetype m_bound;
    bool m_breakPending = false;
    quint64 m_version = 0;
    std::function<void(const Added &)> m_listener;
};

} // namespace readings
