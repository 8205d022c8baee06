/*
 * Reads the result files of a benchmark run from one directory and prints a comparison of the tool
 * with libmodbus, with measured floors and with fixed targets. printReport loads everything first,
 * through loadLatency, loadDeep, loadLogger, loadFloors and loadFormFloor, and starts printing
 * once all of that has succeeded. Results of optional runs carry a flag or a sentinel that decides
 * whether their lines appear. A Targets object counts verdicts while the target lines are printed,
 * and its count of misses is handed to the caller. The last line repeats the main figures as
 * key=value pairs.
 */
#include "bench/benchreport.h"

#include "bench/keyvaluefile.h"
#include "bench/loggerrecord.h"
#include "bench/samplestats.h"
#include "bench/shellrounds.h"
#include "bench/tickanalysis.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace {

using Values = std::map<std::string, std::string>;

// Bytes of one read: the 8-byte request and the 9-byte reply for two registers.
constexpr int RequestBytes = 8;
// Slave address, function code and byte count take 3 bytes, two registers take 4 and the CRC takes
// 2, which makes 9.
constexpr int ReplyBytes = 9;

// One scenario, such as "tool-once", pooled over its rounds. The three vectors after samples are
// filled when loadLatency is asked for handling times, which is done for the tool and the bare
// form but not for libmodbus; there they stay empty. The counters are sums over the rounds.
struct Latency
{
    std::vector<std::int64_t> samples;
    std::vector<std::int64_t> handling;
    std::vector<std::int64_t> painting;
    std::vector<std::int64_t> trace;
    long long unpainted = 0;
    long long cpuNs = 0;
    long long reads = 0;
    // Filled from the key "unanswered" of the round's text file.
    long long lost = 0;
    long long unchanged = 0;
};

// A missing key and text that does not start with a number both give 0, so callers that divide by
// a count or a wall time test it for being above 0 where the figure may be absent. Negative values
// pass through; the X server figures use them for "not available".
long long number(const Values &values, const std::string &key)
{
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::atoll(it->second.c_str());
}

// Loads rounds 1 to s.rounds of one scenario: with the name "tool-gap5", round 2 comes from
// tool-gap5-r2.ns, its -handling, -painting and -trace companions when asked for, and
// tool-gap5-r2.txt. The same vectors are passed to readSamples in each round, so pooling depends
// on it appending. A failure returns at once and may leave *out partly filled; the callers then
// give up the whole report.
bool loadLatency(const ReportSettings &s, const std::string &name, bool withHandling, Latency *out,
                 std::string *error)
{
    for (int round = 1; round <= s.rounds; ++round) {
        const std::string prefix = s.dir + "/" + name + "-r" + std::to_string(round);
        Values values;
        if (!readSamples(prefix + ".ns", &out->samples, error) ||
            (withHandling && !readSamples(prefix + "-handling.ns", &out->handling, error)) ||
            (withHandling && !readSamples(prefix + "-painting.ns", &out->painting, error)) ||
            (withHandling && !readSamples(prefix + "-trace.ns", &out->trace, error)) ||
            !keyvaluefile::read(prefix + ".txt", &values, error))
            return false;
        out->unpainted += number(values, "unpainted");
        out->cpuNs += number(values, "cpu_ns");
        out->reads += number(values, "reads");
        out->lost += number(values, "unanswered");
        out->unchanged += number(values, "unchanged");
    }
    // The ratios and medians in printReport need at least one sample per scenario, so an empty
    // pool is an error here and not a zero later. This also catches a round count below 1.
    if (out->samples.empty()) {
        *error = "no samples for " + name;
        return false;
    }
    return true;
}

// Shares its signature with ms(), because printReport passes one or the other as a function
// pointer to scale the bare form's column.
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

// Counts the targets as they are printed.
struct Targets
{
    // Handed back by printReport as its *missed result.
    int missed = 0;
    int met = 0;
    const char *operator()(bool ok)
    {
        // The conditional yields the counter itself, not a copy, so the increment lands in met or
        // missed.
        ++(ok ? met : missed);
        return ok ? "met" : "MISSED";
    }
};

// Tests whether the file can be opened for reading; one that exists but cannot be opened counts as
// absent. The optional measurements use this to tell "not run" from "broken".
bool fileExists(const std::string &path)
{
    return std::ifstream(path).good();
}

// Instructions per tick under callgrind, from the count and the file of ticks.
struct DeepFigures
{
    // Stays false when the callgrind file is absent or the tick count is not above 0; the lines
    // that show perTick() as a measured figure test it first.
    bool measured = false;
    long long instructions = 0;
    long long ticks = 0;
    double perTick() const { return ticks > 0 ? double(instructions) / double(ticks) : 0.0; }
};

// An absent callgrind file is no error: it returns true and leaves *out unmeasured. Once that file
// exists, the values file beside it must be readable as well. The key differs by run, since the
// tool's ticks are counted as "writes" and the floor window's as "ticks".
bool loadDeep(const std::string &callgrindPath, const std::string &valuesPath,
              const std::string &ticksKey, DeepFigures *out, std::string *error)
{
    if (!fileExists(callgrindPath))
        return true;
    Values values;
    if (!readCallgrindTotal(callgrindPath, &out->instructions, error) ||
        !keyvaluefile::read(valuesPath, &values, error))
        return false;
    out->ticks = number(values, ticksKey);
    out->measured = out->ticks > 0;
    return true;
}

// Microseconds of `bits` at `baud`, rounded up as the simulator paces them.
std::int64_t pacedUs(std::int64_t bits, int baud)
{
    // Adding baud - 1 before the integer division rounds up: one bit at 19200 baud is 52.08 us and
    // gives 53. The 64-bit bits argument keeps the multiplication by 1000000 out of int range
    // trouble.
    return (bits * 1000000 + baud - 1) / baud;
}

// th5061e-log polling: its record, the simulator's request log and /proc.
struct LoggerFigures
{
    std::size_t rows = 0;
    std::size_t okRows = 0;
    // Rows per status text, failed ones included; the map keeps them in alphabetical order for
    // printing.
    std::map<std::string, int> statuses;
    std::vector<std::int64_t> responsesUs;
    TickAnalysis ticks;
    Values usage;
};

// The record supplies the response times and the simulator's log supplies the moments the requests
// arrived, so the interval figures do not depend on the logger's own clock. All three files are
// required, and a record without a single answered row is an error because the response figures
// would have nothing to work on.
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
        // A row marked ok but without a response time still counts in statuses, yet adds no
        // sample.
        if (row.status == "ok" && row.responseUs) {
            ++out->okRows;
            out->responsesUs.push_back(*row.responseUs);
        }
    }
    if (out->responsesUs.empty()) {
        *error = "no answered rows in " + s.dir + "/logger-record.csv";
        return false;
    }
    // The period is widened to 64 bits before it is turned from milliseconds into microseconds,
    // the unit of the request times.
    out->ticks = analyseTicks(requestTimesUs, std::int64_t(s.periodMs) * 1000);
    return true;
}

// The floors measured beside the tool: the stored window's widget writes
// alone (th5061e-bench widgets) and the floor logger; absent figures stay 0.
struct Floors
{
    bool widgets = false;
    double widgetsCpuPct = 0;
    // -1 means no X server figure, because 0 is a possible measurement.
    double widgetsXPct = -1;
    std::int64_t boxesOnceNs = 0;
    std::int64_t boxesGap5Ns = 0;
    std::int64_t boxesGap50Ns = 0;
    DeepFigures deepWidgets;
    bool logger = false;
    double loggerCpuPct = 0;
    bool qtLogger = false;
    double qtLoggerCpuPct = 0;
};

// CPU % over the polling stretch of a `th5061e-bench logger` result; false when absent.
bool loggerCpu(const std::string &path, bool *present, double *pct, std::string *error)
{
    // An absent result leaves *present and *pct at the values the caller gave them, which are
    // false and 0 in Floors.
    if (!fileExists(path))
        return true;
    Values values;
    if (!keyvaluefile::read(path, &values, error))
        return false;
    // A missing or zero wall time reads as "not present", which also keeps the division below from
    // running.
    const double wallNs = double(number(values, "poll_wall_ns"));
    *present = wallNs > 0;
    *pct = *present ? double(number(values, "poll_cpu_ns")) / wallNs * 100.0 : 0;
    return true;
}

bool loadFloors(const ReportSettings &s, Floors *out, std::string *error)
{
    const std::string widgets = s.dir + "/widgets.txt";
    if (fileExists(widgets)) {
        Values values;
        std::vector<std::int64_t> once, gap5, gap50;
        if (!keyvaluefile::read(widgets, &values, error) ||
            !readSamples(s.dir + "/widgets-once-boxes.ns", &once, error) ||
            !readSamples(s.dir + "/widgets-gap5-boxes.ns", &gap5, error) ||
            !readSamples(s.dir + "/widgets-gap50-boxes.ns", &gap50, error) ||
            !loadDeep(s.dir + "/callgrind-widgets.out", s.dir + "/deep-widgets.txt", "ticks",
                      &out->deepWidgets, error))
            return false;
        const double wallNs = double(number(values, "wall_ns"));
        out->widgets = wallNs > 0;
        out->widgetsCpuPct = double(number(values, "cpu_ns")) / wallNs * 100.0;
        const long long xNs = number(values, "x_cpu_ns");
        // A negative count from the file means there was no X server figure and becomes the -1
        // that floorX tests for in printReport.
        out->widgetsXPct = xNs >= 0 ? double(xNs) / wallNs * 100.0 : -1;
        // Medians are kept instead of the samples, because printReport adds them to libmodbus's
        // medians.
        out->boxesOnceNs = SampleStats(once).median();
        out->boxesGap5Ns = SampleStats(gap5).median();
        out->boxesGap50Ns = SampleStats(gap50).median();
    }
    // Stops at the first result that cannot be read, so *error describes that one.
    return loggerCpu(s.dir + "/floor-logger.txt", &out->logger, &out->loggerCpuPct, error) &&
           loggerCpu(s.dir + "/floor-logger-qt.txt", &out->qtLogger, &out->qtLoggerCpuPct, error);
}

// The stored form alone, measured in the same run as the shipped window
// (th5061e-bench --window form): the floor of what the shell adds.
struct FormFloor
{
    // Set once the polling result shows both elapsed time and replies; while false, printReport
    // leaves the bare form's figures out of the readable lines.
    bool measured = false;
    Latency once, gap5, gap50, paced;
    double cpuPct = 0;
    double usPerTransaction = 0;
    double xPct = -1;
    double idleCpuPct = 0;
    double rssMb = 0;
    double startupMs = 0;
    DeepFigures deep;
    // Over every polling round, the shipped window's and the bare form's
    // alike: the medians of CPU a transaction, the means of VmHWM.
    int pollRounds = 0;
    double shippedUsPerTransaction = 0;
    double formUsPerTransaction = 0;
    double shippedRssMb = 0;
    double formRssMb = 0;
};

// form-poll.txt stands for the whole set: without it the bare form counts as not measured and the
// call succeeds, with it the other form files must load too. Values in *out may already be set
// when a later file fails, so the caller must not use them after a false return.
bool loadFormFloor(const ReportSettings &s, FormFloor *out, std::string *error)
{
    if (!fileExists(s.dir + "/form-poll.txt"))
        return true;
    Values poll;
    std::vector<std::int64_t> startupNs;
    if (!loadLatency(s, "form-once", true, &out->once, error) ||
        !loadLatency(s, "form-gap5", true, &out->gap5, error) ||
        !loadLatency(s, "form-gap50", true, &out->gap50, error) ||
        !loadLatency(s, "form-paced", true, &out->paced, error) ||
        !keyvaluefile::read(s.dir + "/form-poll.txt", &poll, error) ||
        !readSamples(s.dir + "/form-startup.ns", &startupNs, error) ||
        !loadDeep(s.dir + "/callgrind-form-poll.out", s.dir + "/deep-form-poll.txt", "writes",
                  &out->deep, error))
        return false;
    const double wallNs = double(number(poll, "poll_wall_ns"));
    const double cpuNs = double(number(poll, "poll_cpu_ns"));
    // Replies, not requests, are the divisor for CPU per transaction; with none the figure is 0.
    const long long replies = number(poll, "replies");
    const long long xNs = number(poll, "poll_x_cpu_ns");
    out->cpuPct = cpuNs / wallNs * 100.0;
    out->usPerTransaction = replies > 0 ? cpuNs / 1000.0 / double(replies) : 0.0;
    out->xPct = xNs >= 0 && number(poll, "x_pid") > 0 ? double(xNs) / wallNs * 100.0 : -1;
    out->idleCpuPct =
        double(number(poll, "idle_cpu_ns")) / double(number(poll, "idle_wall_ns")) * 100.0;
    out->rssMb = double(number(poll, "vmhwm_kib")) / 1024.0;
    out->startupMs = startupNs.empty() ? 0 : ms(SampleStats(startupNs).median());
    out->measured = wallNs > 0 && replies > 0;

    // These come from the rounds in which the shipped window and the bare form polled in turn,
    // unlike the single polling run above. The shell ratios in the targets use these medians and
    // means, so that one disturbed round weighs less.
    ShellRounds rounds;
    if (!loadShellRounds(s.dir, &rounds, error))
        return false;
    out->pollRounds = int(rounds.rounds.size());
    out->shippedUsPerTransaction = rounds.shippedMedianUs();
    out->formUsPerTransaction = rounds.formMedianUs();
    out->shippedRssMb = rounds.shippedRssMb();
    out->formRssMb = rounds.formRssMb();
    return true;
}

// " (floor F)" after a target's figure, or nothing when it was not measured.
std::string floorNote(bool measured, const char *format, double value)
{
    // The format must take exactly one double and be short enough for the 96-byte buffer; snprintf
    // cuts off longer text. An unmeasured floor gives an empty string, which callers can print
    // with %s unconditionally.
    if (!measured)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// Scans the file to the end and keeps the last number that follows either key. With "summary: 500"
// and later "totals: 520" the result is 520. *instructions is written as soon as a number is
// found, and the call fails when none was.
bool readCallgrindTotal(const std::string &path, long long *instructions, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        // "totals:" comes last when present and wins over "summary:".
        for (const char *key : {"summary:", "totals:"}) {
            // Searching backwards from position 0 can match at the start of the line alone, so
            // this is a prefix test.
            if (line.rfind(key, 0) == 0) {
                std::istringstream fields(line.substr(std::string(key).size()));
                long long value = 0;
                // A key without a readable number is passed over and an earlier value stays.
                if (fields >> value) {
                    *instructions = value;
                    found = true;
                }
            }
        }
    }
    if (!found)
        *error = path + ": no totals: or summary: line";
    return found;
}

// Returns false with *error when a required file is missing or unusable, and in that case nothing
// has been printed and *missed is untouched. Missed targets do not make it return false; the
// caller must look at *missed for them.
bool printReport(const ReportSettings &s, int *missed, std::string *error)
{
    Latency toolOnce, peerOnce, toolPaced, peerPaced, toolGap5, peerGap5, toolGap50, peerGap50;
    // True asks for the handling, painting and trace files, which are read for the tool but not
    // for libmodbus.
    if (!loadLatency(s, "tool-once", true, &toolOnce, error) ||
        !loadLatency(s, "peer-once", false, &peerOnce, error) ||
        !loadLatency(s, "tool-gap5", true, &toolGap5, error) ||
        !loadLatency(s, "peer-gap5", false, &peerGap5, error) ||
        !loadLatency(s, "tool-gap50", true, &toolGap50, error) ||
        !loadLatency(s, "peer-gap50", false, &peerGap50, error) ||
        !loadLatency(s, "tool-paced", true, &toolPaced, error) ||
        !loadLatency(s, "peer-paced", false, &peerPaced, error))
        return false;
    Values poll, floor;
    if (!keyvaluefile::read(s.dir + "/poll.txt", &poll, error) ||
        !keyvaluefile::read(s.dir + "/floor.txt", &floor, error))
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
    // The polling tool counts a tick as one request written, the floor window counts its timer
    // ticks; both end up as instructions per tick.
    DeepFigures deepTool, deepFloor;
    if (!loadDeep(s.dir + "/callgrind-poll.out", s.dir + "/deep-poll.txt", "writes", &deepTool,
                  error) ||
        !loadDeep(s.dir + "/callgrind-floor.out", s.dir + "/deep-floor.txt", "ticks", &deepFloor,
                  error))
        return false;

    LoggerFigures logger;
    Floors floors;
    FormFloor form;
    if (!loadLogger(s, &logger, error) || !loadFloors(s, &floors, error) ||
        !loadFormFloor(s, &form, error))
        return false;

    const SampleStats tOnce(toolOnce.samples), pOnce(peerOnce.samples);
    const SampleStats tGap5(toolGap5.samples), pGap5(peerGap5.samples);
    const SampleStats tGap50(toolGap50.samples), pGap50(peerGap50.samples);
    const SampleStats tPaced(toolPaced.samples), pPaced(peerPaced.samples);
    // Both sides are in nanoseconds, so the quotient needs no scaling; 1.2 means the tool takes a
    // fifth longer than libmodbus.
    const double latencyRatio = double(tOnce.median()) / double(pOnce.median());
    const double p99Ratio = double(tOnce.percentile(99)) / double(pOnce.percentile(99));
    const double gap5Ratio = double(tGap5.median()) / double(pGap5.median());
    const double gap50Ratio = double(tGap50.median()) / double(pGap50.median());

    std::printf("\nthe tool: th5061e as users run it (the stored form in its shell, every other "
                "window closed)%s\n",
                form.measured ? "; the stored form alone beside it as a floor" : "");
    std::printf("\n%-34s %12s %12s %8s%s\n", "request to display", "tool", "libmodbus", "ratio",
                form.measured ? "    bare form" : "");
    // Tool and peer must arrive in the same unit, since the label is printed for both and their
    // quotient is the ratio column. The bare form's value is appended when given and takes no part
    // in the ratio.
    const auto row = [](const char *label, double tool, double peer, const char *unit,
                        std::optional<double> bare = std::nullopt) {
        std::printf("%-34s %9.3f %-2s %9.3f %-2s %8.2f", label, tool, unit, peer, unit,
                    tool / peer);
        if (bare)
            std::printf(" %9.3f %-2s", *bare, unit);
        std::printf("\n");
    };
    // Gives row() its last column, or nothing when the bare form was not measured. The scale must
    // match the one used for the tool on the same row, because the unit is printed from that row's
    // label.
    const auto bare = [&form](const Latency &l, double (*scale)(std::int64_t),
                              bool p99) -> std::optional<double> {
        if (!form.measured)
            return std::nullopt;
        const SampleStats stats(l.samples);
        return scale(p99 ? stats.percentile(99) : stats.median());
    };
    row("at once, back to back, median", us(tOnce.median()), us(pOnce.median()), "us",
        bare(form.once, us, false));
    row("at once, back to back, p99", us(tOnce.percentile(99)), us(pOnce.percentile(99)), "us",
        bare(form.once, us, true));
    row("at once, back to back, max", us(tOnce.max()), us(pOnce.max()), "us");
    row("at once, 5 ms apart, median", us(tGap5.median()), us(pGap5.median()), "us",
        bare(form.gap5, us, false));
    row("at once, 5 ms apart, p99", us(tGap5.percentile(99)), us(pGap5.percentile(99)), "us",
        bare(form.gap5, us, true));
    row("at once, 50 ms apart, median", us(tGap50.median()), us(pGap50.median()), "us",
        bare(form.gap50, us, false));
    row("at once, 50 ms apart, p99", us(tGap50.percentile(99)), us(pGap50.percentile(99)), "us",
        bare(form.gap50, us, true));
    row("19200 baud, median", ms(tPaced.median()), ms(pPaced.median()), "ms",
        bare(form.paced, ms, false));
    row("19200 baud, p99", ms(tPaced.percentile(99)), ms(pPaced.percentile(99)), "ms",
        bare(form.paced, ms, true));
    // Both arrays list the four scenarios so the totals below cover the same set for tool and
    // peer.
    const Latency *tools[] = {&toolOnce, &toolGap5, &toolGap50, &toolPaced};
    const Latency *peers[] = {&peerOnce, &peerGap5, &peerGap50, &peerPaced};
    std::size_t toolCount = 0, peerCount = 0;
    long long toolLost = 0, peerLost = 0;
    for (const Latency *l : tools) {
        toolCount += l->samples.size();
        // For the tool, reads that got no reply and reads whose display did not change are added
        // into one number; for libmodbus the sum takes the unanswered ones.
        toolLost += l->lost + l->unchanged;
    }
    for (const Latency *l : peers) {
        peerCount += l->samples.size();
        peerLost += l->lost;
    }
    std::printf("%-34s %12zu %12zu\n", "reads measured", toolCount, peerCount);
    std::printf("%-34s %12lld %12lld\n", "reads without reply / unchanged", toolLost, peerLost);

    // 17 bytes and one silence: 10.677 ms at 19200 baud. It is subtracted from the paced medians,
    // so what remains is the time spent outside the wire.
    const double wireBoth = wireTimeMs(RequestBytes + ReplyBytes, s.baud);
    std::printf("\nwire time at %d baud, 8 + 9 bytes and 3.5 characters: %.3f ms "
                "(the simulator paces the request and the reply to the microsecond)\n",
                s.baud, wireBoth);
    std::printf("tool median - wire time = %+.3f ms; libmodbus median - wire time = %+.3f ms",
                ms(tPaced.median()) - wireBoth, ms(pPaced.median()) - wireBoth);
    if (form.measured)
        std::printf("; bare form %+.3f ms",
                    ms(SampleStats(form.paced.samples).median()) - wireBoth);
    std::printf("\n");

    std::printf("\nthe tool from the reply's last bytes read (median / p99, us)\n");
    std::printf("  %-24s %16s %22s %30s\n", "", "to the trace", "to the value boxes written",
                "to the value box's paint event");
    const struct
    {
        const char *label;
        const Latency *latency;
    } handlingRows[] = {{"at once, back to back", &toolOnce},
                        {"at once, 5 ms apart", &toolGap5},
                        {"at once, 50 ms apart", &toolGap50},
                        {"19200 baud", &toolPaced}};
    for (const auto &r : handlingRows) {
        // The three distributions share one starting point, the reply's last bytes being read, and
        // are not consecutive stages to be added up. Reads that never reached a paint event are
        // reported beside them as unpainted.
        const SampleStats written(r.latency->handling), painted(r.latency->painting);
        const SampleStats traced(r.latency->trace);
        std::printf("  %-24s %7.1f / %-7.1f %10.1f / %-10.1f %12.1f / %-10.1f (%lld of %zu "
                    "unpainted)\n",
                    r.label, us(traced.median()), us(traced.percentile(99)), us(written.median()),
                    us(written.percentile(99)), us(painted.median()), us(painted.percentile(99)),
                    r.latency->unpainted, r.latency->samples.size());
    }
    // Taken from the back-to-back scenario; this is the figure held against the 40 us target, with
    // the widget floor at the same spacing beside it.
    const double handlingUs = us(SampleStats(toolOnce.handling).median());
    std::printf("tool CPU per read, back-to-back reads answered at once: %.1f us",
                toolOnce.reads > 0 ? us(toolOnce.cpuNs) / double(toolOnce.reads) : 0.0);
    if (form.measured && form.once.reads > 0)
        std::printf(" (bare form %.1f us)", us(form.once.cpuNs) / double(form.once.reads));
    std::printf("\n");

    // The intervals come from the simulator's request log, so they show when requests reached the
    // other end and not when the tool meant to send them.
    const TickAnalysis ticks = analyseTicks(requestTimesUs, std::int64_t(s.periodMs) * 1000);
    // The absolute deviations show the size of the jitter, the signed ones a steady drift.
    // Deviations of -300, 0 and +300 us have a signed median of 0 but an absolute median of 300.
    const SampleStats absDev(ticks.absDeviationsUs), dev(ticks.deviationsUs);
    const double pollWallNs = double(number(poll, "poll_wall_ns"));
    const double pollCpuNs = double(number(poll, "poll_cpu_ns"));
    const long long pollXNs = number(poll, "poll_x_cpu_ns");
    const long long replies = number(poll, "replies");
    // CPU time over elapsed time as a share of one core: 30 ms of CPU in 10 s is 0.3 %.
    const double cpuPct = pollCpuNs / pollWallNs * 100.0;
    const double idleCpuPct =
        double(number(poll, "idle_cpu_ns")) / double(number(poll, "idle_wall_ns")) * 100.0;
    const long long idleXNs = number(poll, "idle_x_cpu_ns");
    // The file holds KiB, so this is MiB; the target in MB needs a further conversion.
    const double rssMb = double(number(poll, "vmhwm_kib")) / 1024.0;
    const double periodErrMs = double(absDev.median()) / 1000.0;
    const double periodP99Ms = double(absDev.percentile(99)) / 1000.0;

    std::printf("\npolling every %d ms for %.1f s at %d baud (from the simulator's request log)\n",
                s.periodMs, pollWallNs / 1e9, s.baud);
    std::printf("  requests %zu, replies handled %lld, lblCounter %s\n", ticks.requests, replies,
                poll.count("counter") ? poll.at("counter").c_str() : "?");
    std::printf("  |interval - %d ms|: median %.3f ms, p99 %.3f ms; signed median %+.3f ms\n",
                s.periodMs, periodErrMs, periodP99Ms, double(dev.median()) / 1000.0);
    std::printf("  interval min %.3f ms, max %.3f ms; missed ticks %d, doubled ticks %d\n",
                double(ticks.shortestUs) / 1000.0, double(ticks.longestUs) / 1000.0, ticks.missed,
                ticks.doubled);
    // Spreads the CPU of the whole polling stretch over the replies, so work done between the
    // reads is included.
    const double usPerTransaction = replies > 0 ? pollCpuNs / 1000.0 / double(replies) : 0.0;
    std::printf("  CPU %.3f %% of one core, %.1f us per transaction", cpuPct, usPerTransaction);
    if (form.measured)
        std::printf("; bare form %.3f %%, %.1f us per transaction", form.cpuPct,
                    form.usPerTransaction);
    std::printf("\n");

    // The floor window ticks at the same period under the same X server.
    const double floorWallNs = double(number(floor, "wall_ns"));
    const double floorCpuPct = double(number(floor, "cpu_ns")) / floorWallNs * 100.0;
    const long long floorXNs = number(floor, "x_cpu_ns");
    // An absent key reads as 0 and would pass the two >= 0 tests, so a positive server pid is
    // required as well. Both windows need a figure, or the server's share would be added to one
    // side of the ratio.
    const bool withX = pollXNs >= 0 && floorXNs >= 0 && number(poll, "x_pid") > 0;
    const double pollXPct = withX ? double(pollXNs) / pollWallNs * 100.0 : 0.0;
    const double floorXPct = withX ? double(floorXNs) / floorWallNs * 100.0 : 0.0;
    const double cpuRatioAlone = cpuPct / floorCpuPct;
    // The server's work for each window is added to that window's own. With a tool at 0.6 % and a
    // floor at 0.3 %, each causing 0.3 % in the server, the result is 0.9 / 0.6 = 1.50 where the
    // processes alone give 2.00.
    const double cpuRatio = (cpuPct + pollXPct) / (floorCpuPct + floorXPct);
    std::printf("  floor window (one label, %s ms PreciseTimer, %lld ticks in %.1f s): CPU %.3f "
                "%%\n",
                floor.count("period_ms") ? floor.at("period_ms").c_str() : "?",
                number(floor, "ticks"), floorWallNs / 1e9, floorCpuPct);
    if (withX) {
        std::printf("  X server (pid %lld): %.3f %% while the tool polled, %.3f %% under the floor "
                    "window\n",
                    number(poll, "x_pid"), pollXPct, floorXPct);
        std::printf("  tool + X server %.3f %% / floor + X server %.3f %% = %.2f (tool alone / "
                    "floor alone = %.2f)\n",
                    cpuPct + pollXPct, floorCpuPct + floorXPct, cpuRatio, cpuRatioAlone);
    } else {
        // Without a server figure both shares are 0, so the ratio used for the target equals the
        // one printed here.
        std::printf("  no X server found for DISPLAY: tool / floor = %.2f, without the server's "
                    "share\n",
                    cpuRatioAlone);
    }
    if (deepTool.measured)
        std::printf("  callgrind: tool %.0f instructions a polling tick (%lld ticks)\n",
                    deepTool.perTick(), deepTool.ticks);
    if (form.deep.measured)
        std::printf("  callgrind: bare form %.0f instructions a polling tick (%lld ticks)\n",
                    form.deep.perTick(), form.deep.ticks);
    if (deepFloor.measured)
        std::printf("  callgrind: floor window %.0f instructions a tick (%lld ticks)\n",
                    deepFloor.perTick(), deepFloor.ticks);
    if (!deepTool.measured)
        std::printf("  instructions a tick: not measured (./bench.sh --deep)\n");
    std::printf("idle, port open, %.1f s: CPU %.4f %% of one core",
                double(number(poll, "idle_wall_ns")) / 1e9, idleCpuPct);
    if (withX)
        std::printf(", X server %.4f %%",
                    double(idleXNs) / double(number(poll, "idle_wall_ns")) * 100.0);
    std::printf("\n");
    if (form.measured)
        std::printf("  bare form idle: CPU %.4f %%\n", form.idleCpuPct);
    std::printf("peak resident memory: VmHWM %.1f MiB, ru_maxrss %.1f MiB", rssMb,
                double(number(poll, "maxrss_kib")) / 1024.0);
    if (form.measured)
        std::printf("; bare form VmHWM %.1f MiB", form.rssMb);
    std::printf("\n");
    const SampleStats startup(startupNs);
    std::printf("start-up to first paint: median %.1f ms, min %.1f ms, max %.1f ms over %zu "
                "starts",
                ms(startup.median()), ms(startup.min()), ms(startup.max()), startup.count());
    if (form.measured)
        std::printf("; bare form median %.1f ms", form.startupMs);
    std::printf("\n");
    // Boxes that opened during the run are shown so that a disturbed measurement can be
    // recognised.
    if (poll.count("messages") && !poll.at("messages").empty())
        std::printf("message boxes while polling: %s\n", poll.at("messages").c_str());

    // The simulator answers the request's last byte on the wire time (8N1) of
    // the request after its arrival, plus the reply's bytes and 3.5 characters
    // after that. The logger's response_ms runs from the request's end on the
    // wire by its own reckoning (the same rounding up) to the reply's last
    // byte read, so on a link without delay it would be the reply's part alone.
    const std::int64_t requestWireUs = pacedUs(RequestBytes * 10, s.baud);
    // Nine bytes and the silence make 125 bits, 6510.42 us at 19200 baud, rounded up to 6511.
    const std::int64_t replyWireUs = pacedUs(ReplyBytes * 10 + 35, s.baud);
    const SampleStats response(logger.responsesUs);
    const SampleStats loggerAbsDev(logger.ticks.absDeviationsUs);
    const SampleStats loggerDev(logger.ticks.deviationsUs);
    const double loggerWallNs = double(number(logger.usage, "poll_wall_ns"));
    const double loggerCpuNs = double(number(logger.usage, "poll_cpu_ns"));
    // Only the reply's part is subtracted, because the response time starts when the request has
    // left the wire. A median of 6700 us at 19200 baud leaves 6700 - 6511 = 189 us, shown as
    // +0.189 ms.
    const double loggerOverWireMs = double(response.median() - replyWireUs) / 1000.0;
    const double loggerIntervalErrMs = double(loggerAbsDev.median()) / 1000.0;
    const double loggerCpuPct = loggerCpuNs / loggerWallNs * 100.0;
    // A second reading of the same stretch from the process's utime and stime, which advance in
    // clock ticks and are therefore coarser than the figure above.
    const double loggerStatCpuPct =
        double(number(logger.usage, "poll_stat_cpu_ns")) / loggerWallNs * 100.0;
    // Covers the whole life of the process with its own wall time, so start-up and shutdown weigh
    // in here but not in the polling figure.
    const double loggerLifeCpuPct = double(number(logger.usage, "life_cpu_ns")) /
                                    double(number(logger.usage, "life_wall_ns")) * 100.0;
    const double loggerRssMb = double(number(logger.usage, "vmhwm_kib")) / 1024.0;
    // Worked out from elapsed time and period, not counted: 60 s at 500 ms gives 120. Late or
    // missing polls do not change it.
    const double loggerTransactions = loggerWallNs / 1e6 / s.periodMs;

    std::printf("\nth5061e-log polling every %d ms for %.1f s at %d baud (its record, the "
                "simulator's request log, /proc)\n",
                s.periodMs, loggerWallNs / 1e9, s.baud);
    std::string statuses;
    for (const auto &[status, count] : logger.statuses)
        statuses += " " + status + " " + std::to_string(count);
    // Every entry in statuses starts with a space; skipping one character drops the leading one,
    // and the test keeps the pointer inside an empty string.
    std::printf("  rows %zu (%s), requests at the simulator %zu\n", logger.rows,
                statuses.c_str() + (statuses.empty() ? 0 : 1), logger.ticks.requests);
    std::printf("  wire time: request %.3f ms + reply with 3.5 characters %.3f ms = %.3f ms\n",
                requestWireUs / 1000.0, replyWireUs / 1000.0,
                (requestWireUs + replyWireUs) / 1000.0);
    std::printf("  response_ms (from the request's end): median %.3f ms, p99 %.3f ms, min %.3f "
                "ms, max %.3f ms over %zu ok rows\n",
                response.median() / 1000.0, response.percentile(99) / 1000.0,
                response.min() / 1000.0, response.max() / 1000.0, response.count());
    // The round trip adds the request's wire time back, so it can be compared with figures that
    // start at the write.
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

    // What no change behind the stored widgets can go below: the same
    // widget writes with nothing else, and the same system calls with
    // nothing else. The tool's latency cannot beat libmodbus's exchange plus
    // the widget writes its reply must make before the boxes are written.
    const bool floorX = withX && floors.widgetsXPct >= 0;
    // The server's share goes into both halves of the fraction or into neither, depending on
    // floorX, so like is compared with like. The result stays 0 when the widget run is absent, and
    // the readable report then prints no floor.
    const double floorCpuRatio = floors.widgets
                                     ? (floors.widgetsCpuPct + (floorX ? floors.widgetsXPct : 0)) /
                                           (floorCpuPct + (floorX ? floorXPct : 0))
                                     : 0;
    // Adds the widget writes to libmodbus's own median before dividing by it: 200 us with 20 us of
    // writes gives 1.10, the lowest ratio the tool could reach by this reckoning. With no widget
    // run the writes are 0 and the ratio is 1.00.
    const double floorGap5Ratio =
        double(pGap5.median() + floors.boxesGap5Ns) / double(pGap5.median());
    const double floorGap50Ratio =
        double(pGap50.median() + floors.boxesGap50Ns) / double(pGap50.median());
    // There is no widget run at the paced speed, so the writes measured 5 ms apart stand in for
    // it. libmodbus's own excess over the wire is part of the floor.
    const double floorOverWireMs = ms(pPaced.median()) - wireBoth + ms(floors.boxesGap5Ns);
    if (floors.widgets) {
        std::printf("\nfloors: the stored window's widget writes of a polling read alone, no port "
                    "(th5061e-bench widgets)\n");
        std::printf("  every %d ms, reply 10 ms after the request: CPU %.3f %%", s.periodMs,
                    floors.widgetsCpuPct);
        if (floorX)
            std::printf(", X server %.3f %%; + X server / floor window + X server = %.2f",
                        floors.widgetsXPct, floorCpuRatio);
        std::printf("\n");
        if (floors.deepWidgets.measured)
            std::printf("  callgrind: %.0f instructions a tick (%lld ticks)\n",
                        floors.deepWidgets.perTick(), floors.deepWidgets.ticks);
        std::printf("  first reply write to the value boxes written, median: every 1 ms %.1f us, "
                    "5 ms %.1f us, 50 ms %.1f us\n",
                    us(floors.boxesOnceNs), us(floors.boxesGap5Ns), us(floors.boxesGap50Ns));
        std::printf("  libmodbus + those writes over libmodbus: 5 ms apart %.2f, 50 ms apart %.2f; "
                    "19200 baud %+.3f ms over the wire time\n",
                    floorGap5Ratio, floorGap50Ratio, floorOverWireMs);
    }
    // The two floor loggers are printed independently; each compares th5061e-log's polling CPU
    // with its own.
    if (floors.logger)
        std::printf("floor logger (the same reads and record with system calls alone): CPU %.3f %% "
                    "of one core; th5061e-log / floor %.2f\n",
                    floors.loggerCpuPct, loggerCpuPct / floors.loggerCpuPct);
    if (floors.qtLogger)
        std::printf("floor logger on Qt's event loop (a precise timer, a socket notifier, a "
                    "deadline): CPU %.3f %%; th5061e-log / it %.2f\n",
                    floors.qtLoggerCpuPct, loggerCpuPct / floors.qtLoggerCpuPct);

    const double startupMs = ms(startup.median());
    const double overWireMs = ms(tPaced.median()) - wireBoth;
    // Each call of verdict() adds to a counter, so it must be called once per target and not for
    // lines marked as not counted. Several calls in one printf are fine: their order is
    // unspecified, but the sums come out the same.
    Targets verdict;
    std::printf("\ntargets\n");
    std::printf("  polling CPU, tool + X server / floor window + X server <= 1.5: %.2f %s%s\n",
                cpuRatio, verdict(cpuRatio <= 1.5),
                floorNote(floors.widgets, " (widgets alone %.2f)", floorCpuRatio).c_str());
    // An unmeasured instruction count enters neither met nor missed, so the totals at the end can
    // differ between a run with --deep and one without.
    if (deepTool.measured)
        std::printf("  instructions a polling tick <= 600k: %.0fk %s%s\n",
                    deepTool.perTick() / 1000, verdict(deepTool.perTick() <= 600000),
                    floorNote(floors.deepWidgets.measured, " (widgets alone %.0fk)",
                              floors.deepWidgets.perTick() / 1000)
                        .c_str());
    else
        std::printf("  instructions a polling tick <= 600k: not measured (--deep)\n");
    std::printf("  latency / libmodbus 5 ms apart <= 1.2: %.2f %s%s\n", gap5Ratio,
                verdict(gap5Ratio <= 1.2),
                floorNote(floors.widgets, " (floor %.2f)", floorGap5Ratio).c_str());
    std::printf("  latency / libmodbus 50 ms apart <= 1.2: %.2f %s%s\n", gap50Ratio,
                verdict(gap50Ratio <= 1.2),
                floorNote(floors.widgets, " (floor %.2f)", floorGap50Ratio).c_str());
    std::printf(
        "  reply read to value boxes written, median <= 40 us: %.1f us %s%s\n", handlingUs,
        verdict(handlingUs <= 40.0),
        floorNote(floors.widgets, " (widgets alone %.1f us)", us(floors.boxesOnceNs)).c_str());
    std::printf("  19200 baud round trip <= +0.3 ms over %.3f ms: %+.3f ms %s%s\n", wireBoth,
                overWireMs, verdict(overWireMs <= 0.3),
                floorNote(floors.widgets, " (floor %+.3f ms)", floorOverWireMs).c_str());
    // Two targets on one line, each with its own verdict and its own place in the totals.
    std::printf("  period error median <= 0.5 ms: %.3f %s; p99 <= 2 ms: %.3f %s\n", periodErrMs,
                verdict(periodErrMs <= 0.5), periodP99Ms, verdict(periodP99Ms <= 2.0));
    std::printf("  idle CPU ~ 0 (<= 0.01 %%): %.4f %s\n", idleCpuPct, verdict(idleCpuPct <= 0.01));
    // rssMb is in MiB while the limit is in MB, hence the factor 1.048576: 57.2 MiB is 59.98 MB
    // and meets it, 57.3 MiB is 60.08 MB and misses.
    std::printf("  rss <= 60 MB: %.1f MiB %s; startup <= 200 ms: %.1f %s\n", rssMb,
                verdict(rssMb * 1.048576 <= 60.0), startupMs, verdict(startupMs <= 200.0));
    // What the shell adds around the form, while nobody looks at it.
    const double shellCpuRatio = form.formUsPerTransaction > 0
                                     ? form.shippedUsPerTransaction / form.formUsPerTransaction
                                     : 0;
    const double shellRssRatio = form.formRssMb > 0 ? form.shippedRssMb / form.formRssMb : 0;
    // Needs a callgrind run of both windows; 0 means there is nothing to print below.
    const double shellInstructionRatio =
        deepTool.measured && form.deep.measured ? deepTool.perTick() / form.deep.perTick() : 0;
    // The two shell targets count when the bare form was measured; otherwise the totals hold two
    // verdicts fewer.
    if (form.measured) {
        std::printf(
            "  shell / bare form, CPU a transaction <= 1.1: %.2f %s (%.1f / %.1f us, medians of %d "
            "polling rounds in turn)\n",
            shellCpuRatio, verdict(shellCpuRatio <= 1.1), form.shippedUsPerTransaction,
            form.formUsPerTransaction, form.pollRounds);
        std::printf("  shell / bare form, VmHWM <= 1.1: %.2f %s (%.1f / %.1f MiB, mean of %d)\n",
                    shellRssRatio, verdict(shellRssRatio <= 1.1), form.shippedRssMb, form.formRssMb,
                    form.pollRounds);
        if (shellInstructionRatio > 0)
            std::printf("  (not counted: shell / bare form, instructions a polling tick %.2f)\n",
                        shellInstructionRatio);
    } else {
        std::printf("  shell / bare form: not measured (no form-poll.txt)\n");
    }
    std::printf("  (not counted: back-to-back latency_ratio %.2f, p99_ratio %.2f)\n", latencyRatio,
                p99Ratio);

    // th5061e-log's own targets, shown but not counted here.
    const auto mark = [](bool ok) { return ok ? "met" : "missed"; };
    // Uses mark() instead of verdict(), so the logger's results stay out of the totals and of
    // *missed. The distance is taken without its sign: a median 0.6 ms below the wire time misses
    // as much as one above.
    std::printf("  th5061e-log response median within 0.5 ms of the wire time: %+.3f ms %s\n",
                loggerOverWireMs, mark(std::abs(loggerOverWireMs) <= 0.5));
    std::printf("  th5061e-log interval error median <= 0.5 ms: %.3f %s\n", loggerIntervalErrMs,
                mark(loggerIntervalErrMs <= 0.5));
    // The note is put together from pieces so that one bracket can hold both floors: with 0.100
    // and 0.150 it reads " (floor logger 0.100, on Qt's loop 0.150)". The closing bracket goes
    // with the first piece. The temporary string lives until printf returns, so its c_str() stays
    // valid.
    std::printf("  th5061e-log cpu <= 0.3 %%: %.3f %s%s; rss <= 20 MB: %.1f MiB %s\n", loggerCpuPct,
                mark(loggerCpuPct <= 0.3),
                (floorNote(floors.logger, " (floor logger %.3f", floors.loggerCpuPct) +
                 floorNote(floors.qtLogger, ", on Qt's loop %.3f", floors.qtLoggerCpuPct) +
                 (floors.logger ? ")" : ""))
                    .c_str(),
                loggerRssMb, mark(loggerRssMb * 1.048576 <= 20.0));
    std::printf("targets met %d, missed %d\n", verdict.met, verdict.missed);

    // One line of key=value pairs for programs to read. The arguments must keep the order and
    // types of the format, so a new key needs its value at the same position. The instruction
    // count is passed as text so that "-" can mark it as not measured, while an absent bare form
    // or floor logger shows up as 0.
    std::printf("bench: cpu_ratio=%.2f instructions_per_tick=%s gap5_ratio=%.2f gap50_ratio=%.2f "
                "handling_us=%.1f over_wire_ms=%.3f latency_ratio=%.2f p99_ratio=%.2f "
                "period_err_ms=%.3f cpu_pct=%.3f idle_cpu_pct=%.4f rss_mb=%.1f startup_ms=%.1f "
                "logger_response_over_wire_ms=%.3f logger_interval_err_median_ms=%.3f "
                "logger_cpu_pct=%.3f logger_rss_mb=%.1f floor_cpu_ratio=%.2f "
                "floor_instructions_per_tick=%.0f floor_handling_us=%.1f floor_gap5_ratio=%.2f "
                "floor_gap50_ratio=%.2f floor_over_wire_ms=%.3f floor_logger_cpu_pct=%.3f "
                "floor_qt_logger_cpu_pct=%.3f form_cpu_us_per_transaction=%.1f "
                "form_rss_mb=%.1f form_startup_ms=%.1f form_instructions_per_tick=%.0f "
                "shell_cpu_ratio=%.2f shell_rss_ratio=%.2f shell_cpu_us_median=%.1f "
                "form_cpu_us_median=%.1f shell_poll_rounds=%d\n",
                cpuRatio,
                deepTool.measured
                    ? std::to_string(static_cast<long long>(deepTool.perTick())).c_str()
                    : "-",
                gap5Ratio, gap50Ratio, handlingUs, overWireMs, latencyRatio, p99Ratio, periodErrMs,
                cpuPct, idleCpuPct, rssMb, startupMs, loggerOverWireMs, loggerIntervalErrMs,
                loggerCpuPct, loggerRssMb, floorCpuRatio, floors.deepWidgets.perTick(),
                us(floors.boxesOnceNs), floorGap5Ratio, floorGap50Ratio, floorOverWireMs,
                floors.loggerCpuPct, floors.qtLoggerCpuPct, form.usPerTransaction, form.rssMb,
                form.startupMs, form.deep.perTick(), shellCpuRatio, shellRssRatio,
                form.shippedUsPerTransaction, form.formUsPerTransaction, form.pollRounds);
    // Pushes the buffered report out before control goes back to the caller, so output it writes
    // by other means cannot overtake it.
    std::fflush(stdout);
    *missed = verdict.missed;
    // The report was produced, whatever the verdicts were.
    return true;
}
