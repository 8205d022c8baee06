/*
 * Stores readings as one sorted vector of times and one vector of values per curve, all of the
 * same length, so an index means the same reading in each. Both append() overloads and appendGap()
 * end in the pointer append(), which turns non-finite values into NaN and keeps the time order
 * that the binary searches in lowerBound(), nearest() and decimate() rely on. decimate() walks a
 * range once and reduces it to a few points a column.
 */
#include "readings/trendseries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace readings {

namespace {

// Column arithmetic is exact over the whole int64 range.
__extension__ typedef __int128 Wide;

constexpr float Gap = std::numeric_limits<float>::quiet_NaN();
constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

// Infinities become NaN too, so decimate() needs a single isnan() test to find a gap.
float stored(float value)
{
    return std::isfinite(value) ? value : Gap;
}

// The lowest and highest value of a run of readings, earliest on a tie.
struct Extremes
{
    std::size_t low = None;
    std::size_t high = None;
    float lowValue = 0;
    float highValue = 0;

    bool empty() const { return low == None; }
    // Takes no NaN: as the first value it would stay, since comparisons with NaN are false. The
    // strict comparisons keep the earliest reading on a tie.
    void add(std::size_t k, float v)
    {
        if (low == None) {
            low = high = k;
            lowValue = highValue = v;
            return;
        }
        if (v < lowValue) {
            low = k;
            lowValue = v;
        }
        if (v > highValue) {
            high = k;
            highValue = v;
        }
    }
    // `later` holds only readings after this one's.
    void merge(const Extremes &later)
    {
        // An empty side still carries values of 0, which must not take part in the comparisons
        // below.
        if (later.empty())
            return;
        if (empty()) {
            *this = later;
            return;
        }
        if (later.lowValue < lowValue) {
            low = later.low;
            lowValue = later.lowValue;
        }
        if (later.highValue > highValue) {
            high = later.high;
            highValue = later.highValue;
        }
    }
};

} // namespace

TrendSeries::TrendSeries(int curves) : m_values(std::size_t(std::max(curves, 1))) {}

void TrendSeries::clear()
{
    // clear() on a vector keeps its capacity; shrink_to_fit() asks for the memory back.
    m_times.clear();
    m_times.shrink_to_fit();
    for (auto &column : m_values) {
        column.clear();
        column.shrink_to_fit();
    }
}

void TrendSeries::reserve(qsizetype readings)
{
    if (readings <= 0)
        return;
    m_times.reserve(std::size_t(readings));
    for (auto &column : m_values)
        column.reserve(std::size_t(readings));
}

// The standard containers double when full; a quarter more keeps the slack
// within the memory budget at any size.
void TrendSeries::growIfFull()
{
    // Looking at the times alone is enough, since reserve() grows the columns along with them.
    // 1000 full readings grow to room for 2024, 8000 to 10000.
    if (m_times.size() < m_times.capacity())
        return;
    const std::size_t size = m_times.size();
    reserve(qsizetype(size + std::max<std::size_t>(size / 4, 1024)));
}

// values must point to one float for each curve.
void TrendSeries::append(qint64 timeMs, const float *values)
{
    growIfFull();
    if (m_times.empty() || timeMs >= m_times.back()) {
        m_times.push_back(timeMs);
        for (std::size_t c = 0; c < m_values.size(); ++c)
            m_values[c].push_back(stored(values[c]));
        return;
    }
    // Earlier than the last (the wall clock was set back): in its place, after
    // any of the same time. Only the readings after it move.
    const auto at = std::upper_bound(m_times.begin(), m_times.end(), timeMs);
    // Taken before the insert, which invalidates the iterator. Adding 20 to times 10, 20, 20, 30
    // gives index 3, and each column inserts at the same place.
    const auto index = at - m_times.begin();
    m_times.insert(at, timeMs);
    for (std::size_t c = 0; c < m_values.size(); ++c)
        m_values[c].insert(m_values[c].begin() + index, stored(values[c]));
}

void TrendSeries::append(qint64 timeMs, std::initializer_list<float> values)
{
    // Curves without a value get a gap, and values beyond the last curve are dropped.
    std::vector<float> row(m_values.size(), Gap);
    std::copy_n(values.begin(), std::min(values.size(), row.size()), row.begin());
    append(timeMs, row.data());
}

void TrendSeries::appendGap(qint64 timeMs)
{
    const std::vector<float> row(m_values.size(), Gap);
    append(timeMs, row.data());
}

void TrendSeries::removeFirst(qsizetype n)
{
    // A negative n removes nothing and one too large removes everything. The remaining readings
    // move down in each vector, and the capacity stays.
    const std::size_t count = std::min(std::size_t(std::max<qsizetype>(n, 0)), m_times.size());
    m_times.erase(m_times.begin(), m_times.begin() + qsizetype(count));
    for (auto &column : m_values)
        column.erase(column.begin(), column.begin() + qsizetype(count));
}

qsizetype TrendSeries::lowerBound(qint64 timeMs) const
{
    return std::lower_bound(m_times.begin(), m_times.end(), timeMs) - m_times.begin();
}

qsizetype TrendSeries::nearest(qint64 timeMs) const
{
    if (m_times.empty())
        return -1;
    const qsizetype after = lowerBound(timeMs);
    if (after == size())
        return after - 1;
    if (after == 0)
        return 0;
    // The distance between two int64 times can exceed int64, hence the wider type.
    const Wide before = Wide(timeMs) - timeAt(after - 1);
    const Wide later = Wide(timeAt(after)) - timeMs;
    return later < before ? after : after - 1;
}

qsizetype TrendSeries::bytesUsed() const
{
    // Counts capacity, not size, so the room kept for growth is included.
    std::size_t bytes = m_times.capacity() * sizeof(qint64);
    for (const auto &column : m_values)
        bytes += column.capacity() * sizeof(float);
    return qsizetype(bytes);
}

TrendPoints TrendSeries::decimate(int curve, qint64 fromMs, qint64 toMs, int columns) const
{
    TrendPoints out;
    if (toMs < fromMs || curve < 0 || curve >= curves())
        return out;
    const std::vector<float> &values = m_values[std::size_t(curve)];
    const std::size_t n = m_times.size();
    const auto put = [&](qint64 t, float v) {
        out.times.push_back(t);
        out.values.push_back(v);
    };
    const auto putReading = [&](std::size_t k) { put(m_times[k], values[k]); };
    const auto putExtremes = [&](const Extremes &e) {
        if (e.empty())
            return;
        // Indexes run in time order, so the smaller index is drawn first, whichever extreme it is.
        putReading(std::min(e.low, e.high));
        if (e.low != e.high)
            putReading(std::max(e.low, e.high));
    };

    std::size_t i = std::size_t(lowerBound(fromMs));
    const std::size_t end =
        std::size_t(std::upper_bound(m_times.begin(), m_times.end(), toMs) - m_times.begin());
    // Two points a column is an estimate for reserving; columns with gaps can give more, and the
    // vectors then grow.
    const std::size_t expected =
        std::min<std::size_t>(end - i, std::size_t(std::max(columns, 1)) * 2);
    out.times.reserve(expected + 8);
    out.values.reserve(expected + 8);

    if (i > 0)
        putReading(i - 1);
    const Wide width = Wide(toMs) - fromMs + 1;
    const Wide count = std::max(columns, 1);
    while (i < end) {
        // Goes straight to the column of the next reading, so empty columns cost nothing. With 0
        // to 99 in 3 columns, 33 falls in column 0 (99 / 100) and 34 in column 1 (102 / 100); next
        // for column 0 is 102 / 3 = 34. As next is later than the reading at i, each pass takes at
        // least one reading.
        const Wide column = (Wide(m_times[i]) - fromMs) * count / width;
        // The first time of the next column: from + ceil((column + 1) * width / count).
        const Wide next = Wide(fromMs) + ((column + 1) * width + count - 1) / count;
        const qint64 last = next - 1 > toMs ? toMs : qint64(next - 1);
        // current collects the values since the last gap. The first gap moves them to before, each
        // further gap merges them into between, and what is left at the end follows the last gap.
        // So 5, 8, 6, NaN, NaN, 7 gives 5, 8, NaN, 7.
        Extremes before, between, current;
        bool gap = false;
        qint64 firstGap = 0;
        qint64 lastGap = 0;
        for (; i < end && m_times[i] <= last; ++i) {
            const float v = values[i];
            if (std::isnan(v)) {
                if (!gap) {
                    before = current;
                    gap = true;
                    firstGap = m_times[i];
                } else {
                    between.merge(current);
                }
                current = Extremes();
                lastGap = m_times[i];
            } else {
                current.add(i, v);
            }
        }
        if (!gap) {
            putExtremes(current);
            continue;
        }
        putExtremes(before);
        put(firstGap, Gap);
        // Without values between the gaps a second NaN would add nothing, as the line is already
        // broken.
        if (!between.empty()) {
            putExtremes(between);
            put(lastGap, Gap);
        }
        putExtremes(current);
    }
    if (end < n)
        putReading(end);
    return out;
}

} // namespace readings
