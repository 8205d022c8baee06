/*
 * Turns a log of request times into figures on how evenly a polling timer ticked.
 * readRequestTimes() takes the leading number of each line, and analyseTicks() compares the gaps
 * between neighbours with the nominal period.
 */
#include "bench/tickanalysis.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

bool readRequestTimes(const std::string &path, std::vector<std::int64_t> *timesUs,
                      std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Blank lines are skipped but still counted, so the number in an error message matches the
        // file.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream fields(line);
        long long us = 0;
        if (!(fields >> us) || us < 0) {
            *error = path + ":" + std::to_string(number) + ": no time at the start of the line";
            return false;
        }
        timesUs->push_back(us);
    }
    return true;
}

TickAnalysis analyseTicks(const std::vector<std::int64_t> &timesUs, std::int64_t periodUs)
{
    TickAnalysis a;
    a.requests = timesUs.size();
    // Guards the division below; only the request count is filled in then.
    if (periodUs <= 0)
        return a;
    for (std::size_t i = 1; i < timesUs.size(); ++i) {
        const std::int64_t interval = timesUs[i] - timesUs[i - 1];
        a.deviationsUs.push_back(interval - periodUs);
        a.absDeviationsUs.push_back(std::abs(interval - periodUs));
        a.shortestUs = i == 1 ? interval : std::min(a.shortestUs, interval);
        a.longestUs = i == 1 ? interval : std::max(a.longestUs, interval);
        // With a period of 50000, a gap of 24999 counts as doubled and 74999 as neither. A gap of
        // 125000 gives (125000 + 25000) / 50000 - 1 = 2 missed.
        if (2 * interval < periodUs)
            ++a.doubled;
        else if (2 * interval >= 3 * periodUs)
            // A gap of k periods (rounded) holds k - 1 lost ticks.
            a.missed += static_cast<int>((interval + periodUs / 2) / periodUs) - 1;
    }
    return a;
}
