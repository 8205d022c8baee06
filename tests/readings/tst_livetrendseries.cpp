/*
 * Tests LiveTrendSeries, which collects readings in a packed form until series() is asked for and
 * then goes on with a plain TrendSeries. Small scripted runs check gaps, breaks, undated readings
 * and the version count, and another checks the trimming at the bound. The largest test feeds the
 * same readings to a packed and a never-packed series and demands identical results. Since
 * series() itself ends the packed state, the order of calls matters in these tests.
 */
#include "readings/livetrendseries.h"

#include "readings/quantities.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace readings;

// The live readings a trend collects while no window shows them.
class TestLiveTrendSeries : public QObject
{
    Q_OBJECT
private slots:
    void readingsInOrder_data();
    void readingsInOrder();
    void boundDropsTheOldestTenth();
    void packedGivesBackWhatWasTaken_data();
    void packedGivesBackWhatWasTaken();
    void listenerHearsEachReading();
};

namespace {

constexpr qint64 T0 = 1'767'225'600'000; // 2026-01-01 00:00:00 UTC

// A reading at T0 + ms: ok with 23.45 °C / 60 %RH and a dew point, or failed.
readings::Reading reading(qint64 ms, bool ok)
{
    readings::Reading r;
    r.time = QDateTime::fromMSecsSinceEpoch(T0 + ms, Qt::UTC);
    r.status = ok ? readings::TransactionStatus::Ok : readings::TransactionStatus::NoReply;
    // A failed reading keeps its values unset, which the series shows as a gap in each curve.
    if (ok) {
        r.values[std::size_t(readings::Quantity::Temperature)] = 23.45;
        r.values[std::size_t(readings::Quantity::Humidity)] = 60.0;
        r.values[std::size_t(readings::Quantity::DewPoint)] = 15.24;
    }
    return r;
}

// The series as "ms:temperature/humidity/dew point" texts, "-" for a gap.
QStringList textOf(const readings::TrendSeries &s)
{
    QStringList out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        QStringList values;
        // Only the first three curves are put in the text, so a difference in absolute humidity
        // would not show here.
        for (int c = 0; c < 3; ++c) {
            const float v = s.valueAt(c, i);
            values << (std::isnan(v) ? QStringLiteral("-") : QString::number(v, 'f', 2));
        }
        out << QStringLiteral("%1:%2").arg(s.timeAt(i) - T0).arg(values.join('/'));
    }
    return out;
}

} // namespace

void TestLiveTrendSeries::readingsInOrder_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<quint64>("version");
    QTest::newRow("ok readings") << QStringList{"0 ok", "50 ok"}
                                 << QStringList{"0:23.45/60.00/15.24", "50:23.45/60.00/15.24"}
                                 << quint64(2);
    QTest::newRow("a failed one is a gap in every curve")
        << QStringList{"0 ok", "50 failed", "100 ok"}
        << QStringList{"0:23.45/60.00/15.24", "50:-/-/-", "100:23.45/60.00/15.24"} << quint64(3);
    // The version counts readings taken, not points: the gap adds a third point, but the version
    // is 2.
    QTest::newRow("after a break a gap at the next reading's time")
        << QStringList{"0 ok", "break", "900 ok"}
        << QStringList{"0:23.45/60.00/15.24", "900:-/-/-", "900:23.45/60.00/15.24"} << quint64(2);
    QTest::newRow("a break before the first reading leaves no gap")
        << QStringList{"break", "0 ok"} << QStringList{"0:23.45/60.00/15.24"} << quint64(1);
    QTest::newRow("a reading without a time is left out")
        << QStringList{"0 ok", "undated", "50 ok"}
        << QStringList{"0:23.45/60.00/15.24", "50:23.45/60.00/15.24"} << quint64(2);
}

void TestLiveTrendSeries::readingsInOrder()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, series);
    QFETCH(quint64, version);
    LiveTrendSeries live;
    for (const QString &step : steps) {
        if (step == QLatin1String("break")) {
            live.markBreak();
        } else if (step == QLatin1String("undated")) {
            // A default Reading has no valid time, so add() must turn it down.
            QVERIFY(!live.add(readings::Reading{}).added);
        } else {
            const QStringList parts = step.split(' ');
            const qint64 ms = parts[0].toLongLong();
            const LiveTrendSeries::Added added =
                live.add(reading(ms, parts[1] == QLatin1String("ok")));
            QVERIFY(added.added);
            // After a break too, the time reported is that of the reading just added.
            QCOMPARE(added.timeMs, T0 + ms);
            QVERIFY(!added.trimmed);
        }
    }
    QCOMPARE(textOf(live.series()), series);
    QCOMPARE(live.version(), version);
}

void TestLiveTrendSeries::boundDropsTheOldestTenth()
{
    LiveTrendSeries live(100);
    // Exactly as many readings as the bound allows do not trim yet; the next one does.
    for (int k = 0; k < 100; ++k)
        QVERIFY(!live.add(reading(k, true)).trimmed);
    const LiveTrendSeries::Added added = live.add(reading(100, true));
    QVERIFY(added.trimmed);
    // The 101st reading drops the oldest ten, those at 0 to 9 ms: 101 - 10 = 91, and the first one
    // left is at 10 ms.
    QCOMPARE(live.series().size(), qsizetype(91));
    QCOMPARE(live.series().firstTime(), T0 + 10);
    QCOMPARE(live.series().lastTime(), T0 + 100);
}

void TestLiveTrendSeries::packedGivesBackWhatWasTaken_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<qsizetype>("bound");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("clockBackAt");
    // Three blocks and a part.
    QTest::newRow("drifting hundredths") << 13000 << qsizetype(1'000'000) << 0.0 << -1;
    // Dropped past the bound, a whole block and into the next, while packed.
    QTest::newRow("the oldest dropped") << 13000 << qsizetype(5000) << 0.0 << -1;
    // Values that hundredths do not give back exactly, nor their derived ones.
    QTest::newRow("offsets of thousandths") << 9000 << qsizetype(1'000'000) << 0.123 << -1;
    // The sums are still whole hundredths in decimal, but adding 0.5 to raw / 100.0 may round
    // differently in the last bit from dividing the whole sum by 100.
    QTest::newRow("offset of a half") << 9000 << qsizetype(1'000'000) << 0.5 << -1;
    // Earlier than the last: the TrendSeries puts it in its place.
    QTest::newRow("clock set back in the second block")
        << 9000 << qsizetype(1'000'000) << 0.0 << 5000;
    QTest::newRow("clock set back after drops") << 9000 << qsizetype(3000) << 0.0 << 7000;
}

// Readings as the shell takes them with every window closed, against the
// same taken by a series asked for from the start (never packed): the same
// times and the same floats, bit for bit.
void TestLiveTrendSeries::packedGivesBackWhatWasTaken()
{
    // This int hides the namespace of the same name, except before "::", where variables are
    // ignored. That is why readings::Reading still compiles below.
    QFETCH(int, readings);
    QFETCH(qsizetype, bound);
    QFETCH(double, offset);
    QFETCH(int, clockBackAt);
    LiveTrendSeries packed(bound);
    LiveTrendSeries plain(bound);
    // Asking for the series while it is empty is what keeps plain unpacked from the first reading
    // on.
    QCOMPARE(plain.series().size(), qsizetype(0));
    QVERIFY(!plain.isPacked());
    int trims = 0;
    for (int k = 0; k < readings; ++k) {
        // Both get the break before the same reading, the first at k = 500, so the gap points must
        // match as well.
        if (k % 997 == 500) {
            packed.markBreak();
            plain.markBreak();
        }
        readings::Reading r;
        // The steps are uneven, 51, 50 and 49 ms in turn, yet always forward. The one set-back
        // reading lies a minute before T0, earlier than all others; with clockBackAt at -1 no k
        // matches.
        const qint64 ms = k == clockBackAt ? -60'000 : qint64(k) * 50 + (k % 3 == 0 ? 0 : 1);
        r.time = QDateTime::fromMSecsSinceEpoch(T0 + ms, Qt::UTC);
        // Every 41st reading fails but still gets values below, so both series must treat that
        // combination alike.
        r.status = k % 41 == 7 ? TransactionStatus::NoReply : TransactionStatus::Ok;
        // Hundredths as the instrument's registers give them, some below zero.
        const int raw = (k * 7919) % 6000 - 1000;
        // Every fifth temperature leaves the offset out, so plain hundredths and offset values
        // alternate within one run.
        const double t = k % 5 == 0 ? raw / 100.0 : offset + raw / 100.0;
        const double rh = offset + ((k * 31) % 10001) / 100.0;
        r.values[std::size_t(Quantity::Temperature)] = t;
        if (k % 13 != 3) // no humidity register: nor derived values
            r.values[std::size_t(Quantity::Humidity)] = rh;
        // Comes after the line that leaves humidity out and overrides it: k = 55 meets both
        // conditions and ends up with 1e300.
        if (k % 17 == 4)
            r.values[std::size_t(Quantity::Humidity)] = 1e300; // past a float
        const std::optional<double> humidity = r.values[std::size_t(Quantity::Humidity)];
        if (humidity) {
            r.values[std::size_t(Quantity::DewPoint)] = dewPointC(t, *humidity);
            r.values[std::size_t(Quantity::AbsoluteHumidity)] = absoluteHumidityGm3(t, *humidity);
        }
        const LiveTrendSeries::Added a = packed.add(r);
        const LiveTrendSeries::Added b = plain.add(r);
        QCOMPARE(a.added, b.added);
        QCOMPARE(a.timeMs, b.timeMs);
        QCOMPARE(a.trimmed, b.trimmed);
        trims += a.trimmed ? 1 : 0;
        // size() is compared on each round because, unlike series(), it leaves the packed form in
        // place.
        QCOMPARE(packed.size(), plain.size());
    }
    // Must come before series() is called on packed. Only a reading earlier than the last one ends
    // the packing during the run.
    QCOMPARE(packed.isPacked(), clockBackAt < 0);
    // Trimming must have happened in just those rows whose bound is below the number of readings.
    QCOMPARE(trims > 0, bound < readings);
    QCOMPARE(packed.version(), plain.version());
    const TrendSeries &got = packed.series();
    const TrendSeries &want = plain.series();
    QVERIFY(!packed.isPacked());
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        QCOMPARE(got.timeAt(i), want.timeAt(i));
        for (int c = 0; c < QuantityCount; ++c) {
            const float x = got.valueAt(c, i);
            const float y = want.valueAt(c, i);
            // Compares bits because gaps are NaN, which never equals itself, and because == would
            // let -0.0 pass for 0.0.
            if (std::memcmp(&x, &y, sizeof x) != 0)
                QFAIL(qPrintable(QStringLiteral("reading %1, curve %2: %3 against %4")
                                     .arg(i)
                                     .arg(c)
                                     .arg(double(x), 0, 'g', 9)
                                     .arg(double(y), 0, 'g', 9)));
        }
    }
    // Readings after it go on to the series itself.
    readings::Reading last;
    // Later than every reading of the loop, whose last one is at most (readings - 1) * 50 + 1 ms
    // after T0, so it must land at the end.
    last.time = QDateTime::fromMSecsSinceEpoch(T0 + qint64(readings) * 50, Qt::UTC);
    last.status = TransactionStatus::Ok;
    last.values[std::size_t(Quantity::Temperature)] = 21.5;
    packed.add(last);
    QCOMPARE(packed.series().valueAt(0, packed.series().size() - 1), 21.5f);
}

void TestLiveTrendSeries::listenerHearsEachReading()
{
    LiveTrendSeries live;
    QList<qint64> heard;
    // Writes -1 for a reading that was turned down, which shows that the listener is called for
    // those as well.
    live.setListener([&heard](const LiveTrendSeries::Added &added) {
        heard << (added.added ? added.timeMs - T0 : -1);
    });
    live.take(reading(0, true));
    live.take(readings::Reading{});
    live.take(reading(50, false));
    // The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(heard, (QList<qint64>{0, -1, 50}));
    QCOMPARE(live.series().size(), qsizetype(2));
    // With the listener cleared, take() must still work and the list must stay at three entries.
    live.setListener(nullptr);
    live.take(reading(100, true));
    QCOMPARE(heard.size(), 3);
}

QTEST_MAIN(TestLiveTrendSeries)
#include "tst_livetrendseries.moc"
