#include "readings/linkstatistics.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <malloc.h>

using readings::TransactionStatus;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TH_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TH_TEST_ASAN 1
#endif
#ifdef TH_TEST_ASAN
// From the sanitizer runtime; GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

readings::Transaction closed(TransactionStatus status,
                             std::optional<double> responseMs = std::nullopt,
                             quint8 exceptionCode = 0)
{
    readings::Transaction t;
    t.status = status;
    t.exceptionCode = exceptionCode;
    t.responseMs = responseMs;
    return t;
}

// The documented resolution around a response time: 10 us steps up to
// 100 ms, 100 us up to 1 s, 10 ms up to 60 s.
double bucketWidthMs(double ms)
{
    if (ms < 100)
        return 0.01;
    if (ms < 1000)
        return 0.1;
    return 10;
}

// Nearest rank: the smallest value with at least q of all at or below it.
double referenceQuantile(const std::vector<double> &sorted, double q)
{
    const auto rank = std::max<std::size_t>(1, std::size_t(std::ceil(q * sorted.size() - 1e-9)));
    return sorted[rank - 1];
}

// Bytes the heap holds for the program now.
std::size_t heapInUse()
{
#ifdef TH_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped apart and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace

class TestLinkStatistics : public QObject
{
    Q_OBJECT

private slots:
    void countsPerStatusAndCode();
    void emptyHasNoTimes();
    void oneTimeIsEveryQuantile();
    void quantilesWithinOneBucket_data();
    void quantilesWithinOneBucket();
    void resetForgetsEverything();
    void memoryStaysFixed();
    void lastOkFromAStampLeftAsANumber();
};

void TestLinkStatistics::countsPerStatusAndCode()
{
    readings::LinkStatistics stats;
    const QDateTime firstOk(QDate(2024, 5, 1), QTime(10, 0, 0));
    const QDateTime lastOk(QDate(2024, 5, 1), QTime(10, 0, 2));
    const QDateTime failure(QDate(2024, 5, 1), QTime(10, 0, 3));

    readings::Transaction ok = closed(TransactionStatus::Ok, 12.5);
    ok.requestTime = firstOk;
    stats.add(ok);
    ok.requestTime = lastOk;
    stats.add(ok);
    readings::Transaction late = closed(TransactionStatus::NoReply);
    late.requestTime = failure;
    stats.add(late);
    stats.add(closed(TransactionStatus::Exception, 3.0, 0x02));
    stats.add(closed(TransactionStatus::Exception, 3.1, 0x02));
    stats.add(closed(TransactionStatus::Exception, 2.9, 0x0B));
    stats.add(closed(TransactionStatus::Invalid, 10.0));
    stats.add(closed(TransactionStatus::BadCrc, 11.0));
    stats.add(closed(TransactionStatus::Short, 100.0));
    stats.add(closed(TransactionStatus::PortClosed));

    QCOMPARE(stats.total(), quint64(10));
    QCOMPARE(stats.count(TransactionStatus::Ok), quint64(2));
    QCOMPARE(stats.count(TransactionStatus::NoReply), quint64(1));
    QCOMPARE(stats.count(TransactionStatus::Exception), quint64(3));
    QCOMPARE(stats.count(TransactionStatus::Invalid), quint64(1));
    QCOMPARE(stats.count(TransactionStatus::BadCrc), quint64(1));
    QCOMPARE(stats.count(TransactionStatus::Short), quint64(1));
    QCOMPARE(stats.count(TransactionStatus::PortClosed), quint64(1));
    QCOMPARE(stats.count(TransactionStatus::WrongAddress), quint64(0));
    QCOMPARE(stats.count(TransactionStatus::WrongFunction), quint64(0));
    QCOMPARE(stats.exceptionCount(0x02), quint64(2));
    QCOMPARE(stats.exceptionCount(0x0B), quint64(1));
    QCOMPARE(stats.exceptionCount(0x01), quint64(0));
    QCOMPARE(stats.failed(), quint64(8));
    QCOMPARE(*stats.lossPercent(), 80.0);
    // Only ok transactions have a time: the failed ones' bytes (2.9 ms of
    // an exception, 100 ms of a short reply) say nothing of the answer.
    QCOMPARE(stats.timed(), quint64(2));
    QCOMPARE(*stats.minResponseMs(), 12.5);
    QCOMPARE(*stats.medianResponseMs(), 12.5);
    QCOMPARE(*stats.p95ResponseMs(), 12.5);
    QCOMPARE(*stats.maxResponseMs(), 12.5);
    QCOMPARE(stats.lastOk(), lastOk);
    // A late reply is counted apart and changes neither counts nor times.
    stats.addLateReply();
    QCOMPARE(stats.lateReplies(), quint64(1));
    QCOMPARE(stats.total(), quint64(10));
    QCOMPARE(stats.count(TransactionStatus::NoReply), quint64(1));
    QCOMPARE(*stats.maxResponseMs(), 12.5);
}

void TestLinkStatistics::emptyHasNoTimes()
{
    readings::LinkStatistics stats;
    QVERIFY(!stats.lossPercent());
    QVERIFY(!stats.minResponseMs());
    QVERIFY(!stats.medianResponseMs());
    QVERIFY(!stats.p95ResponseMs());
    QVERIFY(!stats.maxResponseMs());
    QVERIFY(!stats.lastOk().isValid());

    // Transactions without a reply count, but give no time.
    stats.add(closed(TransactionStatus::NoReply));
    QCOMPARE(stats.total(), quint64(1));
    QCOMPARE(*stats.lossPercent(), 100.0);
    QVERIFY(!stats.medianResponseMs());
    QVERIFY(!stats.maxResponseMs());
}

void TestLinkStatistics::oneTimeIsEveryQuantile()
{
    // The extremes are exact and bound the quantiles, so one time is all four.
    readings::LinkStatistics stats;
    stats.add(closed(TransactionStatus::Ok, 9.4371));
    QCOMPARE(*stats.minResponseMs(), 9.4371);
    QCOMPARE(*stats.medianResponseMs(), 9.4371);
    QCOMPARE(*stats.p95ResponseMs(), 9.4371);
    QCOMPARE(*stats.maxResponseMs(), 9.4371);
}

void TestLinkStatistics::quantilesWithinOneBucket_data()
{
    QTest::addColumn<double>("lowMs");
    QTest::addColumn<double>("highMs");
    QTest::addColumn<double>("skew");

    // Times are low + (high - low) * u^skew for u uniform in [0, 1).
    QTest::newRow("uniform 0 to 20 ms") << 0.0 << 20.0 << 1.0;
    QTest::newRow("a paced 9600 line") << 9.0 << 12.0 << 3.0;
    QTest::newRow("across the first tier boundary") << 50.0 << 400.0 << 1.0;
    QTest::newRow("long tail to 30 s") << 1.0 << 30000.0 << 6.0;
    QTest::newRow("unpaced, near zero") << 0.0 << 0.5 << 2.0;
}

void TestLinkStatistics::quantilesWithinOneBucket()
{
    QFETCH(double, lowMs);
    QFETCH(double, highMs);
    QFETCH(double, skew);

    readings::LinkStatistics stats;
    std::vector<double> samples;
    quint32 state = 0x9E3779B9u;
    for (int i = 0; i < 4999; ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = double(state >> 8) / double(1u << 24);
        const double ms = lowMs + (highMs - lowMs) * std::pow(u, skew);
        // The failed ones' times are left out of every figure.
        const bool ok = i % 7 != 0;
        if (ok)
            samples.push_back(ms);
        stats.add(closed(ok ? TransactionStatus::Ok : TransactionStatus::BadCrc, ms));
    }
    std::sort(samples.begin(), samples.end());

    QCOMPARE(*stats.minResponseMs(), samples.front());
    QCOMPARE(*stats.maxResponseMs(), samples.back());
    for (const double q : {0.5, 0.95}) {
        const double truth = referenceQuantile(samples, q);
        const double got = *(q == 0.5 ? stats.medianResponseMs() : stats.p95ResponseMs());
        QVERIFY2(std::abs(got - truth) <= bucketWidthMs(truth),
                 qPrintable(QStringLiteral("q %1: %2 ms, reference %3 ms")
                                .arg(q)
                                .arg(got, 0, 'f', 6)
                                .arg(truth, 0, 'f', 6)));
    }
}

void TestLinkStatistics::resetForgetsEverything()
{
    readings::LinkStatistics stats;
    readings::Transaction ok = closed(TransactionStatus::Ok, 500.0);
    ok.requestTime = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
    stats.add(ok);
    stats.add(closed(TransactionStatus::Exception, 1.0, 0x02));
    stats.addLateReply();
    stats.reset();

    QCOMPARE(stats.total(), quint64(0));
    QCOMPARE(stats.count(TransactionStatus::Ok), quint64(0));
    QCOMPARE(stats.exceptionCount(0x02), quint64(0));
    QCOMPARE(stats.timed(), quint64(0));
    QCOMPARE(stats.lateReplies(), quint64(0));
    QVERIFY(!stats.medianResponseMs());
    QVERIFY(!stats.lastOk().isValid());

    // Nothing of the run before shows in the next: min, max and quantiles
    // come from the new times only.
    stats.add(closed(TransactionStatus::Ok, 7.0));
    stats.add(closed(TransactionStatus::Ok, 8.0));
    QCOMPARE(*stats.minResponseMs(), 7.0);
    QCOMPARE(*stats.maxResponseMs(), 8.0);
    QVERIFY(std::abs(*stats.medianResponseMs() - 7.0) <= 0.01);
    QVERIFY(std::abs(*stats.p95ResponseMs() - 8.0) <= 0.01);
}

void TestLinkStatistics::memoryStaysFixed()
{
    readings::LinkStatistics stats;
    readings::Transaction t = closed(TransactionStatus::Ok, 1.0);
    // Warm up first: whatever the first calls set up once is not growth.
    stats.add(t);
    (void)stats.medianResponseMs();
    const std::size_t before = heapInUse();

    quint32 state = 12345u;
    for (int i = 0; i < 1000000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Every tier and past its end: 0 to about 70 s, and some negatives.
        t.responseMs = double(state >> 2) / 15000.0 - 1.0;
        t.status = (i & 3) ? TransactionStatus::Ok : TransactionStatus::Short;
        stats.add(t);
    }
    const std::size_t after = heapInUse();

    QCOMPARE(stats.total(), quint64(1000001));
    QVERIFY(*stats.maxResponseMs() > 60000.0);
    QVERIFY(*stats.minResponseMs() < 0.0);
    // A store of a million times would take megabytes.
    QVERIFY2(after <= before + 4096,
             qPrintable(QStringLiteral("heap grew from %1 to %2 bytes").arg(before).arg(after)));
}

void TestLinkStatistics::lastOkFromAStampLeftAsANumber()
{
    // The logger's line leaves the request's time as milliseconds alone.
    const QDateTime at(QDate(2024, 5, 1), QTime(10, 0, 2, 345));
    readings::LinkStatistics stats;
    readings::Transaction ok = closed(TransactionStatus::Ok, 12.5);
    ok.requestMs = at.toMSecsSinceEpoch();
    stats.add(ok);
    QCOMPARE(stats.lastOk(), at);
    // A failure after it leaves it.
    readings::Transaction failed = closed(TransactionStatus::NoReply);
    failed.requestMs = at.toMSecsSinceEpoch() + 1000;
    stats.add(failed);
    QCOMPARE(stats.lastOk(), at);
}

QTEST_GUILESS_MAIN(TestLinkStatistics)
#include "tst_linkstatistics.moc"
