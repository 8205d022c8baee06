#pragma once

#include "readings/transaction.h"

#include <QDateTime>

#include <array>
#include <optional>
#include <vector>

// Counts per status and response times over a whole run, in bounded memory:
// response times go into a fixed histogram (10 us steps up to 100 ms, then
// coarser, up to 60 s), so median and p95 are within one bucket of the truth
// while min and max are exact.
class LinkStatistics
{
public:
    static constexpr int StatusCount = 9;

    LinkStatistics();

    void add(const Transaction &transaction);
    void reset();

    quint64 total() const { return m_total; }
    quint64 count(TransactionStatus status) const;
    // Transactions that did not end ok.
    quint64 failed() const { return m_total - count(TransactionStatus::Ok); }
    // Exception codes are counted apart, per code.
    quint64 exceptionCount(quint8 code) const { return m_exceptions[code]; }

    // Over the transactions that had a response time; empty when none.
    std::optional<double> minResponseMs() const;
    std::optional<double> medianResponseMs() const;
    std::optional<double> p95ResponseMs() const;
    std::optional<double> maxResponseMs() const;
    // Wall-clock time of the last ok transaction; invalid when none.
    QDateTime lastOk() const { return m_lastOk; }

private:
    std::optional<double> quantile(double q) const;

    std::array<quint64, StatusCount> m_counts{};
    std::array<quint64, 256> m_exceptions{};
    std::vector<quint64> m_histogram;
    quint64 m_total = 0;
    quint64 m_timed = 0;
    double m_min = 0;
    double m_max = 0;
    QDateTime m_lastOk;
};
