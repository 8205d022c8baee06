// th5061e-bench: the tool's window over the real serial stack, timed from
// the outside. Subcommands:
//   latency  --dir D --reads N [--warmup W] [--gap-ms G] [--window W] --out PREFIX
//            single reads, one after another, or G ms after the last reply
//   poll     --dir D [--period MS] [--seconds S] [--idle-seconds S] [--window W] --out FILE
//   startup  --dir D [--runs N] [--window W] --out FILE    process start to first paint
//   widgets  --dir D [--period MS] [--reply-after MS] [--seconds S] --out PREFIX
//            the stored window's own widget writes of a polling read, no port
//   logger   --exe TH5061E-LOG --dir D [--baud B] [--period MS] [--seconds S] --out PREFIX
//            th5061e-log polling from outside: PREFIX.txt, PREFIX-record.csv, PREFIX-errors.txt
//   report   --results DIR [--rounds N] [--baud B] [--period MS] [--check 1]
//   shell    --results DIR   the polling rounds of th5061e and the bare form
//            exits 3 with --check 1 when a target is missed
// D holds comm.set and ports/COMn, as beside the tool's executable. W is
// shipped (the default: th5061e as users run it, the form in its shell) or
// form (the stored form alone, the floor beside it).
#include "bench/benchoptions.h"
#include "bench/benchreport.h"
#include "bench/firstpaintwatcher.h"
#include "bench/keyvaluefile.h"
#include "bench/latencyrun.h"
#include "bench/loggerrun.h"
#include "bench/pollrun.h"
#include "bench/samplestats.h"
#include "bench/shellrounds.h"
#include "bench/startupprobe.h"
#include "bench/toolwindow.h"
#include "bench/widgetfloorrun.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

// Without a window manager activation may never come; measure all the same.
constexpr int ActivationWaitMs = 1000;

// Returns the exit code 2, so a caller can print the help and leave in one statement. Code 1 is
// for a run that failed and 3 for a missed target.
int usage()
{
    std::fputs(
        "usage: th5061e-bench latency|poll|widgets|startup|logger|report|shell [--option value "
        "...]\n"
        "  latency --dir D --reads N [--warmup W] [--gap-ms 0] [--window shipped|form]\n"
        "          --out PREFIX\n"
        "  poll    --dir D [--period 50] [--seconds 30] [--idle-seconds 10]\n"
        "          [--window shipped|form] --out FILE\n"
        "  widgets --dir D [--period 50] [--reply-after 0] [--seconds 30] --out PREFIX\n"
        "  startup --dir D [--runs 10] [--window shipped|form] --out FILE\n"
        "  logger  --exe TH5061E-LOG --dir D [--baud 19200] [--period 50] [--seconds 30]\n"
        "          --out PREFIX\n"
        "  report  --results DIR [--rounds 1] [--baud 19200] [--period 50] [--check 0|1]\n"
        "  shell   --results DIR\n",
        stderr);
    return 2;
}

// Prints to standard error, which keeps the summary lines on standard output apart, and returns 1
// for the caller to pass on as the exit code.
int fail(const std::string &message)
{
    std::fprintf(stderr, "th5061e-bench: %s\n", message.c_str());
    return 1;
}

// Shows the window, makes it the active one as a person's clicks would, and
// runs `begin` once it has been painted and activated (or a second has
// passed), so no measurement includes the first layout and paint.
template <typename Begin> void whenShown(ToolWindow &tool, QApplication &app, Begin begin)
{
    // The signals may come in either order, and activation may not come at all. Each handler asks
    // the watcher whether the other event has already happened, and the timer steps in when only
    // the paint has. The tool is held by reference, so it must outlive the event loop.
    auto *watcher = new FirstPaintWatcher(&tool.topLevel());
    auto *patience = new QTimer(watcher);
    patience->setSingleShot(true);
    // The lambda is copied into several connections. A plain bool would be copied with it, and
    // each copy could then start the run once; the shared one lets only the first call through.
    auto started = std::make_shared<bool>(false);
    const auto go = [started, begin, patience] {
        if (*started)
            return;
        *started = true;
        patience->stop();
        // Puts the start off to the next turn of the event loop, so the run does not begin inside
        // the paint or activation handler that triggered it.
        QTimer::singleShot(0, begin);
    };
    // Activation is asked for only after the paint. If it has already come, the run starts at
    // once; otherwise the timer gives it ActivationWaitMs, and only this path starts the timer.
    QObject::connect(watcher, &FirstPaintWatcher::firstPaint, &app, [&tool, watcher, patience, go] {
        tool.topLevel().activateWindow();
        if (watcher->activated())
            go();
        else
            patience->start(ActivationWaitMs);
    });
    // An activation that comes before the first paint does nothing here; the paint handler then
    // finds activated() set and goes ahead.
    QObject::connect(watcher, &FirstPaintWatcher::firstActivation, &app, [watcher, go] {
        if (watcher->painted())
            go();
    });
    QObject::connect(patience, &QTimer::timeout, &app, go);
    // Comes last, when the handlers are connected, so that neither the first paint nor the first
    // activation can be missed.
    tool.loadAndShow();
}

// --window: shipped unless told otherwise.
bool windowKind(const BenchOptions &options, ToolWindow::Kind *kind, std::string *error)
{
    // The text is kept for the message; the kind is set through the pointer by kindFrom, and
    // callers must not use it after a false return.
    const std::string text = options.text("window", "shipped");
    if (ToolWindow::kindFrom(text, kind))
        return true;
    *error = "--window '" + text + "': allowed are shipped and form";
    return false;
}

// Stops at the first option that is missing and names it. An option given with an empty value
// counts as missing too.
bool requireOptions(const BenchOptions &options, std::initializer_list<const char *> names,
                    std::string *error)
{
    for (const char *name : names) {
        if (options.text(name).empty()) {
            *error = std::string("--") + name + " is required";
            return false;
        }
    }
    return true;
}

// Checks the options before making the QApplication, so a mistyped one is reported without a
// display. The objects are declared in the order they depend on each other: widgets need the
// application, and the run keeps a reference to the tool, so they are destroyed in the reverse
// order.
int runLatency(int argc, char **argv, const BenchOptions &options)
{
    std::string error;
    long long reads = 0, warmup = 0, gap = 0;
    if (!requireOptions(options, {"dir", "out"}, &error) ||
        !options.integer("reads", 1000, 1, 1000000, &reads, &error) ||
        !options.integer("warmup", 50, 0, 100000, &warmup, &error) ||
        !options.integer("gap-ms", 0, 0, 60000, &gap, &error))
        return fail(error);
    ToolWindow::Kind kind = ToolWindow::Kind::Shipped;
    if (!windowKind(options, &kind, &error))
        return fail(error);
    QApplication app(argc, argv);
    ToolWindow tool(QString::fromStdString(options.text("dir")), kind);
    LatencyRun run(tool, static_cast<int>(warmup), static_cast<int>(reads), static_cast<int>(gap));
    // Connected before the loop starts; finished() is what makes exec() return, and the results
    // are read only after that.
    QObject::connect(&run, &LatencyRun::finished, &app, &QApplication::quit);
    whenShown(tool, app, [&run] { run.start(); });
    app.exec();

    // A message box means the tool had something to report during the run, so no sample file is
    // written. It is tested before failed() because its text says more than the general hint
    // below.
    if (!tool.messages().shown.isEmpty())
        return fail("message box: " +
                    tool.messages().shown.join(QStringLiteral(" | ")).toStdString());
    if (run.failed())
        return fail("no replies: is the simulator linked at the port in comm.set?");
    const std::string prefix = options.text("out");
    // The number of reads is the count of samples taken, which can differ from the number asked
    // for; the counters beside it tell of reads that went unanswered, unchanged or unpainted.
    keyvaluefile::write(prefix + ".txt", {{"reads", std::to_string(run.samples().size())},
                                          {"cpu_ns", std::to_string(run.cpuNs())},
                                          {"unanswered", std::to_string(run.unanswered())},
                                          {"unchanged", std::to_string(run.unchanged())},
                                          {"unpainted", std::to_string(run.unpainted())},
                                          {"gap_ms", std::to_string(gap)}});
    // The four files need not have the same length: a read whose value was not painted in time has
    // no painting sample, so lines must not be paired across files by position.
    if (!writeSamples(prefix + ".ns", run.samples()) ||
        !writeSamples(prefix + "-handling.ns", run.handlingSamples()) ||
        !writeSamples(prefix + "-painting.ns", run.paintSamples()) ||
        !writeSamples(prefix + "-trace.ns", run.traceSamples()))
        return fail("cannot write " + prefix + ".*");
    // Samples are in nanoseconds, so dividing by 1000 prints microseconds: a median of 52,300,000
    // shows as 52300.0 us.
    const SampleStats stats(run.samples());
    std::printf("tool: %zu reads, median %.1f us, p99 %.1f us, %d without reply\n", stats.count(),
                double(stats.median()) / 1000.0, double(stats.percentile(99)) / 1000.0,
                run.unanswered());
    return 0;
}

// Polls for a time and also measures an idle stretch, and writes both into one key and value file.
// The idle figures let the cost of the open window be told apart from that of polling.
int runPoll(int argc, char **argv, const BenchOptions &options)
{
    std::string error;
    long long period = 0, seconds = 0, idleSeconds = 0;
    // The numbers after each name are the default, the lowest and the highest value. The chain
    // stops at the first failure, so error holds that option's message.
    if (!requireOptions(options, {"dir", "out"}, &error) ||
        !options.integer("period", 50, 50, 60000, &period, &error) ||
        !options.integer("seconds", 30, 1, 3600, &seconds, &error) ||
        !options.integer("idle-seconds", 10, 1, 3600, &idleSeconds, &error))
        return fail(error);
    ToolWindow::Kind kind = ToolWindow::Kind::Shipped;
    if (!windowKind(options, &kind, &error))
        return fail(error);
    QApplication app(argc, argv);
    ToolWindow tool(QString::fromStdString(options.text("dir")), kind);
    // Seconds become milliseconds here; the upper limit of 3600 gives 3,600,000, well within an
    // int.
    PollRun run(tool, static_cast<int>(period), static_cast<int>(seconds * 1000),
                static_cast<int>(idleSeconds * 1000));
    QObject::connect(&run, &PollRun::finished, &app, &QApplication::quit);
    whenShown(tool, app, [&run] { run.start(); });
    app.exec();

    // A reference into run, which stays in scope until the function returns.
    const PollRun::Result &r = run.result();
    const std::map<std::string, std::string> values{
        {"period_ms", std::to_string(r.periodMs)},
        {"poll_wall_ns", std::to_string(r.pollWallNs)},
        {"poll_cpu_ns", std::to_string(r.pollCpuNs)},
        {"poll_x_cpu_ns", std::to_string(r.pollXCpuNs)},
        {"x_pid", std::to_string(r.xPid)},
        {"replies", std::to_string(r.replies)},
        {"writes", std::to_string(r.writes)},
        {"counter", r.counterText.toStdString()},
        {"idle_wall_ns", std::to_string(r.idleWallNs)},
        {"idle_cpu_ns", std::to_string(r.idleCpuNs)},
        {"idle_x_cpu_ns", std::to_string(r.idleXCpuNs)},
        {"vmhwm_kib", std::to_string(r.vmHwmKiB)},
        {"maxrss_kib", std::to_string(r.maxRssKiB)},
        {"messages", r.messages.join(QStringLiteral(" | ")).toStdString()},
        {"active_window", r.activeWindow ? "1" : "0"},
        {"focus_widget", r.focusWidget.toStdString()}};
    // Written before the outcome is judged, so a run with messages or without replies still leaves
    // its figures to look at.
    if (!keyvaluefile::write(options.text("out"), values))
        return fail("cannot write " + options.text("out"));
    // CPU time over wall time, as a percentage of one core: 0.3 s of CPU in 30 s prints 1.000 %.
    std::printf("poll: %d writes, %d replies in %.1f s, CPU %.3f %%\n", r.writes, r.replies,
                double(r.pollWallNs) / 1e9, 100.0 * double(r.pollCpuNs) / double(r.pollWallNs));
    // Exit code 0 needs both at least one reply and no message; figures from a window that got no
    // answers would not show the cost of polling.
    return r.messages.isEmpty() && r.replies > 0 ? 0 : 1;
}

// Follows the same course as the other window runs, but takes no --window option, since the kind
// is fixed below.
int runWidgets(int argc, char **argv, const BenchOptions &options)
{
    std::string error;
    long long period = 0, replyAfter = 0, seconds = 0;
    // The order matters: period must be read first because the limit of reply-after is taken from
    // it. With a period of 50 the reply may come 0 to 49 ms after the tick, so it falls before the
    // next one; with a period of 1 only 0 is allowed.
    if (!requireOptions(options, {"dir", "out"}, &error) ||
        !options.integer("period", 50, 1, 60000, &period, &error) ||
        !options.integer("reply-after", 0, 0, period - 1, &replyAfter, &error) ||
        !options.integer("seconds", 30, 1, 3600, &seconds, &error))
        return fail(error);
    QApplication app(argc, argv);
    // The floor of the form's own widget writes: the form alone, no shell.
    ToolWindow tool(QString::fromStdString(options.text("dir")), ToolWindow::Kind::Form);
    WidgetFloorRun run(tool, static_cast<int>(period), static_cast<int>(replyAfter),
                       static_cast<int>(seconds * 1000));
    QObject::connect(&run, &WidgetFloorRun::finished, &app, &QApplication::quit);
    whenShown(tool, app, [&run] { run.start(); });
    app.exec();

    const WidgetFloorRun::Result &r = run.result();
    const std::string prefix = options.text("out");
    // The samples are written only if the key and value file was, since the chain stops at the
    // first failure, and a single message covers all three files.
    if (!keyvaluefile::write(prefix + ".txt", {{"period_ms", std::to_string(r.periodMs)},
                                               {"reply_after_ms", std::to_string(r.replyAfterMs)},
                                               {"ticks", std::to_string(r.ticks)},
                                               {"wall_ns", std::to_string(r.wallNs)},
                                               {"cpu_ns", std::to_string(r.cpuNs)},
                                               {"x_cpu_ns", std::to_string(r.xCpuNs)},
                                               {"x_pid", std::to_string(r.xPid)}}) ||
        !writeSamples(prefix + "-boxes.ns", r.boxesNs) ||
        !writeSamples(prefix + "-reply.ns", r.replyNs))
        return fail("cannot write " + prefix + ".txt and its samples");
    const SampleStats boxes(r.boxesNs);
    std::printf("widgets: %lld ticks every %d ms in %.1f s, CPU %.3f %%, reply writes to the boxes "
                "median %.1f us\n",
                r.ticks, r.periodMs, double(r.wallNs) / 1e9,
                100.0 * double(r.cpuNs) / double(r.wallNs), double(boxes.median()) / 1000.0);
    // Without a single tick there is nothing measured, so the exit code is 1 even though the files
    // were written.
    return r.ticks > 0 ? 0 : 1;
}

// Makes no QApplication in this process, unlike the runs above; argc and argv are therefore not
// needed.
int runStartup(const BenchOptions &options)
{
    std::string error;
    long long runs = 0;
    if (!requireOptions(options, {"dir", "out"}, &error) ||
        !options.integer("runs", 10, 1, 1000, &runs, &error))
        return fail(error);
    ToolWindow::Kind kind = ToolWindow::Kind::Shipped;
    if (!windowKind(options, &kind, &error))
        return fail(error);
    std::vector<std::int64_t> samples;
    // One call covers all the starts and fills samples; on failure its message is printed and no
    // file is written.
    if (!startupprobe::measure(options.text("dir"), kind, static_cast<int>(runs), &samples, &error))
        return fail(error);
    if (!writeSamples(options.text("out"), samples))
        return fail("cannot write " + options.text("out"));
    const SampleStats stats(samples);
    // Divided by a million, from nanoseconds to milliseconds, as starts take far longer than
    // single reads.
    std::printf("startup: %zu starts, median %.1f ms\n", stats.count(),
                double(stats.median()) / 1e6);
    return 0;
}

// Needs no window or application object: the logger is a separate process, and loggerrun::run
// blocks until it has been stopped and reaped.
int runLogger(const BenchOptions &options)
{
    std::string error;
    long long baud = 0, period = 0, seconds = 0;
    if (!requireOptions(options, {"exe", "dir", "out"}, &error) ||
        !options.integer("baud", 19200, 4800, 19200, &baud, &error) ||
        !options.integer("period", 50, 50, 60000, &period, &error) ||
        !options.integer("seconds", 30, 1, 3600, &seconds, &error))
        return fail(error);
    loggerrun::Settings settings;
    settings.executable = options.text("exe");
    settings.settingsDir = options.text("dir");
    settings.port = options.text("port", "COM1");
    settings.baud = static_cast<int>(baud);
    settings.periodMs = static_cast<int>(period);
    settings.seconds = static_cast<int>(seconds);
    const std::string prefix = options.text("out");
    // Both names are built from the prefix, so runs that are to be kept need different prefixes:
    // "a" gives a-record.csv and a-errors.txt, with the figures in a.txt.
    settings.record = prefix + "-record.csv";
    settings.errors = prefix + "-errors.txt";
    loggerrun::Result r;
    // On failure PREFIX.txt is not written, though the record and the error output may already
    // exist and can show what went wrong.
    if (!loggerrun::run(settings, &r, &error))
        return fail(error);
    // The poll_ values cover only the steady polling; the life_ values and maxrss_kib also take in
    // start-up and stop, so the two groups are not to be compared directly.
    const std::map<std::string, std::string> values{
        {"period_ms", std::to_string(period)},
        {"poll_wall_ns", std::to_string(r.pollWallNs)},
        {"poll_cpu_ns", std::to_string(r.pollCpuNs)},
        {"poll_stat_cpu_ns", std::to_string(r.pollStatCpuNs)},
        {"vmhwm_kib", std::to_string(r.vmHwmKiB)},
        {"vmrss_kib", std::to_string(r.vmRssKiB)},
        {"threads", std::to_string(r.threads)},
        {"life_wall_ns", std::to_string(r.lifeWallNs)},
        {"life_cpu_ns", std::to_string(r.lifeCpuNs)},
        {"maxrss_kib", std::to_string(r.maxRssKiB)},
        {"exit_code", std::to_string(r.exitCode)}};
    if (!keyvaluefile::write(prefix + ".txt", values))
        return fail("cannot write " + prefix + ".txt");
    // VmHWM is in KiB, so 1024 turns it into MiB: 5120 KiB prints as 5.0.
    std::printf("th5061e-log: %.1f s polling, CPU %.3f %%, VmHWM %.1f MiB\n",
                double(r.pollWallNs) / 1e9, 100.0 * double(r.pollCpuNs) / double(r.pollWallNs),
                double(r.vmHwmKiB) / 1024.0);
    return 0;
}

// Measures nothing itself; it works from the results directory. The rounds, baud and period are
// passed on to the report as settings.
int runReport(const BenchOptions &options)
{
    std::string error;
    long long rounds = 0, baud = 0, period = 0, check = 0;
    if (!requireOptions(options, {"results"}, &error) ||
        !options.integer("check", 0, 0, 1, &check, &error) ||
        !options.integer("rounds", 1, 1, 100, &rounds, &error) ||
        !options.integer("baud", 19200, 300, 4000000, &baud, &error) ||
        !options.integer("period", 50, 50, 60000, &period, &error))
        return fail(error);
    ReportSettings settings;
    settings.dir = options.text("results");
    settings.rounds = static_cast<int>(rounds);
    settings.baud = static_cast<int>(baud);
    settings.periodMs = static_cast<int>(period);
    int missed = 0;
    // False means the report could not be made and gives exit code 1; missed targets are counted
    // apart from that, in missed.
    if (!printReport(settings, &missed, &error))
        return fail(error);
    // A missed target fails only a check; the plain run just reports.
    return check && missed > 0 ? 3 : 0;
}

// Loading without an error is not enough: the directory may hold no polling rounds, and measured()
// catches that before anything is printed.
int runShell(const BenchOptions &options)
{
    std::string error;
    if (!requireOptions(options, {"results"}, &error))
        return fail(error);
    ShellRounds rounds;
    if (!loadShellRounds(options.text("results"), &rounds, &error))
        return fail(error);
    if (!rounds.measured())
        return fail("no polling rounds in " + options.text("results") +
                    " (poll.txt and form-poll.txt)");
    printShellRounds(rounds);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // argv[1] is read next, so a call without a subcommand has to leave here.
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    BenchOptions options;
    std::string error;
    // Options begin at index 2, after the program and the subcommand. A parse error prints its
    // message and then the help, and the exit code is the 2 from usage(), not the 1 from fail().
    if (!options.parse(argc, argv, 2, &error)) {
        fail(error);
        return usage();
    }
    if (command == "latency")
        return runLatency(argc, argv, options);
    if (command == "poll")
        return runPoll(argc, argv, options);
    if (command == "widgets")
        return runWidgets(argc, argv, options);
    if (command == "startup")
        return runStartup(options);
    // Takes the moment of the spawn as a number, so that the time can be counted from before this
    // process existed. It is left out of the help because it is not a command for users.
    if (command == "startup-child") {
        long long spawned = 0;
        // The default of 0 lies outside the allowed range, but requireOptions has already turned
        // away a call without the option. The upper limit is that of the type, as a nanosecond
        // clock reading has no smaller natural bound.
        if (!requireOptions(options, {"dir", "spawned-ns"}, &error) ||
            !options.integer("spawned-ns", 0, 1, std::numeric_limits<long long>::max(), &spawned,
                             &error))
            return fail(error);
        ToolWindow::Kind kind = ToolWindow::Kind::Shipped;
        if (!windowKind(options, &kind, &error))
            return fail(error);
        return startupprobe::runChild(argc, argv, options.text("dir"), kind, spawned);
    }
    if (command == "logger")
        return runLogger(options);
    if (command == "report")
        return runReport(options);
    if (command == "shell")
        return runShell(options);
    // Reached only when no subcommand matched, so an unknown one gets the help and exit code 2.
    return usage();
}
