#pragma once

#include <string>

// Reads what the measuring runs left in one folder and prints the table,
// the targets met and missed, and the one-line summary. Returns false, with
// a message, when a file is missing or spoilt; otherwise *missed holds the
// number of targets missed (a target not measured in the run is not missed).
struct ReportSettings
{
    std::string dir;
    int rounds = 1;
    int baud = 19200;
    int periodMs = 50;
};

bool printReport(const ReportSettings &settings, int *missed, std::string *error);

// The instruction count (Ir) of a callgrind output file: its "totals:" or
// "summary:" line. False with a message when there is none.
bool readCallgrindTotal(const std::string &path, long long *instructions, std::string *error);
