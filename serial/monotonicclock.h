#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// Monotonic microseconds: the time base of the tap and the transaction
// tracker. On Linux this is CLOCK_MONOTONIC, the clock the simulator logs with.
inline qint64 monotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A clock that tests can replace.
using MonotonicClock = std::function<qint64()>;
