#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Order statistics over a set of samples, nearest-rank percentiles.
class SampleStats
{
public:
    explicit SampleStats(std::vector<std::int64_t> samples);

    bool empty() const { return m_sorted.empty(); }
    std::size_t count() const { return m_sorted.size(); }
    // p in 0..100; 0 for an empty set.
    std::int64_t percentile(double p) const;
    std::int64_t median() const { return percentile(50); }
    std::int64_t min() const;
    std::int64_t max() const;

private:
    std::vector<std::int64_t> m_sorted;
};

// One integer per line; blank lines are skipped. False when the file cannot
// be read or holds anything else.
bool readSamples(const std::string &path, std::vector<std::int64_t> *samples, std::string *error);
bool writeSamples(const std::string &path, const std::vector<std::int64_t> &samples);
