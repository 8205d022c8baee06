/*
 * Compares the columns a TrendColumns object holds with points written out by hand and with
 * columnsOf(), which works from the series alone. Both sides pass through shown(), so a gap equals
 * a gap and a failing row prints readable points. The held columns follow a fixed order of calls:
 * update() fills them for a view, seriesChanged() reports an edit to the series, and the next
 * update() brings them up to date. The grid tests stand apart and check only how a range is cut
 * into steps.
 */
#include "readings/trendcolumns.h"

#include <QtTest>

#include <cmath>

namespace {

// Points as "time:value", "-" for a gap.
QStringList shown(const readings::TrendPoints &p)
{
    // Strings are compared because NaN is unequal to itself: two matching gaps would fail as
    // floats.
    QStringList out;
    for (std::size_t i = 0; i < p.times.size(); ++i)
        out << QStringLiteral("%1:%2")
                   .arg(p.times[i])
                   .arg(std::isnan(p.values[i]) ? QStringLiteral("-")
                                                : QString::number(double(p.values[i])));
    return out;
}

// Readings at 0, 10, 20 ... 90 ms with the values 0, 5, 1, 6, 2, 7, 3, 8, 4, 9
// in curve 0 and their negatives in curve 1.
readings::TrendSeries known()
{
    readings::TrendSeries s(2);
    const float values[] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};
    for (int i = 0; i < 10; ++i)
        s.append(i * 10, {values[i], -values[i]});
    return s;
}

} // namespace

class TestTrendColumns : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its rows by the _data suffix, so the two names have to change
    // together.
    void grid_data();
    void grid();
    void columns_data();
    void columns();
    void heldColumnsAsDecimatedAfresh_data();
    void heldColumnsAsDecimatedAfresh();
    void hiddenCurveHoldsNone();
};

void TestTrendColumns::grid_data()
{
    QTest::addColumn<qint64>("lower");
    QTest::addColumn<qint64>("upper");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("coarse");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<qint64>("count");

    QTest::newRow("one ms a column")
        << qint64(0) << qint64(99) << 100 << false << qint64(0) << qint64(1) << qint64(100);
    // 100 ms over 10 columns is a step of 10. Starting at 10 instead of 15, it takes an eleventh
    // column, 110 to 119, to reach 114, so count may exceed width.
    QTest::newRow("from on a multiple of the step")
        << qint64(15) << qint64(114) << 10 << false << qint64(10) << qint64(10) << qint64(11);
    // -25 goes down to -30; division that truncates towards zero would give -20 and lose the first
    // readings.
    QTest::newRow("before the epoch")
        << qint64(-25) << qint64(-6) << 2 << false << qint64(-30) << qint64(10) << qint64(3);
    QTest::newRow("upper below lower: one ms")
        << qint64(7) << qint64(3) << 10 << false << qint64(7) << qint64(1) << qint64(1);
    // 1001 ms over 4 columns: 251 ms, seven significant bits make it 252.
    QTest::newRow("coarse rounds the step up")
        << qint64(0) << qint64(1000) << 4 << true << qint64(0) << qint64(252) << qint64(4);
    // 127 ms already fits in seven bits, so nothing is rounded.
    QTest::newRow("coarse leaves a short step")
        << qint64(0) << qint64(126) << 1 << true << qint64(0) << qint64(127) << qint64(1);
}

void TestTrendColumns::grid()
{
    QFETCH(qint64, lower);
    QFETCH(qint64, upper);
    QFETCH(int, width);
    QFETCH(bool, coarse);
    const readings::TrendColumns::Grid g =
        readings::TrendColumns::grid(lower, upper, width, coarse);
    QTEST(g.from, "from");
    QTEST(g.step, "step");
    QTEST(g.count, "count");
    // The last column has to reach the larger bound, which is lower itself in the reversed row.
    QVERIFY(g.to() >= std::max(lower, upper));
}

void TestTrendColumns::columns_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QStringList>("points");

    QTest::newRow("each reading its column") << qint64(0) << qint64(99) << qint64(10)
                                             << QStringList{"0:0",  "10:5", "20:1", "30:6", "40:2",
                                                            "50:7", "60:3", "70:8", "80:4", "90:9"};
    QTest::newRow("two readings a column: low and high in time order")
        << qint64(0) << qint64(99) << qint64(20)
        << QStringList{"0:0",  "10:5", "20:1", "30:6", "40:2",
                       "50:7", "60:3", "70:8", "80:4", "90:9"};
    // The first column holds 0, 5, 1, 6, 2: low 0 at 0 ms, high 6 at 30 ms. The second holds 7, 3,
    // 8, 4, 9: low 3 at 60 ms, high 9 at 90 ms.
    QTest::newRow("five readings a column")
        << qint64(0) << qint64(99) << qint64(50) << QStringList{"0:0", "30:6", "60:3", "90:9"};
    // The readings at 10 and 60 ms stay out, whereas TrendSeries::decimate() adds one neighbour on
    // each side.
    QTest::newRow("inside: nothing from either side")
        << qint64(20) << qint64(59) << qint64(40) << QStringList{"20:1", "50:7"};
}

void TestTrendColumns::columns()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, step);
    const readings::TrendSeries s = known();
    readings::TrendColumns held(2);
    held.update(s, from, to, step, {true, true});
    QTEST(shown(held.points(0)), "points");
    QCOMPARE(shown(held.points(0)), shown(readings::TrendColumns::columnsOf(s, 0, from, to, step)));
    // Negating swaps low and high but leaves their times alone, so curve 1 must show the same
    // times with the signs turned. The series has no gap, so each value parses as a number.
    QStringList negated;
    for (const QString &p : shown(held.points(0))) {
        const QStringList parts = p.split(':');
        negated << parts[0] + ':' + QString::number(-parts[1].toDouble());
    }
    QCOMPARE(shown(held.points(1)), negated);
}

// Whatever was held before, the columns after an update are those decimated
// from scratch: moved views, added readings, readings gone, a gap added.
void TestTrendColumns::heldColumnsAsDecimatedAfresh_data()
{
    QTest::addColumn<qint64>("from2");
    QTest::addColumn<qint64>("to2");
    QTest::addColumn<qint64>("step2");
    QTest::addColumn<int>("change"); // 0 none, 1 append, 2 gap then append, 3 drop oldest

    QTest::newRow("same view") << qint64(0) << qint64(99) << qint64(20) << 0;
    QTest::newRow("view moved on") << qint64(40) << qint64(139) << qint64(20) << 0;
    QTest::newRow("view moved back") << qint64(-40) << qint64(59) << qint64(20) << 0;
    QTest::newRow("other step") << qint64(0) << qint64(99) << qint64(50) << 0;
    QTest::newRow("readings added in view") << qint64(0) << qint64(99) << qint64(20) << 1;
    // The view and the readings change together here: columns from 20 to 99 overlap those held,
    // the one at 80 has a new reading, and the one at 100 is new.
    QTest::newRow("following: added, moved on") << qint64(20) << qint64(119) << qint64(20) << 1;
    QTest::newRow("gap and reading added") << qint64(0) << qint64(119) << qint64(20) << 2;
    QTest::newRow("oldest dropped") << qint64(0) << qint64(99) << qint64(20) << 3;
}

void TestTrendColumns::heldColumnsAsDecimatedAfresh()
{
    QFETCH(qint64, from2);
    QFETCH(qint64, to2);
    QFETCH(qint64, step2);
    QFETCH(int, change);

    readings::TrendSeries s = known();
    readings::TrendColumns held(2);
    held.update(s, 0, 99, 20, {true, true});
    if (change == 1) {
        // 95 falls in the held column 80 to 99 and raises its high from 9 to 20. 105 lies past the
        // first view.
        s.append(95, {20, -20});
        s.append(105, {-3, 3});
        // The time passed is the earliest one added, since the later reading is covered by it.
        held.seriesChanged(s, 95);
    } else if (change == 2) {
        s.appendGap(92);
        s.append(105, {-3, 3});
        held.seriesChanged(s, 92);
    } else if (change == 3) {
        // This takes the readings at 0, 10 and 20 ms. The first column becomes empty and the
        // second keeps only 30 ms, so columns at the front change too.
        s.removeFirst(3);
        held.seriesChanged(s, readings::TrendColumns::AllChanged);
    }
    held.update(s, from2, to2, step2, {true, true});
    for (int c = 0; c < 2; ++c)
        QCOMPARE(shown(held.points(c)),
                 shown(readings::TrendColumns::columnsOf(s, c, from2, to2, step2)));
}

void TestTrendColumns::hiddenCurveHoldsNone()
{
    const readings::TrendSeries s = known();
    readings::TrendColumns held(2);
    held.update(s, 0, 99, 10, {true, true});
    // Only the visibility differs from the update before, so an unchanged range and step must not
    // keep the hidden curve's points.
    held.update(s, 0, 99, 10, {true, false});
    QCOMPARE(held.points(0).times.size(), std::size_t(10));
    QVERIFY(held.points(1).times.empty());
    // Shown again, it is decimated afresh once the cache is reset.
    held.reset();
    held.update(s, 0, 99, 10, {true, true});
    QCOMPARE(held.points(1).times.size(), std::size_t(10));
}

QTEST_GUILESS_MAIN(TestTrendColumns)
#include "tst_trendcolumns.moc"
