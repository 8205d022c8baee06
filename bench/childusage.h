#pragma once

#include <cstdint>
#include <sys/types.h>

// What another process (here the logger, a child of the bench) has used so
// far, read from /proc while it runs.
namespace childusage {

// Time on a CPU, user plus system, of the threads it has now: the sum of the
// first field of /proc/PID/task/*/schedstat, in nanoseconds; -1 when unreadable.
std::int64_t cpuNs(pid_t pid);
// utime + stime from /proc/PID/stat (all threads, also ended ones), in
// clock ticks, converted to nanoseconds; -1 when unreadable.
std::int64_t statCpuNs(pid_t pid);

struct Memory
{
    long vmHwmKiB = -1;
    long vmRssKiB = -1;
    int threads = -1;
};
// VmHWM, VmRSS and Threads from /proc/PID/status; -1 for what cannot be read.
Memory memory(pid_t pid);

} // namespace childusage
