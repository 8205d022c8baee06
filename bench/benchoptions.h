#pragma once

#include <map>
#include <string>

// "--name value" pairs after the subcommand; every option takes a value.
class BenchOptions
{
public:
    // False with a message for a stray word or an option without a value.
    bool parse(int argc, char **argv, int first, std::string *error);

    bool has(const std::string &name) const { return m_values.count(name) != 0; }
    std::string text(const std::string &name, const std::string &fallback = {}) const;
    // The fallback when absent; false with a message when not a whole number in range.
    bool integer(const std::string &name, long long fallback, long long low, long long high,
                 long long *value, std::string *error) const;

private:
    std::map<std::string, std::string> m_values;
};
