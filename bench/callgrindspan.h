#pragma once

// Marks the stretch that callgrind counts when the bench runs under
// `valgrind --tool=callgrind --collect-atstart=no`; outside valgrind (or
// without its headers) these do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TH_CALLGRIND_AVAILABLE 1
#endif

namespace callgrindspan {

inline void begin()
{
#ifdef TH_CALLGRIND_AVAILABLE
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void end()
{
#ifdef TH_CALLGRIND_AVAILABLE
    // Collection stays off from here; the dump at exit holds the span alone.
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

} // namespace callgrindspan
