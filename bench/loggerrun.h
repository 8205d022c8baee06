#pragma once

#include <cstdint>
#include <string>

// th5061e-log run as a user runs it, measured from the outside: spawned with
// -p PORT --settings DIR -b BAUD -i PERIOD -o RECORD, left polling for a
// fixed time once its first row is in the record, then stopped with SIGINT.
namespace loggerrun {

struct Settings
{
    std::string executable;
    std::string settingsDir;
    std::string port = "COM1";
    int baud = 19200;
    int periodMs = 50;
    int seconds = 30;
    std::string record;
    // The logger's standard error (its summary).
    std::string errors;
};

struct Result
{
    // From the first row in the record to just before SIGINT.
    std::int64_t pollWallNs = 0;
    std::int64_t pollCpuNs = 0;     // schedstat of its threads
    std::int64_t pollStatCpuNs = 0; // utime + stime, clock ticks
    // Read just before SIGINT.
    long vmHwmKiB = -1;
    long vmRssKiB = -1;
    int threads = -1;
    // Spawn to reap, and getrusage of the reaped child: start-up and stop included.
    std::int64_t lifeWallNs = 0;
    std::int64_t lifeCpuNs = 0;
    long maxRssKiB = 0;
    int exitCode = -1;
};

// False with a message when the logger does not start, writes no row, dies
// early or does not end within a few seconds of SIGINT (it is then killed).
bool run(const Settings &settings, Result *result, std::string *error);

} // namespace loggerrun
