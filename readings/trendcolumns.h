#pragma once

#include "readings/trendseries.h"

#include <QtGlobal>

#include <limits>
#include <vector>

namespace readings {

// The decimated columns of one series over a range, held between redraws:
// columns sit on whole multiples of their width in time, so a view that
// follows live readings keeps the columns still in view and unchanged, and
// only those that came into view or whose readings changed are decimated
// again (while following, the newest column or two).
class TrendColumns
{
public:
    static constexpr qint64 NothingChanged = std::numeric_limits<qint64>::max();
    static constexpr qint64 AllChanged = std::numeric_limits<qint64>::min();

    // The columns for a view of [lowerMs, upperMs] `width` columns wide:
    // `count` columns of `step` ms from `from`, a whole multiple of step.
    // coarse: a view that widens with every reading; the step is rounded up
    // to seven significant bits (at most 1/64 wider) so that it stays for a while.
    struct Grid
    {
        qint64 from = 0;
        qint64 step = 1;
        qint64 count = 0;
        qint64 to() const { return from + count * step - 1; }
    };
    static Grid grid(qint64 lowerMs, qint64 upperMs, int width, bool coarse);
    // A column width (ms) at least `exact`, rounded up to seven significant bits.
    static qint64 coarseStep(qint64 exact);
    // Rounding towards minus and plus infinity.
    static qint64 floorDiv(qint64 a, qint64 b);
    static qint64 ceilDiv(qint64 a, qint64 b);

    // The columns of [from, to], whole multiples of step wide, as
    // TrendSeries::decimate() gives them, without the readings either side.
    static TrendPoints columnsOf(const TrendSeries &s, int curve, qint64 from, qint64 to,
                                 qint64 step);

    explicit TrendColumns(int curves);

    // Readings of `series` at or after timeMs were added, moved or removed
    // (AllChanged: any of them).
    void seriesChanged(const TrendSeries &series, qint64 timeMs);
    // Forget all held columns.
    void reset();
    // The columns [from, to] of `series`, `step` ms each, for the curves
    // shown (one flag a curve); a curve not shown holds none.
    void update(const TrendSeries &series, qint64 from, qint64 to, qint64 step,
                const std::vector<bool> &shown);

    // The held columns of a curve, without the readings either side.
    const TrendPoints &points(int curve) const { return m_points[std::size_t(curve)]; }

private:
    const TrendSeries *m_series = nullptr;
    qint64 m_step = 0;
    qint64 m_from = 0;
    qint64 m_to = -1;
    // Readings at or after this time changed since (the lowest: all).
    qint64 m_changedFrom = AllChanged;
    std::vector<TrendPoints> m_points;
};

} // namespace readings
