/*
 * Folds readings into one entry per address: latest values, transaction counts and response times.
 * The constructor fixes which addresses exist, and take() updates the matching one. Age is not
 * stored but worked out when a caller passes in the present time.
 */
#include "logger/metricsstate.h"

#include <algorithm>

MetricsState::MetricsState(std::vector<quint8> addresses, qint64 periodUs) : m_periodUs(periodUs)
{
    for (const quint8 address : addresses) {
        Address state;
        state.address = address;
        // Zeros from the start, so a rate over the first failures has a base.
        // An exception's word has its code: those appear as they come.
        for (const readings::TransactionStatus status : readings::AllTransactionStatuses) {
            if (status != readings::TransactionStatus::Exception)
                state.transactions[readings::statusWord(status)] = 0;
        }
        m_addresses.push_back(std::move(state));
    }
}

void MetricsState::take(const readings::Reading &reading)
{
    const auto found =
        std::find_if(m_addresses.begin(), m_addresses.end(),
                     [&](const Address &state) { return state.address == reading.address; });
    if (found == m_addresses.end())
        return;
    Address &state = *found;
    // A quantity this reading lacks keeps its old sample and time, so it ages out instead of
    // vanishing at one failure.
    for (const readings::QuantityRow &row : readings::Quantities) {
        // The number of the two-decimal text the record and MQTT give.
        if (const std::optional<double> number = readings::recordedValue(reading, row.id))
            state.values[std::size_t(row.id)] = Sample{*number, reading.monotonicUs};
    }
    state.lastUs = reading.monotonicUs;
    state.answered = reading.status != readings::TransactionStatus::NoReply &&
                     reading.status != readings::TransactionStatus::PortClosed;
    ++state.transactions[readings::statusWord(reading.status, reading.exceptionCode)];
    if (reading.status == readings::TransactionStatus::Ok) {
        state.lastOk = reading.time;
        if (reading.responseMs) {
            const double seconds = *reading.responseMs / 1000.0;
            // The bounds ascend, so the first that fits is the only one counted: 12 ms passes
            // 0.005 and 0.01 and lands in 0.015. A reply of 3 s fits none and shows only in the
            // total and the sum.
            for (std::size_t i = 0; i < BucketsS.size(); ++i) {
                if (seconds <= BucketsS[i]) {
                    ++state.bucketCounts[i];
                    break;
                }
            }
            ++state.responses;
            state.responseSumS += seconds;
        }
    }
}

bool MetricsState::isUp(const Address &address, qint64 nowUs) const
{
    // An address with no reading yet is down. With a 10 s period, an answered one stays up through
    // 20 s after its request.
    return address.answered && address.lastUs && isFresh(*address.lastUs, nowUs);
}
