#include "bench/processusage.h"

#include "bench/childusage.h"

#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace processusage {

std::int64_t cpuNs()
{
    // The process clock is the user plus system time of all threads, like
    // getrusage, but in nanoseconds rather than microseconds.
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long peakRssKiB()
{
    return childusage::memory(::getpid()).vmHwmKiB;
}

long rssKiB()
{
    return childusage::memory(::getpid()).vmRssKiB;
}

long maxRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace processusage
