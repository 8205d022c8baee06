/*
 * Checks TrendSeries, chiefly its decimate(), against reference(), a slower decimation written
 * independently of it. Hand-made rows and random rounds both start from a Plain: seriesOf()
 * appends it to a series reading by reading, while reference() works on its arrays directly.
 * samePoints() then compares the two results and describe() prints them on failure. The remaining
 * tests cover the order of stored readings, values that become gaps, the search for the nearest
 * reading, and memory use for a day of data.
 */
#include "readings/trendseries.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace {

// A range from Min to Max is 2^64 ms wide, which no 64-bit type holds, and it is multiplied by the
// column count on top. __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef __int128 Wide;

// NaN marks a gap. It is unequal to itself, so gaps are tested with std::isnan throughout.
const float G = std::numeric_limits<float>::quiet_NaN();
constexpr qint64 Min = std::numeric_limits<qint64>::min();
constexpr qint64 Max = std::numeric_limits<qint64>::max();

// Two arrays of equal length, index by index. Times must not go down: reference() takes the stored
// order as time order, while a series would sort a late reading into place and the two would
// differ.
struct Plain
{
    std::vector<qint64> times;
    std::vector<float> values;
};

// The decimation as plainly as it can be said: group the readings in range
// by column, then per column take the extremes of the values before the
// first gap, between the first and last gap, and after the last gap.
readings::TrendPoints reference(const Plain &s, qint64 from, qint64 to, int columns)
{
    readings::TrendPoints out;
    if (to < from)
        return out;
    // A column count of zero or less counts as one column.
    const Wide count = std::max(columns, 1);
    // Both ends belong to the range, hence the 1: from equal to to is 1 ms wide and never divides
    // by zero.
    const Wide width = Wide(to) - from + 1;
    const auto put = [&](std::size_t k) {
        out.times.push_back(s.times[k]);
        out.values.push_back(s.values[k]);
    };
    // Writes the low and the high of a run in stored order, which also settles equal times. The
    // strict comparisons keep the earliest of equal values, so a run of 5, 5, 5 gives one point.
    // Callers leave gaps out: a NaN in front would make each comparison false and stay both low
    // and high.
    const auto extremes = [&](const std::vector<std::size_t> &run) {
        if (run.empty())
            return;
        std::size_t low = run[0], high = run[0];
        for (std::size_t k : run) {
            if (s.values[k] < s.values[low])
                low = k;
            if (s.values[k] > s.values[high])
                high = k;
        }
        put(std::min(low, high));
        if (low != high)
            put(std::max(low, high));
    };

    // The map hands the columns back in time order, and a column without readings has no entry and
    // so adds no point.
    std::map<Wide, std::vector<std::size_t>> byColumn;
    std::ptrdiff_t before = -1;
    std::ptrdiff_t after = -1;
    for (std::size_t k = 0; k < s.times.size(); ++k) {
        // Overwritten on each pass, so the last reading before the range remains; the branch below
        // keeps the first one after it.
        if (s.times[k] < from)
            before = std::ptrdiff_t(k);
        else if (s.times[k] > to && after < 0)
            after = std::ptrdiff_t(k);
        else if (s.times[k] <= to)
            byColumn[(Wide(s.times[k]) - from) * count / width].push_back(k);
    }
    // The neighbours are copied as they are, so one that is a gap is passed on as a gap.
    if (before >= 0)
        put(std::size_t(before));
    for (const auto &entry : byColumn) {
        const std::vector<std::size_t> &all = entry.second;
        std::vector<std::size_t> gaps;
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (std::isnan(s.values[all[j]]))
                gaps.push_back(j);
        }
        if (gaps.empty()) {
            extremes(all);
            continue;
        }
        // With a single gap, first and last are the same and the stretch between is empty.
        const std::size_t first = gaps.front(), last = gaps.back();
        extremes(std::vector<std::size_t>(all.begin(), all.begin() + qsizetype(first)));
        out.times.push_back(s.times[all[first]]);
        out.values.push_back(G);
        // Further gaps between the first and the last are dropped, and the values around them are
        // treated as one run.
        std::vector<std::size_t> between;
        for (std::size_t j = first + 1; j < last; ++j) {
            if (!std::isnan(s.values[all[j]]))
                between.push_back(all[j]);
        }
        // The last gap is written only when values stand before it; otherwise the first gap
        // already breaks the line. 5, G, G, 7, G, G, 1 at 0 to 6 ms gives 0:5, 1:gap, 3:7, 5:gap,
        // 6:1, while 5, G, G, 1 gives 0:5, 1:gap, 3:1.
        if (!between.empty()) {
            extremes(between);
            out.times.push_back(s.times[all[last]]);
            out.values.push_back(G);
        }
        // A column thus has at most 2 + 1 + 2 + 1 + 2 = 8 points.
        extremes(std::vector<std::size_t>(all.begin() + qsizetype(last) + 1, all.end()));
    }
    if (after >= 0)
        put(std::size_t(after));
    return out;
}

readings::TrendSeries seriesOf(const Plain &plain)
{
    readings::TrendSeries series(1);
    for (std::size_t k = 0; k < plain.times.size(); ++k)
        series.append(plain.times[k], {plain.values[k]});
    return series;
}

QString describe(const readings::TrendPoints &p)
{
    QStringList parts;
    // The random rounds can yield thousands of points, so a failure message shows the first 40 and
    // the total.
    for (std::size_t k = 0; k < p.times.size() && k < 40; ++k)
        parts << QStringLiteral("%1:%2").arg(p.times[k]).arg(double(p.values[k]));
    if (p.times.size() > 40)
        parts << QStringLiteral("... (%1 points)").arg(p.times.size());
    return parts.join(QLatin1Char(' '));
}

bool samePoints(const readings::TrendPoints &a, const readings::TrendPoints &b)
{
    // Times can be compared as whole vectors, but values can't, since equal gaps would count as
    // different.
    if (a.times != b.times || a.values.size() != b.values.size())
        return false;
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        const bool bothGaps = std::isnan(a.values[k]) && std::isnan(b.values[k]);
        if (!bothGaps && a.values[k] != b.values[k])
            return false;
    }
    return true;
}

} // namespace

// Lets a Plain travel through a test data column as a QVariant.
Q_DECLARE_METATYPE(Plain)

class TestTrendSeries : public QObject
{
    Q_OBJECT
private slots:
    void decimationMatchesReference_data();
    void decimationMatchesReference();
    void decimationMatchesReferenceOnRandomSeries();
    void denseColumnsGiveTheirExtremes();
    void lateReadingsGoInTheirPlace();
    void nonFiniteValuesAreGaps();
    void nearestReading();
    void dayAtFiftyMillisecondsFitsTheBudget();
};

void TestTrendSeries::decimationMatchesReference_data()
{
    QTest::addColumn<Plain>("series");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("columns");

    Plain ramp;
    for (int k = 0; k < 1000; ++k) {
        ramp.times.push_back(k * 10);
        ramp.values.push_back(float(std::sin(k / 30.0) * 20 + 25));
    }
    QTest::newRow("gap-free, 100 a column") << ramp << qint64(0) << qint64(9999) << 10;
    // The readings at 2000 and 5000 lie just outside and must appear as the neighbours.
    QTest::newRow("range inside, neighbours outside") << ramp << qint64(2005) << qint64(4995) << 7;

    Plain edges = ramp;
    edges.values.front() = G;
    edges.values[1] = G;
    edges.values.back() = G;
    QTest::newRow("gaps at both edges") << edges << qint64(0) << qint64(9999) << 10;
    // Starting at 5 turns the gap at 0 into the neighbour before, and the gap at 10 opens the
    // first column.
    QTest::newRow("gap as the neighbour before") << edges << qint64(5) << qint64(5000) << 3;

    Plain alternating;
    for (int k = 0; k < 400; ++k) {
        alternating.times.push_back(k);
        alternating.values.push_back(k % 3 == 1 ? G : float(k % 17));
    }
    QTest::newRow("gaps all through each column") << alternating << qint64(0) << qint64(399) << 4;
    QTest::newRow("gaps, one column") << alternating << qint64(0) << qint64(399) << 1;

    Plain twoGaps{{0, 1, 2, 3, 4, 5, 6}, {5, G, G, 7, G, G, 1}};
    QTest::newRow("values between two gaps") << twoGaps << qint64(0) << qint64(6) << 1;
    Plain adjacentGaps{{0, 1, 2, 3}, {5, G, G, 1}};
    QTest::newRow("adjacent gaps, nothing between") << adjacentGaps << qint64(0) << qint64(3) << 1;

    Plain single{{1000}, {21.5f}};
    QTest::newRow("a single reading") << single << qint64(0) << qint64(5000) << 800;
    QTest::newRow("a single reading before the range")
        << single << qint64(2000) << qint64(3000) << 10;
    // The width is 1 ms, so nine of the ten columns can't hold a reading.
    QTest::newRow("a single reading, zero-wide range")
        << single << qint64(1000) << qint64(1000) << 10;

    Plain sameTime{{7, 7, 7, 7, 7, 7}, {3, 9, G, 1, 9, 3}};
    // All six fall in one column, where only the stored order separates them: 3, 9, gap, 1, 9
    // remain. Sorting by time alone could mix the sides of the gap.
    QTest::newRow("equal times") << sameTime << qint64(0) << qint64(100) << 50;
    // Readings at exactly the end of the range belong to the last column and are not neighbours.
    QTest::newRow("equal times at the range's end") << sameTime << qint64(0) << qint64(7) << 3;

    Plain extremes{{Min, Min + 1, -1, 0, 1, Max - 1, Max}, {1, 2, G, 4, 5, 6, 7}};
    QTest::newRow("whole int64 span") << extremes << Min << Max << 1000;
    QTest::newRow("whole int64 span, one column") << extremes << Min << Max << 1;
    // Column 0 ends at -1 and column 1 begins at 0, as (0 - Min) * 2 / 2^64 is exactly 1.
    QTest::newRow("whole int64 span, two columns") << extremes << Min << Max << 2;

    Plain allGap{{0, 10, 20, 30}, {G, G, G, G}};
    // 0 and 10 share the first column, 20 and 30 the second, so one gap remains in each.
    QTest::newRow("all gap") << allGap << qint64(0) << qint64(30) << 2;

    Plain few{{100, 200, 300, 400, 500}, {1, 2, G, 4, 5}};
    QTest::newRow("more columns than readings") << few << qint64(0) << qint64(1000) << 4000;
    QTest::newRow("more columns than milliseconds") << few << qint64(100) << qint64(500) << 100000;
    QTest::newRow("no column count") << few << qint64(0) << qint64(1000) << 0;
    QTest::newRow("backwards range") << few << qint64(400) << qint64(200) << 10;
    QTest::newRow("empty series") << Plain() << qint64(0) << qint64(1000) << 10;
}

void TestTrendSeries::decimationMatchesReference()
{
    QFETCH(Plain, series);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, columns);
    const readings::TrendPoints got = seriesOf(series).decimate(0, from, to, columns);
    const readings::TrendPoints want = reference(series, from, to, columns);
    QVERIFY2(samePoints(got, want),
             qPrintable(QStringLiteral("got  %1\nwant %2").arg(describe(got), describe(want))));
}

void TestTrendSeries::decimationMatchesReferenceOnRandomSeries()
{
    // The fixed seed repeats the same rounds on each run, so a round named in a failure can be run
    // again.
    QRandomGenerator random(5061);
    for (int round = 0; round < 300; ++round) {
        Plain plain;
        const int n = int(random.bounded(2000));
        const int gapPercent = int(random.bounded(4)) * 15; // 0, 15, 30, 45
        qint64 t = qint64(random.bounded(1000)) - 500;
        for (int k = 0; k < n; ++k) {
            // About half of the steps are 0 to 2 ms and the others 0 to 49, which mixes dense
            // stretches with sparse ones.
            t += qint64(random.bounded(random.bounded(2) ? 3 : 50)); // runs of equal times
            plain.times.push_back(t);
            plain.values.push_back(
                int(random.bounded(100)) < gapPercent ? G : float(random.bounded(1000)) / 10.0f);
        }
        const qint64 from = qint64(random.bounded(30000)) - 1000;
        // The span can come out up to 10 ms negative, so some rounds ask for a backwards range and
        // expect nothing.
        const qint64 to = from + qint64(random.bounded(30000)) - 10;
        const int columns = 1 + int(random.bounded(random.bounded(2) ? 20 : 3000));
        const readings::TrendSeries series = seriesOf(plain);
        const readings::TrendPoints got = series.decimate(0, from, to, columns);
        const readings::TrendPoints want = reference(plain, from, to, columns);
        QVERIFY2(samePoints(got, want), qPrintable(QStringLiteral("round %1: from %2 to %3, %4 "
                                                                  "columns\ngot  %5\nwant %6")
                                                       .arg(round)
                                                       .arg(from)
                                                       .arg(to)
                                                       .arg(columns)
                                                       .arg(describe(got), describe(want))));
        // Eight points at most a column and the two neighbours.
        QVERIFY(got.times.size() <= std::size_t(columns) * 8 + 2);
    }
}

void TestTrendSeries::denseColumnsGiveTheirExtremes()
{
    // A day at 50 ms over 1000 columns: two points a column, no more.
    readings::TrendSeries series(2);
    const qint64 start = 1'800'000'000'000;
    // 86,400 seconds at 20 readings each.
    const int n = 1'728'000;
    series.reserve(n);
    for (int k = 0; k < n; ++k)
        series.append(start + qint64(k) * 50, {float(k % 1000), float(k % 777)});
    // The range ends 1 ms early because its end is included. Each column is then 86,400 ms, or
    // 1728 readings, more than two cycles of the 777 values, so each holds both 0 and 776. In the
    // first column 0 comes first, at reading 0, and 776 follows at reading 776.
    const readings::TrendPoints points =
        series.decimate(1, start, start + qint64(n) * 50 - 1, 1000);
    QCOMPARE(points.times.size(), std::size_t(2000));
    QCOMPARE(points.values[0], 0.0f);
    QCOMPARE(points.values[1], 776.0f);
}

void TestTrendSeries::lateReadingsGoInTheirPlace()
{
    readings::TrendSeries series(2);
    series.append(100, {1, 10});
    series.append(300, {3, 30});
    series.append(200, {2, 20});   // the clock went back
    series.append(200, {22, 220}); // same time: after the one before
    series.append(50, {0.5f, 5});
    series.appendGap(300);
    // The gap appended at 300 goes behind the reading already there, by the same rule as the
    // second 200.
    const std::vector<qint64> times = {50, 100, 200, 200, 300, 300};
    const std::vector<float> humidity = {5, 10, 20, 220, 30, G};
    QCOMPARE(series.size(), qsizetype(times.size()));
    for (qsizetype i = 0; i < series.size(); ++i) {
        QCOMPARE(series.timeAt(i), times[std::size_t(i)]);
        const float want = humidity[std::size_t(i)];
        QVERIFY(std::isnan(want) ? std::isnan(series.valueAt(1, i)) : series.valueAt(1, i) == want);
    }
    // Takes 50 and 100, leaving the earlier of the two readings at 200 in front: 2, not 22.
    series.removeFirst(2);
    QCOMPARE(series.size(), qsizetype(4));
    QCOMPARE(series.firstTime(), qint64(200));
    QCOMPARE(series.valueAt(0, 0), 2.0f);
}

void TestTrendSeries::nonFiniteValuesAreGaps()
{
    readings::TrendSeries series(2);
    series.append(0, {1, 1});
    series.append(1, {std::numeric_limits<float>::infinity(), 2});
    series.append(2, {3, -std::numeric_limits<float>::infinity()});
    series.append(3, {4, 4});
    QVERIFY(std::isnan(series.valueAt(0, 1)));
    QVERIFY(std::isnan(series.valueAt(1, 2)));
    // Ten columns over 4 ms give each reading a column of its own, so none is merged away before
    // the gap is looked at.
    const readings::TrendPoints t = series.decimate(0, 0, 3, 10);
    QCOMPARE(t.times, (std::vector<qint64>{0, 1, 2, 3}));
    QVERIFY(std::isnan(t.values[1]));
}

void TestTrendSeries::nearestReading()
{
    readings::TrendSeries series(1);
    QCOMPARE(series.nearest(5), qsizetype(-1));
    for (qint64 t : {10, 20, 20, 40})
        series.append(t, {1});
    // The distance from Min to 10 doesn't fit in a qint64, so a plain subtraction would overflow.
    QCOMPARE(series.nearest(Min), qsizetype(0));
    QCOMPARE(series.nearest(14), qsizetype(0));
    QCOMPARE(series.nearest(15), qsizetype(0)); // a tie goes to the earlier
    // Approached from below, the first of the two readings at 20 is found; 30, a tie approached
    // from above, finds the second.
    QCOMPARE(series.nearest(16), qsizetype(1));
    QCOMPARE(series.nearest(30), qsizetype(2));
    QCOMPARE(series.nearest(31), qsizetype(3));
    QCOMPARE(series.nearest(Max), qsizetype(3));
}

void TestTrendSeries::dayAtFiftyMillisecondsFitsTheBudget()
{
    // Grown one reading at a time, as live data comes.
    readings::TrendSeries series(2);
    const int n = 1'728'000;
    for (int k = 0; k < n; ++k)
        series.append(qint64(k) * 50, {20.0f, 50.0f});
    // A qint64 and two floats take 16 bytes, so the limit leaves 4 bytes a reading for spare
    // capacity. reserve() is not called, unlike in the dense test, so growth counts.
    const double perReading = double(series.bytesUsed()) / n;
    QVERIFY2(perReading <= 20.0, qPrintable(QString::number(perReading)));
}

QTEST_GUILESS_MAIN(TestTrendSeries)
#include "tst_trendseries.moc"
