// th5061e-history-bench: what the shell keeps for its closed windows.
//   th5061e-history-bench [--transactions 72000] [--out FILE]
// Feeds that many measurement reads at 50 ms (replies drifting as the
// simulator's do) into the diagnostics log and the trend's live series, as
// the shell does with every window closed, and reports the heap each holds
// (glibc's mallinfo2), in bytes and bytes a transaction.
#include "bench/keyvaluefile.h"
#include "desktop/transactionlogmodel.h"
#include "modbus/crc16.h"
#include "modbus/replyframe.h"
#include "readings/livetrendseries.h"
#include "readings/reading.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <malloc.h>

namespace {

// The time between two requests, used both for the request stamps and for the drift, so a changed
// step alters how far the values move over a run.
constexpr qint64 StepMs = 50;

// In-use bytes of the arenas plus those of blocks malloc mapped separately: a buffer that grows
// large can move to the second count, and without it would seem to vanish.
std::size_t heapInUse()
{
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

// Each call draws from the generator three times, for temperature, humidity and response time. The
// same seed and order of calls therefore give the same replies, and one more draw in between would
// shift all that follow.
readings::Transaction transactionAt(qint64 i, qint64 startMs, QRandomGenerator &noise)
{
    readings::Transaction t;
    t.sequence = quint64(i + 1);
    t.request = QByteArray::fromHex("010300000002C40B");
    t.expected = modbus::expectedReplyFor(t.request);
    const double s = double(i) * StepMs / 1000.0;
    // At i = 0 the sine is 0 and bounded(3) - 1 gives -1, 0 or 1, so 2344 to 2346; over the whole
    // swing it stays within 2340 to 2350.
    const auto temperature =
        quint16(2345 + std::lround(4 * std::sin(s / 600.0)) + int(noise.bounded(3)) - 1);
    const auto humidity =
        quint16(6000 + std::lround(6 * std::sin(s / 900.0)) + int(noise.bounded(3)) - 1);
    QByteArray reply = QByteArray::fromHex("010304");
    // High byte first, as Modbus sends registers: 2345 is 0x0929 and goes in as 09 29.
    reply.append(char(temperature >> 8)).append(char(temperature & 0xff));
    reply.append(char(humidity >> 8)).append(char(humidity & 0xff));
    t.reply = modbus::withCrc(reply);
    t.requestTime = QDateTime::fromMSecsSinceEpoch(startMs + i * StepMs);
    t.status = readings::TransactionStatus::Ok;
    t.responseMs = double(9800 + noise.bounded(900)) / 1000.0;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 count = 72000;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--transactions") == 0) {
            count = std::atoll(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        } else {
            std::fprintf(stderr, "th5061e-history-bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Text that atoll cannot read as a number gives 0 and ends here too; count is a divisor
    // further down.
    if (count < 1) {
        std::fprintf(stderr, "th5061e-history-bench: --transactions must be at least 1\n");
        return 2;
    }

    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const readings::DecodeValues decode = readings::decodeValuesFor(readings::DecodeSettings());
    QRandomGenerator noise(5061);

    const std::size_t before = heapInUse();
    auto log = std::make_unique<TransactionLogModel>();
    // Taken before the trend exists, so log_empty_bytes covers the log alone. The empty trend's
    // own bytes show only in heap_bytes.
    const std::size_t logEmpty = heapInUse();
    auto trend = std::make_unique<readings::LiveTrendSeries>();
    std::size_t logBytes = 0;
    std::size_t trendBytes = 0;
    for (qint64 i = 0; i < count; ++i) {
        const readings::Transaction t = transactionAt(i, startMs, noise);
        const std::size_t at = heapInUse();
        log->append(t);
        const std::size_t afterLog = heapInUse();
        // An append that frees more than it takes makes this difference wrap, but the unsigned sum
        // wraps back: 1000 down to 900 takes 100 off the total.
        logBytes += afterLog - at;
        if (const auto reading = readings::readingFor(t, decode)) {
            const std::size_t r0 = heapInUse();
            trend->take(*reading);
            trendBytes += heapInUse() - r0;
        }
    }
    // Read while the log and the trend are both alive, and before the result map takes heap of its
    // own.
    const std::size_t total = heapInUse() - before;
    std::map<std::string, std::string> values;
    const auto put = [&values](const char *key, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", value);
        values[key] = text;
        std::printf("%s=%s\n", key, text);
    };
    put("transactions", double(count));
    put("log_empty_bytes", double(logEmpty - before));
    put("log_bytes", double(logBytes));
    put("log_bytes_per_transaction", double(logBytes) / double(count));
    put("trend_bytes", double(trendBytes));
    put("trend_bytes_per_reading", double(trendBytes) / double(count));
    put("heap_bytes", double(total));
    // The figures are already on stdout here, so a failed write costs the file and the exit code
    // only.
    if (!out.empty() && !keyvaluefile::write(out, values)) {
        std::fprintf(stderr, "th5061e-history-bench: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
