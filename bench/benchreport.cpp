#include "bench/benchreport.h"

#include "bench/keyvaluefile.h"
#include "bench/loggerrecord.h"
#include "bench/samplestats.h"
#include "bench/tickanalysis.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Values = std::map<std::string, std::string>;

// Bytes of one read: the 8-byte request and the 9-byte reply for two registers.
constexpr int RequestBytes = 8;
constexpr int ReplyBytes = 9;

struct Latency
{
    std::vector<std::int64_t> samples;
    std::vector<std::int64_t> handling;
    long long cpuNs = 0;
    long long reads = 0;
    long long lost = 0;
    long long unchanged = 0;
};

long long number(const Values &values, const std::string &key)
{
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::atoll(it->second.c_str());
}

bool loadLatency(const ReportSettings &s, const std::string &name, bool withHandling, Latency *out,
                 std::string *error)
{
    for (int round = 1; round <= s.rounds; ++round) {
        const std::string prefix = s.dir + "/" + name + "-r" + std::to_string(round);
        Values values;
        if (!readSamples(prefix + ".ns", &out->samples, error) ||
            (withHandling && !readSamples(prefix + "-handling.ns", &out->handling, error)) ||
            !keyvaluefile::read(prefix + ".txt", &values, error))
            return false;
        out->cpuNs += number(values, "cpu_ns");
        out->reads += number(values, "reads");
        out->lost += number(values, "unanswered");
        out->unchanged += number(values, "unchanged");
    }
    if (out->samples.empty()) {
        *error = "no samples for " + name;
        return false;
    }
    return true;
}

double us(std::int64_t ns)
{
    return double(ns) / 1000.0;
}

double ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}

double wireTimeMs(int bytes, int baud)
{
    // 8N1: ten bits a byte, then 3.5 characters of silence.
    return (bytes * 10.0 + 35.0) * 1000.0 / baud;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Microseconds of `bits` at `baud`, rounded up as the simulator paces them.
std::int64_t pacedUs(std::int64_t bits, int baud)
{
    return (bits * 1000000 + baud - 1) / baud;
}

// th5061e-log polling: its record, the simulator's request log and /proc.
struct LoggerFigures
{
    std::size_t rows = 0;
    std::size_t okRows = 0;
    std::map<std::string, int> statuses;
    std::vector<std::int64_t> responsesUs;
    TickAnalysis ticks;
    Values usage;
};

bool loadLogger(const ReportSettings &s, LoggerFigures *out, std::string *error)
{
    std::vector<LoggerRow> rows;
    std::vector<std::int64_t> requestTimesUs;
    if (!readLoggerRecord(s.dir + "/logger-record.csv", &rows, error) ||
        !readRequestTimes(s.dir + "/logger-times.log", &requestTimesUs, error) ||
        !keyvaluefile::read(s.dir + "/logger.txt", &out->usage, error))
        return false;
    out->rows = rows.size();
    for (const LoggerRow &row : rows) {
        ++out->statuses[row.status];
        if (row.status == "ok" && row.responseUs) {
            ++out->okRows;
            out->responsesUs.push_back(*row.responseUs);
        }
    }
    if (out->responsesUs.empty()) {
        *error = "no answered rows in " + s.dir + "/logger-record.csv";
        return false;
    }
    out->ticks = analyseTicks(requestTimesUs, std::int64_t(s.periodMs) * 1000);
    return true;
}

} // namespace

bool printReport(const ReportSettings &s, std::string *error)
{
    Latency toolOnce, peerOnce, toolPaced, peerPaced;
    if (!loadLatency(s, "tool-once", true, &toolOnce, error) ||
        !loadLatency(s, "peer-once", false, &peerOnce, error) ||
        !loadLatency(s, "tool-paced", true, &toolPaced, error) ||
        !loadLatency(s, "peer-paced", false, &peerPaced, error))
        return false;
    Values poll;
    if (!keyvaluefile::read(s.dir + "/poll.txt", &poll, error))
        return false;
    std::vector<std::int64_t> requestTimesUs;
    if (!readRequestTimes(s.dir + "/poll-times.log", &requestTimesUs, error))
        return false;
    std::vector<std::int64_t> startupNs;
    if (!readSamples(s.dir + "/startup.ns", &startupNs, error))
        return false;
    if (startupNs.empty()) {
        *error = "no start-up samples";
        return false;
    }

    LoggerFigures logger;
    if (!loadLogger(s, &logger, error))
        return false;

    const SampleStats tOnce(toolOnce.samples), pOnce(peerOnce.samples);
    const SampleStats tPaced(toolPaced.samples), pPaced(peerPaced.samples);
    const SampleStats hOnce(toolOnce.handling), hPaced(toolPaced.handling);
    const double latencyRatio = double(tOnce.median()) / double(pOnce.median());
    const double p99Ratio = double(tOnce.percentile(99)) / double(pOnce.percentile(99));

    std::printf("\n%-34s %12s %12s %8s\n", "request to display", "tool", "libmodbus", "ratio");
    const auto row = [](const char *label, double tool, double peer, const char *unit) {
        std::printf("%-34s %9.3f %-2s %9.3f %-2s %8.2f\n", label, tool, unit, peer, unit,
                    tool / peer);
    };
    row("answered at once, median", us(tOnce.median()), us(pOnce.median()), "us");
    row("answered at once, p99", us(tOnce.percentile(99)), us(pOnce.percentile(99)), "us");
    row("answered at once, max", us(tOnce.max()), us(pOnce.max()), "us");
    row("19200 baud, median", ms(tPaced.median()), ms(pPaced.median()), "ms");
    row("19200 baud, p99", ms(tPaced.percentile(99)), ms(pPaced.percentile(99)), "ms");
    std::printf("%-34s %12zu %12zu\n", "reads measured", tOnce.count() + tPaced.count(),
                pOnce.count() + pPaced.count());
    std::printf("%-34s %12lld %12lld\n", "reads without reply / unchanged",
                toolOnce.lost + toolPaced.lost + toolOnce.unchanged + toolPaced.unchanged,
                peerOnce.lost + peerPaced.lost);

    const double wireBoth = wireTimeMs(RequestBytes + ReplyBytes, s.baud);
    std::printf("\nwire time at %d baud, 8 + 9 bytes and 3.5 characters: %.3f ms "
                "(the simulator paces the request and the reply to the microsecond)\n",
                s.baud, wireBoth);
    std::printf("tool median - wire time = %+.3f ms; libmodbus median - wire time = %+.3f ms\n",
                ms(tPaced.median()) - wireBoth, ms(pPaced.median()) - wireBoth);
    std::printf("tool, bytes handed up to box written: median %.1f us, p99 %.1f us (at once); "
                "median %.1f us (paced)\n",
                us(hOnce.median()), us(hOnce.percentile(99)), us(hPaced.median()));
    std::printf("tool CPU per read, back-to-back reads answered at once: %.1f us\n",
                toolOnce.reads > 0 ? us(toolOnce.cpuNs) / double(toolOnce.reads) : 0.0);

    const TickAnalysis ticks = analyseTicks(requestTimesUs, std::int64_t(s.periodMs) * 1000);
    const SampleStats absDev(ticks.absDeviationsUs), dev(ticks.deviationsUs);
    const double pollWallS = double(number(poll, "poll_wall_ns")) / 1e9;
    const double pollCpuNs = double(number(poll, "poll_cpu_ns"));
    const long long replies = number(poll, "replies");
    const double cpuPct = pollCpuNs / double(number(poll, "poll_wall_ns")) * 100.0;
    const double idleCpuPct =
        double(number(poll, "idle_cpu_ns")) / double(number(poll, "idle_wall_ns")) * 100.0;
    const double rssMb = double(number(poll, "vmhwm_kib")) / 1024.0;
    const double periodErrMs = double(absDev.median()) / 1000.0;
    const double periodP99Ms = double(absDev.percentile(99)) / 1000.0;

    std::printf("\npolling every %d ms for %.1f s at %d baud (from the simulator's request log)\n",
                s.periodMs, pollWallS, s.baud);
    std::printf("  requests %zu, replies handled %lld, lblCounter %s\n", ticks.requests, replies,
                poll.count("counter") ? poll.at("counter").c_str() : "?");
    std::printf("  |interval - %d ms|: median %.3f ms, p99 %.3f ms; signed median %+.3f ms\n",
                s.periodMs, periodErrMs, periodP99Ms, double(dev.median()) / 1000.0);
    std::printf("  interval min %.3f ms, max %.3f ms; missed ticks %d, doubled ticks %d\n",
                double(ticks.shortestUs) / 1000.0, double(ticks.longestUs) / 1000.0, ticks.missed,
                ticks.doubled);
    std::printf("  CPU %.3f %% of one core, %.1f us per transaction\n", cpuPct,
                replies > 0 ? pollCpuNs / 1000.0 / double(replies) : 0.0);
    std::printf("idle, port open, %.1f s: CPU %.4f %% of one core\n",
                double(number(poll, "idle_wall_ns")) / 1e9, idleCpuPct);
    std::printf("peak resident memory: VmHWM %.1f MiB, ru_maxrss %.1f MiB\n", rssMb,
                double(number(poll, "maxrss_kib")) / 1024.0);
    const SampleStats startup(startupNs);
    std::printf("start-up to first paint: median %.1f ms, min %.1f ms, max %.1f ms over %zu "
                "starts\n",
                ms(startup.median()), ms(startup.min()), ms(startup.max()), startup.count());
    if (poll.count("messages") && !poll.at("messages").empty())
        std::printf("message boxes while polling: %s\n", poll.at("messages").c_str());

    // The simulator answers the request's last byte on the wire time (8N1) of
    // the request after its arrival, plus the reply's bytes and 3.5 characters
    // after that. The logger's response_ms runs from the request's end on the
    // wire by its own reckoning (the same rounding up) to the reply's last
    // byte read, so on a link without delay it would be the reply's part alone.
    const std::int64_t requestWireUs = pacedUs(RequestBytes * 10, s.baud);
    const std::int64_t replyWireUs = pacedUs(ReplyBytes * 10 + 35, s.baud);
    const SampleStats response(logger.responsesUs);
    const SampleStats loggerAbsDev(logger.ticks.absDeviationsUs);
    const SampleStats loggerDev(logger.ticks.deviationsUs);
    const double loggerWallNs = double(number(logger.usage, "poll_wall_ns"));
    const double loggerCpuNs = double(number(logger.usage, "poll_cpu_ns"));
    const double loggerOverWireMs = double(response.median() - replyWireUs) / 1000.0;
    const double loggerIntervalErrMs = double(loggerAbsDev.median()) / 1000.0;
    const double loggerCpuPct = loggerCpuNs / loggerWallNs * 100.0;
    const double loggerStatCpuPct =
        double(number(logger.usage, "poll_stat_cpu_ns")) / loggerWallNs * 100.0;
    const double loggerLifeCpuPct = double(number(logger.usage, "life_cpu_ns")) /
                                    double(number(logger.usage, "life_wall_ns")) * 100.0;
    const double loggerRssMb = double(number(logger.usage, "vmhwm_kib")) / 1024.0;
    const double loggerTransactions = loggerWallNs / 1e6 / s.periodMs;

    std::printf("\nth5061e-log polling every %d ms for %.1f s at %d baud (its record, the "
                "simulator's request log, /proc)\n",
                s.periodMs, loggerWallNs / 1e9, s.baud);
    std::string statuses;
    for (const auto &[status, count] : logger.statuses)
        statuses += " " + status + " " + std::to_string(count);
    std::printf("  rows %zu (%s), requests at the simulator %zu\n", logger.rows,
                statuses.c_str() + (statuses.empty() ? 0 : 1), logger.ticks.requests);
    std::printf("  wire time: request %.3f ms + reply with 3.5 characters %.3f ms = %.3f ms\n",
                requestWireUs / 1000.0, replyWireUs / 1000.0,
                (requestWireUs + replyWireUs) / 1000.0);
    std::printf("  response_ms (from the request's end): median %.3f ms, p99 %.3f ms, min %.3f "
                "ms, max %.3f ms over %zu ok rows\n",
                response.median() / 1000.0, response.percentile(99) / 1000.0,
                response.min() / 1000.0, response.max() / 1000.0, response.count());
    std::printf("  over the wire time: median %+.3f ms, p99 %+.3f ms (round trip from the write, "
                "response_ms + %.3f ms: median %.3f ms)\n",
                loggerOverWireMs, double(response.percentile(99) - replyWireUs) / 1000.0,
                requestWireUs / 1000.0, (response.median() + requestWireUs) / 1000.0);
    std::printf("  |interval - %d ms|: median %.3f ms, p99 %.3f ms; signed median %+.3f ms\n",
                s.periodMs, loggerIntervalErrMs, double(loggerAbsDev.percentile(99)) / 1000.0,
                double(loggerDev.median()) / 1000.0);
    std::printf("  interval min %.3f ms, max %.3f ms; missed ticks %d, doubled ticks %d\n",
                double(logger.ticks.shortestUs) / 1000.0, double(logger.ticks.longestUs) / 1000.0,
                logger.ticks.missed, logger.ticks.doubled);
    std::printf("  CPU %.3f %% of one core (schedstat), %.3f %% (utime+stime ticks), %.1f us per "
                "transaction; whole run from spawn to reap %.3f %% (getrusage, %.1f s)\n",
                loggerCpuPct, loggerStatCpuPct,
                loggerTransactions > 0 ? loggerCpuNs / 1000.0 / loggerTransactions : 0.0,
                loggerLifeCpuPct, double(number(logger.usage, "life_wall_ns")) / 1e9);
    std::printf("  memory before SIGINT: VmHWM %.1f MiB, VmRSS %.1f MiB, %lld threads; "
                "ru_maxrss %.1f MiB\n",
                loggerRssMb, double(number(logger.usage, "vmrss_kib")) / 1024.0,
                number(logger.usage, "threads"),
                double(number(logger.usage, "maxrss_kib")) / 1024.0);

    const double startupMs = ms(startup.median());
    const double pacedTool = ms(tPaced.median());
    std::printf("\ntargets\n");
    std::printf("  latency_ratio <= 1.0: %.2f %s\n", latencyRatio, verdict(latencyRatio <= 1.0));
    std::printf("  p99_ratio <= 1.0: %.2f %s\n", p99Ratio, verdict(p99Ratio <= 1.0));
    std::printf("  19200 baud round trip within 0.5 ms of %.3f ms: %.3f ms %s\n", wireBoth,
                pacedTool, verdict(std::abs(pacedTool - wireBoth) <= 0.5));
    std::printf("  period error median <= 0.5 ms: %.3f %s; p99 <= 2 ms: %.3f %s; no missed: %d "
                "%s\n",
                periodErrMs, verdict(periodErrMs <= 0.5), periodP99Ms, verdict(periodP99Ms <= 2.0),
                ticks.missed, verdict(ticks.missed == 0));
    std::printf("  cpu_pct <= 1: %.3f %s; idle ~ 0: %.4f\n", cpuPct, verdict(cpuPct <= 1.0),
                idleCpuPct);
    std::printf("  rss_mb <= 60: %.1f %s; startup_ms <= 500: %.1f %s\n", rssMb,
                verdict(rssMb <= 60.0), startupMs, verdict(startupMs <= 500.0));

    std::printf("  th5061e-log response median within 0.5 ms of the wire time: %+.3f ms %s\n",
                loggerOverWireMs, verdict(std::abs(loggerOverWireMs) <= 0.5));
    std::printf("  th5061e-log interval error median <= 0.5 ms: %.3f %s\n", loggerIntervalErrMs,
                verdict(loggerIntervalErrMs <= 0.5));
    std::printf("  th5061e-log cpu <= 0.3 %%: %.3f %s; rss <= 20 MB: %.1f MiB %s\n", loggerCpuPct,
                verdict(loggerCpuPct <= 0.3), loggerRssMb, verdict(loggerRssMb * 1.048576 <= 20.0));

    std::printf("bench: latency_ratio=%.2f p99_ratio=%.2f period_err_ms=%.3f cpu_pct=%.3f "
                "idle_cpu_pct=%.4f rss_mb=%.1f startup_ms=%.1f logger_response_over_wire_ms=%.3f "
                "logger_interval_err_median_ms=%.3f logger_cpu_pct=%.3f logger_rss_mb=%.1f\n",
                latencyRatio, p99Ratio, periodErrMs, cpuPct, idleCpuPct, rssMb, startupMs,
                loggerOverWireMs, loggerIntervalErrMs, loggerCpuPct, loggerRssMb);
    std::fflush(stdout);
    return true;
}
