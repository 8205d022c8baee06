/*
 * Stores a string map as text lines and merges such lines back into the caller's map, whose other
 * entries stay; keys and values must not contain line breaks.
 */
#include "bench/keyvaluefile.h"

#include <fstream>

namespace keyvaluefile {

bool read(const std::string &path, std::map<std::string, std::string> *values, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // a=b=c gives key a and value b=c; a repeated key keeps its last value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        (*values)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

bool write(const std::string &path, const std::map<std::string, std::string> &values)
{
    std::ofstream out(path, std::ios::trunc);
    for (const auto &[key, value] : values)
        out << key << '=' << value << '\n';
    return bool(out);
}

} // namespace keyvaluefile
