#include "bench/loggerrecord.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

constexpr const char *HeaderStart = "time,elapsed_s,";
// time, elapsed_s, address, temperature_c, humidity_rh, status, response_ms, reply_hex
constexpr std::size_t FieldCount = 8;

// Fields of one CSV line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string &line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool decimal(const std::string &text, double *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*value);
}

} // namespace

bool readLoggerRecord(const std::string &path, std::vector<LoggerRow> *rows, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.compare(0, std::char_traits<char>::length(HeaderStart), HeaderStart) == 0) {
            header = true;
            continue;
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!header) {
            *error = where + "a row before the header row";
            return false;
        }
        const std::vector<std::string> fields = csvFields(line);
        double elapsedS = 0;
        if (fields.size() != FieldCount || !decimal(fields[1], &elapsedS)) {
            *error = where + "not a row of th5061e-log";
            return false;
        }
        LoggerRow row;
        row.elapsedMs = std::llround(elapsedS * 1000.0);
        row.status = fields[5];
        double responseMs = 0;
        if (decimal(fields[6], &responseMs))
            row.responseUs = std::llround(responseMs * 1000.0);
        else if (!fields[6].empty()) {
            *error = where + "response_ms '" + fields[6] + "' is not a number";
            return false;
        }
        rows->push_back(row);
    }
    return true;
}
