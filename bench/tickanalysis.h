#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The polling ticks as the instrument saw them: one request time per line of
// the simulator's time log, compared with the period the timer was given.
struct TickAnalysis
{
    std::size_t requests = 0;
    // Interval minus period, microseconds, one per pair of successive requests.
    std::vector<std::int64_t> deviationsUs;
    // Absolute values of the above.
    std::vector<std::int64_t> absDeviationsUs;
    std::int64_t shortestUs = 0;
    std::int64_t longestUs = 0;
    // Ticks that should have come in a gap of 1.5 periods or more.
    int missed = 0;
    // Gaps under half a period: two requests for one tick.
    int doubled = 0;
};

// Lines "MICROSECONDS HEX..."; false with a message for anything else.
bool readRequestTimes(const std::string &path, std::vector<std::int64_t> *timesUs,
                      std::string *error);
TickAnalysis analyseTicks(const std::vector<std::int64_t> &timesUs, std::int64_t periodUs);
