#include "bench/benchreport.h"

#include "bench/keyvaluefile.h"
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

    std::printf("bench: latency_ratio=%.2f p99_ratio=%.2f period_err_ms=%.3f cpu_pct=%.3f "
                "idle_cpu_pct=%.4f rss_mb=%.1f startup_ms=%.1f\n",
                latencyRatio, p99Ratio, periodErrMs, cpuPct, idleCpuPct, rssMb, startupMs);
    std::fflush(stdout);
    return true;
}
