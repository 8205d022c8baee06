#pragma once

#include <string>

// Reads what the measuring runs left in one folder and prints the table,
// ending with the one-line summary. Returns false, with a message, when a
// file is missing or spoilt.
struct ReportSettings
{
    std::string dir;
    int rounds = 1;
    int baud = 19200;
    int periodMs = 50;
};

bool printReport(const ReportSettings &settings, std::string *error);
