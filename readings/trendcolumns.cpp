/*
 * Holds decimated columns between redraws so that, while series and step stay the same, just the
 * stretches that came into view or changed are decimated again. grid() turns a view into a step
 * and an aligned range; update() trims the held points to what is still good and fills both ends
 * through columnsOf(). seriesChanged() lowers m_changedFrom in between, and the next update() uses
 * it up.
 */
#include "readings/trendcolumns.h"

#include <algorithm>

namespace readings {

qint64 TrendColumns::floorDiv(qint64 a, qint64 b)
{
    // Division rounds towards zero, so a negative remainder means one too high: -7 / 2 gives -3,
    // remainder -1, hence -4. b must be positive.
    return a / b - (a % b < 0 ? 1 : 0);
}

qint64 TrendColumns::ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

qint64 TrendColumns::coarseStep(qint64 exact)
{
    int shift = 0;
    // 1001 is shifted three times to 125, so the grain is 8 and the step 126 * 8 = 1008.
    while ((exact >> shift) >= 128)
        ++shift;
    const qint64 grain = qint64(1) << shift;
    return std::max<qint64>(1, ceilDiv(exact, grain) * grain);
}

TrendColumns::Grid TrendColumns::grid(qint64 lowerMs, qint64 upperMs, int width, bool coarse)
{
    const qint64 upper = std::max(lowerMs, upperMs);
    const qint64 exact = ceilDiv(upper - lowerMs + 1, std::max(1, width));
    Grid g;
    g.step = coarse ? coarseStep(exact) : std::max<qint64>(1, exact);
    // Aligning downwards can take one column more than width: 1005 to 2004 at width 100 gives step
    // 10, from 1000 and 101 columns.
    g.from = floorDiv(lowerMs, g.step) * g.step;
    g.count = ceilDiv(upper - g.from + 1, g.step);
    return g;
}

TrendPoints TrendColumns::columnsOf(const TrendSeries &s, int curve, qint64 from, qint64 to,
                                    qint64 step)
{
    TrendPoints p = s.decimate(curve, from, to, int((to - from + 1) / step));
    const bool after = s.lowerBound(to + 1) < s.size();
    const bool before = s.lowerBound(from) > 0;
    // decimate() adds the neighbouring reading on either side where there is one; left in, they
    // would land inside the curve once stretches are joined.
    if (after) {
        p.times.pop_back();
        p.values.pop_back();
    }
    if (before) {
        p.times.erase(p.times.begin());
        p.values.erase(p.values.begin());
    }
    return p;
}

TrendColumns::TrendColumns(int curves) : m_points(std::size_t(std::max(0, curves))) {}

void TrendColumns::seriesChanged(const TrendSeries &series, qint64 timeMs)
{
    if (m_series == &series)
        m_changedFrom = std::min(m_changedFrom, timeMs);
}

void TrendColumns::reset()
{
    // The points stay until the next update(), which then finds no matching series and keeps none
    // of them.
    m_series = nullptr;
}

void TrendColumns::update(const TrendSeries &s, qint64 from, qint64 to, qint64 step,
                          const std::vector<bool> &shown)
{
    qint64 keepFrom = std::max(from, m_from);
    qint64 keepTo = std::min(to, m_to);
    // A change spoils its whole column: with step 10, one at 1995 keeps columns up to 1989. A
    // change before the kept range is handled apart, which also keeps AllChanged out of a
    // multiplication it could overflow.
    if (m_changedFrom != NothingChanged)
        keepTo = m_changedFrom < keepFrom
                     ? keepFrom - 1
                     : std::min(keepTo, floorDiv(m_changedFrom, step) * step - 1);
    const bool keep = m_series == &s && m_step == step && keepFrom <= keepTo;
    for (std::size_t c = 0; c < m_points.size(); ++c) {
        TrendPoints &p = m_points[c];
        if (c >= shown.size() || !shown[c]) {
            p = TrendPoints();
            continue;
        }
        if (!keep) {
            p = columnsOf(s, int(c), from, to, step);
            continue;
        }
        const auto first = std::lower_bound(p.times.begin(), p.times.end(), keepFrom);
        const auto last = std::upper_bound(first, p.times.end(), keepTo);
        p.values.erase(p.values.begin() + (last - p.times.begin()), p.values.end());
        p.values.erase(p.values.begin(), p.values.begin() + (first - p.times.begin()));
        p.times.erase(last, p.times.end());
        p.times.erase(p.times.begin(), first);
        if (from < keepFrom) {
            const TrendPoints earlier = columnsOf(s, int(c), from, keepFrom - 1, step);
            p.times.insert(p.times.begin(), earlier.times.begin(), earlier.times.end());
            p.values.insert(p.values.begin(), earlier.values.begin(), earlier.values.end());
        }
        if (keepTo < to) {
            const TrendPoints later = columnsOf(s, int(c), keepTo + 1, to, step);
            p.times.insert(p.times.end(), later.times.begin(), later.times.end());
            p.values.insert(p.values.end(), later.values.begin(), later.values.end());
        }
    }
    m_series = &s;
    m_step = step;
    m_from = from;
    m_to = to;
    m_changedFrom = NothingChanged;
}

} // namespace readings
