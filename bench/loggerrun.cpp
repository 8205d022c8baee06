/*
 * Starts the logger as a child process and measures it from outside in three phases: waiting for
 * the first row, polling for a fixed time, and stopping on SIGINT. The polling figures are
 * differences between two readings of the live child, while the lifetime figures come from the
 * usage the kernel hands over when the child is reaped. Once the child has started, each way out
 * leaves it reaped, either because it ended or because it was killed.
 */
#include "bench/loggerrun.h"

#include "bench/childusage.h"
#include "bench/monotonicclock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; the child is given the bench's own environment.
extern char **environ;

namespace loggerrun {
namespace {

// A logger that has written no row by then is stuck, not slow.
constexpr std::int64_t FirstRowLimitNs = 10'000'000'000;
// It ends once the open request closes: well under a second at 19200 baud.
constexpr std::int64_t StopLimitNs = 5'000'000'000;
// How often the bench looks; its own waking is not the logger's cost.
constexpr auto LookEvery = std::chrono::milliseconds(10);

// The record has a row once a line follows the header row.
bool hasRow(const std::string &path)
{
    // Reads from the top at each look. A record not yet created fails the first getline and so
    // counts as having no row.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (header && line.back() == '\r')
            return true; // a whole row, ended by its CRLF
        header = true;
    }
    return false;
}

// The child's status once it has ended, without waiting otherwise.
bool reaped(pid_t pid, int *status, rusage *usage)
{
    for (;;) {
        // With WNOHANG, wait4 gives 0 while the child runs and its pid once it has ended. After a
        // true return the pid is released and must not be signalled or waited for again.
        const pid_t rc = ::wait4(pid, status, WNOHANG, usage);
        if (rc == pid)
            return true;
        if (rc < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Takes the raw wait status, not an exit code; the macros tell a normal exit from death by a
// signal.
std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Only for a child not yet reaped. SIGKILL cannot be caught, so the blocking wait ends, and it
// leaves no zombie behind.
void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool run(const Settings &s, Result *result, std::string *error)
{
    std::vector<std::string> args = {"th5061e-log",
                                     "-p",
                                     s.port,
                                     "--settings",
                                     s.settingsDir,
                                     "-b",
                                     std::to_string(s.baud),
                                     "-i",
                                     std::to_string(s.periodMs),
                                     "-o",
                                     s.record};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, s.errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const std::int64_t spawnedNs = monotonicNs();
    // posix_spawn returns the error number itself rather than setting errno, hence strerror(rc)
    // below.
    const int rc =
        ::posix_spawn(&pid, s.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = "cannot start " + s.executable + ": " + std::strerror(rc);
        return false;
    }

    int status = 0;
    rusage usage{};
    // The record is looked at before the child, so a logger that writes a row and then ends is
    // caught by the polling loop instead.
    while (!hasRow(s.record)) {
        if (reaped(pid, &status, &usage)) {
            *error = "th5061e-log ended before its first row (" + exitText(status) + "); see " +
                     s.errors;
            return false;
        }
        if (monotonicNs() - spawnedNs > FirstRowLimitNs) {
            killAndReap(pid);
            *error = "th5061e-log wrote no row in 10 s; is the simulator linked at " + s.port +
                     "? see " + s.errors;
            return false;
        }
        std::this_thread::sleep_for(LookEvery);
    }

    const std::int64_t startNs = monotonicNs();
    const std::int64_t startCpu = childusage::cpuNs(pid);
    const std::int64_t startStatCpu = childusage::statCpuNs(pid);
    const std::int64_t endNs = startNs + std::int64_t(s.seconds) * 1'000'000'000;
    while (monotonicNs() < endNs) {
        if (reaped(pid, &status, &usage)) {
            *error = "th5061e-log ended while polling (" + exitText(status) + "); see " + s.errors;
            return false;
        }
        const std::int64_t leftNs = endNs - monotonicNs();
        // Sleeps at most 100 ms so that an early end is noticed, and less near the end: with 30 ms
        // left it sleeps 30 ms. A negative remainder returns at once.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(
            leftNs, std::chrono::nanoseconds(std::chrono::milliseconds(100)).count())));
    }
    // Must be read before the signal, while the child is still polling and its /proc entries
    // describe a live process.
    const childusage::Memory memory = childusage::memory(pid);
    const std::int64_t stopCpu = childusage::cpuNs(pid);
    const std::int64_t stopStatCpu = childusage::statCpuNs(pid);
    result->pollWallNs = monotonicNs() - startNs;
    // A negative reading means failure, and a difference taken from it would look like a real
    // figure.
    if (startCpu < 0 || stopCpu < 0 || startStatCpu < 0 || stopStatCpu < 0) {
        killAndReap(pid);
        *error = "cannot read the CPU time of th5061e-log from /proc";
        return false;
    }
    result->pollCpuNs = stopCpu - startCpu;
    result->pollStatCpuNs = stopStatCpu - startStatCpu;
    result->vmHwmKiB = memory.vmHwmKiB;
    result->vmRssKiB = memory.vmRssKiB;
    result->threads = memory.threads;

    ::kill(pid, SIGINT);
    const std::int64_t signalledNs = monotonicNs();
    while (!reaped(pid, &status, &usage)) {
        if (monotonicNs() - signalledNs > StopLimitNs) {
            killAndReap(pid);
            *error = "th5061e-log did not end within 5 s of SIGINT";
            return false;
        }
        std::this_thread::sleep_for(LookEvery);
    }
    result->lifeWallNs = monotonicNs() - spawnedNs;
    // User and system time are added, seconds and microseconds apart: 1 s + 0 s and 250000 us +
    // 50000 us make 1,300,000,000 ns.
    result->lifeCpuNs =
        (std::int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1'000'000'000 +
        (std::int64_t(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
    result->maxRssKiB = usage.ru_maxrss;
    // Death by a signal is stored as -1, so it fails the test below just as a nonzero exit code
    // does. The result is already filled in by then.
    result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result->exitCode != 0) {
        *error = "th5061e-log ended with " + exitText(status) + " after SIGINT; see " + s.errors;
        return false;
    }
    return true;
}

} // namespace loggerrun
