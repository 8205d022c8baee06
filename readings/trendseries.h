#pragma once

#include <QtGlobal>

#include <initializer_list>
#include <vector>

namespace readings {

// What a curve draws over a visible range: times in milliseconds since the
// epoch with their values, NaN where the line breaks. Times never decrease.
struct TrendPoints
{
    std::vector<qint64> times;
    std::vector<float> values;
};

// Readings for a few curves that share their times: one int64 millisecond
// time and one float a curve per reading (16 bytes for two curves, a quarter
// more at most while the columns grow). A NaN value is a gap: no line is
// drawn through it. Readings stay in time order; equal times keep the order
// they came in, and one that comes earlier than the last is put in its place.
class TrendSeries
{
public:
    explicit TrendSeries(int curves = 2);

    int curves() const { return int(m_values.size()); }
    qsizetype size() const { return qsizetype(m_times.size()); }
    bool isEmpty() const { return m_times.empty(); }
    void clear();
    void reserve(qsizetype readings);

    // One value a curve; a NaN or infinite value is a gap in that curve.
    void append(qint64 timeMs, const float *values);
    void append(qint64 timeMs, std::initializer_list<float> values);
    // A gap in every curve.
    void appendGap(qint64 timeMs);
    // Drops the n oldest readings.
    void removeFirst(qsizetype n);

    qint64 timeAt(qsizetype i) const { return m_times[std::size_t(i)]; }
    float valueAt(int curve, qsizetype i) const
    {
        return m_values[std::size_t(curve)][std::size_t(i)];
    }
    // Both only when not empty.
    qint64 firstTime() const { return m_times.front(); }
    qint64 lastTime() const { return m_times.back(); }

    // The first reading at or after timeMs (size() when none).
    qsizetype lowerBound(qint64 timeMs) const;
    // The reading closest in time (the earlier on a tie); -1 when empty.
    qsizetype nearest(qint64 timeMs) const;

    // Heap bytes held by the readings.
    qsizetype bytesUsed() const;

    // The curve over [fromMs, toMs] for a plot `columns` pixels wide: the
    // range is cut into that many equal columns (the reading at t goes to
    // column floor((t - from) * columns / (to - from + 1))), and a column
    // gives the lowest and highest of its values, in time order, one point
    // when they are the same reading. A column with a gap keeps it: the
    // values before its first gap and after its last each give their lowest
    // and highest, a NaN stands for the first gap and, when values lie
    // between the first and last gap, those give theirs followed by a NaN
    // for the last gap. The last reading before the range and the first
    // after it come as they are, so the line runs on to the plot's edges.
    // Ties go to the earliest reading. Nothing when toMs < fromMs.
    TrendPoints decimate(int curve, qint64 fromMs, qint64 toMs, int columns) const;

private:
    void growIfFull();

    std::vector<qint64> m_times;
    std::vector<std::vector<float>> m_values;
};

} // namespace readings
