#include "bench/samplestats.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

SampleStats::SampleStats(std::vector<std::int64_t> samples) : m_sorted(std::move(samples))
{
    std::sort(m_sorted.begin(), m_sorted.end());
}

std::int64_t SampleStats::percentile(double p) const
{
    if (m_sorted.empty())
        return 0;
    // Nearest rank: the smallest sample with at least p % of the set at or below it.
    const double rank = std::ceil(p / 100.0 * double(m_sorted.size()));
    const std::size_t index =
        rank < 1 ? 0 : std::min(m_sorted.size() - 1, static_cast<std::size_t>(rank) - 1);
    return m_sorted[index];
}

std::int64_t SampleStats::min() const
{
    return m_sorted.empty() ? 0 : m_sorted.front();
}

std::int64_t SampleStats::max() const
{
    return m_sorted.empty() ? 0 : m_sorted.back();
}

bool readSamples(const std::string &path, std::vector<std::int64_t> *samples, std::string *error)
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
        std::istringstream fields(line);
        long long value = 0;
        std::string rest;
        if (!(fields >> value)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            *error = path + ":" + std::to_string(number) + ": not a number";
            return false;
        }
        if (fields >> rest) {
            *error = path + ":" + std::to_string(number) + ": more than one number";
            return false;
        }
        samples->push_back(value);
    }
    return true;
}

bool writeSamples(const std::string &path, const std::vector<std::int64_t> &samples)
{
    std::ofstream out(path, std::ios::trunc);
    for (const std::int64_t s : samples)
        out << s << '\n';
    return bool(out);
}
