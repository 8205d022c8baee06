#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rows of a th5061e-log record, as far as the bench needs them.
struct LoggerRow
{
    // Milliseconds since the first request, from elapsed_s.
    std::int64_t elapsedMs = 0;
    std::string status;
    // response_ms in microseconds (the record has it to 10 us); empty when the
    // row has none.
    std::optional<std::int64_t> responseUs;
};

// Skips the "# " metadata lines and the header row; false with a message for
// a file that cannot be read or a row that is not the logger's.
bool readLoggerRecord(const std::string &path, std::vector<LoggerRow> *rows, std::string *error);
