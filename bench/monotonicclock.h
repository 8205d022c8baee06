#pragma once

#include <cstdint>
#include <ctime>

// The clock the simulated instrument stamps its request log with, so times
// taken here and there can be compared directly.
inline std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
