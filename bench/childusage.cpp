/*
 * Each call opens its files under /proc afresh and keeps no state, so usage over a stretch is the
 * difference of two readings. Files that cannot be opened yield -1 values, not an error. The two
 * CPU readings differ: one adds up the threads still listed and can fall when a thread ends, the
 * other moves in whole clock ticks.
 */
#include "bench/childusage.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace childusage {

std::int64_t cpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (!dir)
        return -1;
    std::int64_t total = 0;
    // Tells a real sum of 0 from no thread read at all, which gives -1.
    bool any = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::FILE *file = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!file)
            continue; // a thread that ended in between
        long long ns = 0;
        if (std::fscanf(file, "%lld", &ns) == 1) {
            total += ns;
            any = true;
        }
        std::fclose(file);
    }
    ::closedir(dir);
    return any ? total : -1;
}

std::int64_t statCpuNs(pid_t pid)
{
    std::FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return -1;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read)
        return -1;
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    const char *rest = std::strrchr(line, ')');
    if (!rest)
        return -1;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 skipped, then utime (14) and stime (15).
    if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    // Multiplying before dividing keeps the fractions of a second: at 100 ticks per second, 250
    // ticks give 2500000000 ns.
    return std::int64_t((utime + stime) * 1000000000ULL / static_cast<unsigned long long>(ticks));
}

Memory memory(pid_t pid)
{
    Memory m;
    std::FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!file)
        return m;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        // sscanf skips the blanks after the label and stops before the unit; a label that does not
        // appear leaves its field at -1.
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::sscanf(line + 6, "%ld", &m.vmHwmKiB);
        else if (std::strncmp(line, "VmRSS:", 6) == 0)
            std::sscanf(line + 6, "%ld", &m.vmRssKiB);
        else if (std::strncmp(line, "Threads:", 8) == 0)
            std::sscanf(line + 8, "%d", &m.threads);
    }
    std::fclose(file);
    return m;
}

} // namespace childusage
