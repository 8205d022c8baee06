// th5061e-modbus-peer: the same read as the tool's single read, done by
// libmodbus, so both can be timed against one simulator on one line.
//   th5061e-modbus-peer --path DEVICE --reads N [--warmup W] [--gap-ms G] --out PREFIX
// Reads back to back, or G ms after each reply returned, as the tool's
// window is paced. Writes PREFIX.ns (one round trip per line, nanoseconds)
// and PREFIX.txt.
#include "bench/benchoptions.h"
#include "bench/keyvaluefile.h"
#include "bench/monotonicclock.h"
#include "bench/samplestats.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "th5061e-modbus-peer: %s\n", message.c_str());
    return 1;
}

// Several failures in a row mean the line is gone, not slow.
constexpr int MaxFailuresInRow = 5;

} // namespace

int main(int argc, char *argv[])
{
    BenchOptions options;
    std::string error;
    long long reads = 0, warmup = 0, gapMs = 0;
    if (!options.parse(argc, argv, 1, &error) ||
        !options.integer("reads", 1000, 1, 1000000, &reads, &error) ||
        !options.integer("warmup", 50, 0, 100000, &warmup, &error) ||
        !options.integer("gap-ms", 0, 0, 60000, &gapMs, &error))
        return fail(error);
    const timespec gap{static_cast<time_t>(gapMs / 1000),
                       static_cast<long>(gapMs % 1000) * 1000000};
    const std::string path = options.text("path");
    const std::string prefix = options.text("out");
    if (path.empty() || prefix.empty())
        return fail("--path and --out are required");

    modbus_t *ctx = modbus_new_rtu(path.c_str(), 19200, 'N', 8, 1);
    if (!ctx)
        return fail(std::string("modbus_new_rtu: ") + modbus_strerror(errno));
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) != 0) {
        const std::string reason = modbus_strerror(errno);
        modbus_free(ctx);
        return fail("cannot open " + path + ": " + reason);
    }

    std::vector<std::int64_t> samples;
    samples.reserve(static_cast<std::size_t>(reads));
    long long failures = 0;
    int inRow = 0;
    long long checksum = 0;
    for (long long i = 0; i < warmup + reads; ++i) {
        uint16_t regs[2] = {0, 0};
        const std::int64_t start = monotonicNs();
        const int rc = modbus_read_registers(ctx, 0, 2, regs);
        const std::int64_t end = monotonicNs();
        if (rc != 2) {
            ++failures;
            if (++inRow >= MaxFailuresInRow) {
                modbus_close(ctx);
                modbus_free(ctx);
                return fail(std::string("no replies: ") + modbus_strerror(errno));
            }
            continue;
        }
        inRow = 0;
        // Keeps the registers alive, as a display would.
        checksum += regs[0] + regs[1];
        if (i >= warmup)
            samples.push_back(end - start);
        if (gapMs > 0) {
            timespec left = gap;
            while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
            }
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);

    if (!writeSamples(prefix + ".ns", samples) ||
        !keyvaluefile::write(prefix + ".txt", {{"reads", std::to_string(samples.size())},
                                               {"unanswered", std::to_string(failures)},
                                               {"gap_ms", std::to_string(gapMs)},
                                               {"checksum", std::to_string(checksum)}}))
        return fail("cannot write " + prefix + ".*");
    const SampleStats stats(samples);
    std::printf("libmodbus: %zu reads, median %.1f us, p99 %.1f us, %lld failed\n", stats.count(),
                double(stats.median()) / 1000.0, double(stats.percentile(99)) / 1000.0, failures);
    return 0;
}
