#include "readings/livetrendseries.h"

#include <QtTest>

#include <cmath>

using namespace readings;

// The live readings a trend collects while no window shows them.
class TestLiveTrendSeries : public QObject
{
    Q_OBJECT
private slots:
    void readingsInOrder_data();
    void readingsInOrder();
    void boundDropsTheOldestTenth();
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
            QVERIFY(!live.add(readings::Reading{}).added);
        } else {
            const QStringList parts = step.split(' ');
            const qint64 ms = parts[0].toLongLong();
            const LiveTrendSeries::Added added =
                live.add(reading(ms, parts[1] == QLatin1String("ok")));
            QVERIFY(added.added);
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
    for (int k = 0; k < 100; ++k)
        QVERIFY(!live.add(reading(k, true)).trimmed);
    const LiveTrendSeries::Added added = live.add(reading(100, true));
    QVERIFY(added.trimmed);
    QCOMPARE(live.series().size(), qsizetype(91));
    QCOMPARE(live.series().firstTime(), T0 + 10);
    QCOMPARE(live.series().lastTime(), T0 + 100);
}

void TestLiveTrendSeries::listenerHearsEachReading()
{
    LiveTrendSeries live;
    QList<qint64> heard;
    live.setListener([&heard](const LiveTrendSeries::Added &added) {
        heard << (added.added ? added.timeMs - T0 : -1);
    });
    live.take(reading(0, true));
    live.take(readings::Reading{});
    live.take(reading(50, false));
    QCOMPARE(heard, (QList<qint64>{0, -1, 50}));
    QCOMPARE(live.series().size(), qsizetype(2));
    live.setListener(nullptr);
    live.take(reading(100, true));
    QCOMPARE(heard.size(), 3);
}

QTEST_MAIN(TestLiveTrendSeries)
#include "tst_livetrendseries.moc"
