#pragma once

#include <cstdint>

// What this process has used so far: CPU time of all its threads, and the
// peak resident set.
namespace processusage {

// User plus system time, nanoseconds.
std::int64_t cpuNs();
// VmHWM from /proc/self/status in KiB; -1 when it cannot be read.
long peakRssKiB();
// VmRSS from /proc/self/status in KiB; -1 when it cannot be read.
long rssKiB();
// ru_maxrss in KiB.
long maxRssKiB();

} // namespace processusage
