/*
 * Keeps running counts of transactions and their response times, and answers quantiles without
 * storing the single times. Both public add() overloads pass through the private one, which counts
 * the status and, for an ok transaction with a finite time, updates the extremes and one histogram
 * bucket. bucketOf() turns a time into a bucket and quantile() goes back through bucketMiddleMs();
 * both read the Tiers table, so a change there moves them together.
 */
#include "readings/linkstatistics.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace readings {

namespace {

// The histogram's tiers, in microseconds: each covers [from, to) in steps.
struct Tier
{
    double fromUs;
    double toUs;
    double stepUs;
    int firstBucket;
};

constexpr int bucketsOf(double fromUs, double toUs, double stepUs)
{
    return int((toUs - fromUs) / stepUs);
}

// The tiers give 10000, 9000 and 5900 buckets; with the overflow bucket that makes 24901.
constexpr int FineBuckets = bucketsOf(0, 100e3, 10);
constexpr int MediumBuckets = bucketsOf(100e3, 1e6, 100);
constexpr int CoarseBuckets = bucketsOf(1e6, 60e6, 10e3);

// Tiers must rise without gaps, because both lookups take the first one whose upper end lies above
// the value.
constexpr std::array<Tier, 3> Tiers{{
    {0, 100e3, 10, 0},
    {100e3, 1e6, 100, FineBuckets},
    {1e6, 60e6, 10e3, FineBuckets + MediumBuckets},
}};

// Everything from 60 s on.
constexpr int OverflowBucket = FineBuckets + MediumBuckets + CoarseBuckets;
constexpr int BucketCount = OverflowBucket + 1;

int bucketOf(double ms)
{
    const double us = ms * 1000.0;
    // Written as a negation so that NaN lands in the first bucket too, along with zero and
    // negative times.
    if (!(us > 0))
        return 0;
    for (const Tier &tier : Tiers) {
        if (us < tier.toUs) {
            // 250 ms is 250000 us: (250000 - 100000) / 100 = 1500 in the second tier, so bucket
            // 11500. The std::min keeps a time just below toUs in its own tier should the division
            // round up.
            const int inTier = int((us - tier.fromUs) / tier.stepUs);
            return tier.firstBucket +
                   std::min(inTier, bucketsOf(tier.fromUs, tier.toUs, tier.stepUs) - 1);
        }
    }
    return OverflowBucket;
}

// The middle of a bucket, in ms; the overflow bucket has none.
std::optional<double> bucketMiddleMs(int bucket)
{
    for (const Tier &tier : Tiers) {
        const int last = tier.firstBucket + bucketsOf(tier.fromUs, tier.toUs, tier.stepUs);
        if (bucket < last)
            return (tier.fromUs + (bucket - tier.firstBucket + 0.5) * tier.stepUs) / 1000.0;
    }
    return std::nullopt;
}

quint64 *zeroedHistogram()
{
    // Must come from calloc, since FreeHistogram releases it with std::free.
    auto *buckets = static_cast<quint64 *>(std::calloc(BucketCount, sizeof(quint64)));
    if (!buckets)
        throw std::bad_alloc();
    return buckets;
}

int statusIndex(TransactionStatus status)
{
    return static_cast<int>(status);
}

} // namespace

LinkStatistics::LinkStatistics() : m_histogram(zeroedHistogram()) {}

void LinkStatistics::add(const Transaction &transaction)
{
    add(transaction.status, transaction.exceptionCode, transaction.responseMs,
        requestMsOf(transaction));
}

void LinkStatistics::add(const Reading &reading)
{
    add(reading.status, reading.exceptionCode, reading.responseMs,
        reading.time.isValid() ? std::optional<qint64>(reading.time.toMSecsSinceEpoch())
                               : std::nullopt);
}

QDateTime LinkStatistics::lastOk() const
{
    return m_lastOkMs ? QDateTime::fromMSecsSinceEpoch(*m_lastOkMs) : QDateTime();
}

void LinkStatistics::add(TransactionStatus status, quint8 exceptionCode,
                         const std::optional<double> &responseMs, std::optional<qint64> timeMs)
{
    // A status outside the array still adds to m_total, and so counts as failed.
    const int index = statusIndex(status);
    if (index >= 0 && index < StatusCount)
        ++m_counts[std::size_t(index)];
    if (status == TransactionStatus::Exception)
        ++m_exceptions[exceptionCode];
    // This is the ok transaction added last, not the one with the latest time; when its time is
    // unknown, lastOk() becomes invalid.
    if (status == TransactionStatus::Ok)
        m_lastOkMs = timeMs;
    ++m_total;

    if (status != TransactionStatus::Ok || !responseMs || !std::isfinite(*responseMs))
        return;
    const double ms = *responseMs;
    // The first time seeds both extremes; otherwise the initial 0 would remain as the minimum. The
    // test has to come before m_timed is raised.
    if (m_timed == 0) {
        m_min = ms;
        m_max = ms;
    } else {
        m_min = std::min(m_min, ms);
        m_max = std::max(m_max, ms);
    }
    ++m_timed;
    ++m_histogram[std::size_t(bucketOf(ms))];
}

void LinkStatistics::reset()
{
    m_counts.fill(0);
    m_exceptions.fill(0);
    // A fresh block rather than writing zeros over every page.
    m_histogram.reset(zeroedHistogram());
    m_total = 0;
    m_timed = 0;
    m_lateReplies = 0;
    m_min = 0;
    m_max = 0;
    m_lastOkMs.reset();
}

quint64 LinkStatistics::count(TransactionStatus status) const
{
    const int index = statusIndex(status);
    return index >= 0 && index < StatusCount ? m_counts[std::size_t(index)] : 0;
}

std::optional<double> LinkStatistics::lossPercent() const
{
    // Avoids dividing by zero. With 3 failures in 40 the loss is 7.5.
    if (m_total == 0)
        return std::nullopt;
    return 100.0 * double(failed()) / double(m_total);
}

std::optional<double> LinkStatistics::minResponseMs() const
{
    if (m_timed == 0)
        return std::nullopt;
    return m_min;
}

std::optional<double> LinkStatistics::medianResponseMs() const
{
    return quantile(500);
}

std::optional<double> LinkStatistics::p95ResponseMs() const
{
    return quantile(950);
}

std::optional<double> LinkStatistics::maxResponseMs() const
{
    if (m_timed == 0)
        return std::nullopt;
    return m_max;
}

std::optional<double> LinkStatistics::quantile(int perMille) const
{
    if (m_timed == 0)
        return std::nullopt;
    // Nearest rank, in integers so that 95 % of 20 is 19 and not 19.000001.
    const quint64 rank = std::max<quint64>(1, (quint64(perMille) * m_timed + 999) / 1000);
    // With five times the median's rank is (500 * 5 + 999) / 1000 = 3, so the walk stops at the
    // bucket holding the third smallest.
    quint64 seen = 0;
    for (std::size_t bucket = 0; bucket < std::size_t(BucketCount); ++bucket) {
        seen += m_histogram[bucket];
        if (seen >= rank) {
            // A single time of 12.341 ms falls in bucket 1234, whose middle is 12.345; the clamp
            // brings the answer back to 12.341.
            const std::optional<double> middle = bucketMiddleMs(int(bucket));
            // The extremes are exact, so the answer never lies outside them.
            return middle ? std::clamp(*middle, m_min, m_max) : m_max;
        }
    }
    return m_max;
}

} // namespace readings
