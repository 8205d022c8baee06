#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

// Monotonic microseconds: the time base of the tap and the transaction
// tracker. On Linux this is CLOCK_MONOTONIC, the clock the simulator logs with.
inline qint64 monotonicUs()
{
#ifdef Q_OS_LINUX
    // The same clock as steady_clock's, read without its library's call.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
#else
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

// A clock that tests can replace.
using MonotonicClock = std::function<qint64()>;
