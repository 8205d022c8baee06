/*
 * Turns the counters of a finished run into the lines printed at its end. Nothing here counts or
 * keeps state: the callers pass the statistics in, and the text goes back without line endings.
 * The run's lines and an address's line share the same helpers, so a figure that has no data reads
 * "-" in both.
 */
#include "logger/logsummary.h"

#include "readings/transaction.h"

#include <optional>

namespace {

// An empty optional becomes "-", so that a time never measured is not shown as 0.00. The two
// decimals are fixed: 4.4 gives "4.40".
QString milliseconds(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 2) : QStringLiteral("-");
}

// The percent sign is joined to the number here, so a missing loss reads "-" and not "- %".
QString lossText(const readings::LinkStatistics &statistics)
{
    const std::optional<double> loss = statistics.lossPercent();
    return loss ? QString::number(*loss, 'f', 2) + QStringLiteral(" %") : QStringLiteral("-");
}

// Counts per status in the record's words, leaving out those that did not occur.
QString statusCounts(const readings::LinkStatistics &statistics)
{
    QStringList parts;
    // Goes through the statuses by number, so they must run from 0 to StatusCount - 1 without
    // gaps. Their order in the enum is their order in the line.
    for (int i = 0; i < readings::LinkStatistics::StatusCount; ++i) {
        const auto status = static_cast<readings::TransactionStatus>(i);
        if (status == readings::TransactionStatus::Exception) {
            // Exceptions are listed by code, one part for each code that occurred. The counter is
            // an int because a quint8 would wrap from 255 to 0 and never end the loop.
            for (int code = 0; code < 256; ++code) {
                const quint64 n = statistics.exceptionCount(quint8(code));
                if (n > 0)
                    parts << readings::statusWord(status, quint8(code)) + QLatin1Char(' ') +
                                 QString::number(n);
            }
            // Skips the count below, which would add the exceptions a second time without their
            // codes.
            continue;
        }
        const quint64 n = statistics.count(status);
        if (n > 0)
            parts << readings::statusWord(status) + QLatin1Char(' ') + QString::number(n);
    }
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

} // namespace

QStringList summaryLines(const readings::LinkStatistics &statistics, const SessionCounts &counts)
{
    // Only exactly one loss takes the singular: 0 gives "0 times", 1 gives "1 time".
    QString lost =
        QStringLiteral("%1 %2")
            .arg(counts.portLosses)
            .arg(counts.portLosses == 1 ? QStringLiteral("time") : QStringLiteral("times"));
    if (counts.ticksWithoutPort > 0)
        lost += QStringLiteral(", %1 ticks without a port").arg(counts.ticksWithoutPort);
    return {
        QStringLiteral("requests: %1").arg(statistics.total()),
        QStringLiteral("status: ") + statusCounts(statistics),
        QStringLiteral("skipped ticks: %1").arg(counts.skippedTicks),
        QStringLiteral("response ms: min %1 / median %2 / p95 %3 / max %4")
            .arg(milliseconds(statistics.minResponseMs()),
                 milliseconds(statistics.medianResponseMs()),
                 milliseconds(statistics.p95ResponseMs()),
                 milliseconds(statistics.maxResponseMs())),
        QStringLiteral("loss: ") + lossText(statistics),
        QStringLiteral("port lost: ") + lost,
        QStringLiteral("unexpected bytes: %1").arg(counts.unexpectedBytes),
        QStringLiteral("late replies: %1").arg(statistics.lateReplies()),
    };
}

QString addressSummaryLine(quint8 address, const readings::LinkStatistics &statistics,
                           const AddressPolling &polling)
{
    const std::optional<double> median = statistics.medianResponseMs();
    // The last two texts go in with one arg call, which replaces %4 and %5 in a single pass, so
    // the percent sign from lossText is not read again as a marker.
    QString line =
        QStringLiteral("address %1: requests %2, ok %3, loss %4, response median %5")
            .arg(address)
            .arg(statistics.total())
            .arg(statistics.count(readings::TransactionStatus::Ok))
            .arg(lossText(statistics),
                 median ? milliseconds(median) + QStringLiteral(" ms") : QStringLiteral("-"));
    // From here on a part is added only when it applies, so an address without trouble keeps the
    // short line.
    if (statistics.lateReplies() > 0)
        line += QStringLiteral(", late %1").arg(statistics.lateReplies());
    if (polling.rejoins > 0)
        line += QStringLiteral(", rejoined %1 %2")
                    .arg(polling.rejoins)
                    .arg(polling.rejoins == 1 ? QStringLiteral("time") : QStringLiteral("times"));
    // The period is in microseconds: 7680000 is shown as 7.68 s.
    if (polling.backedOff)
        line += QStringLiteral(", backed off: asked every %1 s")
                    .arg(QString::number(double(polling.periodUs) / 1e6, 'f', 2));
    return line;
}

// The three counts have the same type, so the compiler does not notice swapped arguments.
QString mqttSummaryLine(quint64 delivered, quint64 dropped, quint64 undelivered)
{
    return QStringLiteral("mqtt: %1 readings delivered, %2 dropped (queue full), %3 undelivered")
        .arg(delivered)
        .arg(dropped)
        .arg(undelivered);
}
