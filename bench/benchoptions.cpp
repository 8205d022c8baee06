/*
 * Turns the command line into a map of option values and hands them out as text or as checked
 * numbers. parse() must run first; later lookups fall back to the caller's default for a missing
 * name.
 */
#include "bench/benchoptions.h"

#include <cerrno>
#include <cstdlib>

bool BenchOptions::parse(int argc, char **argv, int first, std::string *error)
{
    for (int i = first; i < argc; i += 2) {
        const std::string name = argv[i];
        // The length test also refuses a bare "--", which would store an empty name.
        if (name.size() < 3 || name.compare(0, 2, "--") != 0) {
            *error = "unexpected argument '" + name + "'";
            return false;
        }
        if (i + 1 >= argc) {
            *error = name + " needs a value";
            return false;
        }
        // A repeated option keeps its last value.
        m_values[name.substr(2)] = argv[i + 1];
    }
    return true;
}

std::string BenchOptions::text(const std::string &name, const std::string &fallback) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

bool BenchOptions::integer(const std::string &name, long long fallback, long long low,
                           long long high, long long *value, std::string *error) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end()) {
        *value = fallback;
        return true;
    }
    const char *begin = it->second.c_str();
    char *end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success. The end pointer
    // then refuses empty text and trailing characters such as "12ms".
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (errno != 0 || end == begin || *end != '\0' || parsed < low || parsed > high) {
        *error = "--" + name + " must be a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + it->second + "'";
        return false;
    }
    *value = parsed;
    return true;
}
