#pragma once

#include "readings/reading.h"
#include "readings/transaction.h"

#include <QDateTime>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace readings {

// Counts per status and response times over a whole run, in bounded memory.
// Response times are those of ok transactions only: a failed one's time says
// when some bytes came, not how fast the instrument answers. They go into a fixed histogram (10 us
// steps up to 100 ms, 100 us steps up to 1 s, 10 ms steps up to 60 s, then one bucket for the
// rest), so median and p95 are within one bucket of the truth while min and max are exact.
// Quantiles are by nearest rank: the median of an even count is the lower of the two middle values.
class LinkStatistics
{
public:
    static constexpr int StatusCount = 9;

    LinkStatistics();

    void add(const Transaction &transaction);
    // The same from a record's row, for a consumer that counts what it wrote.
    void add(const Reading &reading);
    // A reply that came after its transaction had closed as no_reply: counted
    // apart; the transaction stays no_reply in the counts and gives no time.
    void addLateReply() { ++m_lateReplies; }
    void reset();

    quint64 total() const { return m_total; }
    quint64 count(TransactionStatus status) const;
    // Transactions that did not end ok.
    quint64 failed() const { return m_total - count(TransactionStatus::Ok); }
    // Failed transactions as a percentage of all; empty when none yet.
    std::optional<double> lossPercent() const;
    // Exception codes are counted apart, per code.
    quint64 exceptionCount(quint8 code) const { return m_exceptions[code]; }

    quint64 lateReplies() const { return m_lateReplies; }

    // Ok transactions with a response time.
    quint64 timed() const { return m_timed; }
    // Over the ok transactions; empty when none.
    std::optional<double> minResponseMs() const;
    std::optional<double> medianResponseMs() const;
    std::optional<double> p95ResponseMs() const;
    std::optional<double> maxResponseMs() const;
    // Wall-clock time of the last ok transaction; invalid when none.
    QDateTime lastOk() const;

private:
    // time: milliseconds since the epoch, empty when not known.
    void add(TransactionStatus status, quint8 exceptionCode,
             const std::optional<double> &responseMs, std::optional<qint64> timeMs);
    std::optional<double> quantile(int perMille) const;

    std::array<quint64, StatusCount> m_counts{};
    std::array<quint64, 256> m_exceptions{};
    struct FreeHistogram
    {
        void operator()(quint64 *buckets) const { std::free(buckets); }
    };
    // Sized once; add() never grows it. Zeroed by calloc, so the pages of
    // buckets no time ever fell into (most of its 195 KiB) stay untouched
    // and take no memory.
    std::unique_ptr<quint64[], FreeHistogram> m_histogram;
    quint64 m_total = 0;
    quint64 m_timed = 0;
    quint64 m_lateReplies = 0;
    double m_min = 0;
    double m_max = 0;
    std::optional<qint64> m_lastOkMs;
};

} // namespace readings
