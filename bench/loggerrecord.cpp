/*
 * Parses the logger's CSV into elapsed times, statuses and optional response times. Each line is
 * stripped of its CR, then either skipped, taken as a header or read as a row. The header fixes
 * the column positions and the field count that later rows are held to, so it must come first.
 * Rows are appended as they pass, and a failure leaves the earlier ones in the caller's vector.
 */
#include "bench/loggerrecord.h"

#include "readings/recordcolumns.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

constexpr const char *HeaderStart = "time,elapsed_s,";

// Where the writer's column of that kind is in a header row's fields; -1 when absent.
int columnOf(const std::vector<std::string> &header, readings::ColumnKind kind)
{
    // The name comes from the writer's own column table, so a column may sit anywhere in the
    // header.
    for (const readings::RecordColumn &column : readings::recordColumns()) {
        if (column.kind != kind)
            continue;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == column.name)
                return int(i);
        }
    }
    return -1;
}

// Fields of one CSV line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string &line)
{
    // Starts with one empty field and opens another at each comma, so "a,,b" gives three fields
    // and a trailing comma gives an empty last one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Looks ahead one character: a doubled quote adds one quote and stays inside the
            // field, a lone one ends the quoting.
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

// The whole text must be a finite number: "12x" stops strtod early, and "nan" and "inf" parse but
// are refused. The value may be overwritten even on false.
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
    std::size_t fieldCount = 0;
    int elapsed = -1, status = -1, response = -1;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Tested on every line, so a header met again further down sets the positions anew.
        if (line.compare(0, std::char_traits<char>::length(HeaderStart), HeaderStart) == 0) {
            const std::vector<std::string> names = csvFields(line);
            fieldCount = names.size();
            elapsed = columnOf(names, readings::ColumnKind::Elapsed);
            status = columnOf(names, readings::ColumnKind::Status);
            response = columnOf(names, readings::ColumnKind::ResponseMs);
            header = elapsed >= 0 && status >= 0 && response >= 0;
            if (!header) {
                *error = path + ":" + std::to_string(number) + ": not a header row of th5061e-log";
                return false;
            }
            continue;
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!header) {
            *error = where + "a row before the header row";
            return false;
        }
        const std::vector<std::string> fields = csvFields(line);
        double elapsedS = 0;
        // The count is checked first, which keeps the three column indexes inside the row's
        // fields.
        if (fields.size() != fieldCount || !decimal(fields[std::size_t(elapsed)], &elapsedS)) {
            *error = where + "not a row of th5061e-log";
            return false;
        }
        LoggerRow row;
        // Rounded, not cut, since a decimal fraction is seldom exact in binary: 1.235 s becomes
        // 1235 ms.
        row.elapsedMs = std::llround(elapsedS * 1000.0);
        row.status = fields[std::size_t(status)];
        const std::string &responseText = fields[std::size_t(response)];
        double responseMs = 0;
        // An empty field leaves responseUs unset; any other text that is not a number fails the
        // file.
        if (decimal(responseText, &responseMs))
            row.responseUs = std::llround(responseMs * 1000.0);
        else if (!responseText.empty()) {
            *error = where + "response_ms '" + responseText + "' is not a number";
            return false;
        }
        rows->push_back(row);
    }
    return true;
}
