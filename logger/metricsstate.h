#pragma once

#include "readings/quantities.h"
#include "readings/reading.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <map>
#include <optional>
#include <vector>

// What the exporter knows of each address, kept from the readings as they
// come: the last value of each quantity (as the record writes it, two
// decimals) with the time of its request, the
// last transaction, the transactions counted by status word, and the ok
// ones' response times as a histogram. Nothing here reads a clock: whether
// a value is fresh is asked with the time the caller gives.
class MetricsState
{
public:
    // Upper bounds in seconds: RTU replies take a few ms on the wire at
    // 19200 baud and tens at 4800; a gateway or a slow adapter adds more.
    static constexpr std::array<double, 11> BucketsS = {0.005, 0.01, 0.015, 0.02, 0.03, 0.05,
                                                        0.1,   0.25, 0.5,   1.0,  2.5};

    struct Sample
    {
        double value = 0;
        qint64 monotonicUs = 0;
    };

    struct Address
    {
        quint8 address = 0;
        std::array<std::optional<Sample>, readings::QuantityCount> values{};
        // The last transaction's request time, and whether it was answered
        // (anything but silence or a lost port).
        std::optional<qint64> lastUs;
        bool answered = false;
        // By the record's status word; the fixed words from the start, an
        // exception's code once one came.
        std::map<QString, quint64> transactions;
        // Ok transactions: how many fell at or below each bound (not
        // cumulative), all of them, and their sum.
        std::array<quint64, BucketsS.size()> bucketCounts{};
        quint64 responses = 0;
        double responseSumS = 0;
        std::optional<QDateTime> lastOk;
    };

    // periodUs is the address's polling period as the run keeps it; a
    // value older than two of them is no longer exported.
    MetricsState(std::vector<quint8> addresses, qint64 periodUs);

    // A reading of an address that is not polled is ignored.
    void take(const readings::Reading &reading);

    bool isFresh(qint64 sinceUs, qint64 nowUs) const { return nowUs - sinceUs <= 2 * m_periodUs; }
    // Answered lately: its last transaction answered and is fresh.
    bool isUp(const Address &address, qint64 nowUs) const;

    const std::vector<Address> &addresses() const { return m_addresses; }
    qint64 periodUs() const { return m_periodUs; }

private:
    std::vector<Address> m_addresses;
    qint64 m_periodUs;
};
