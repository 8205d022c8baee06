#pragma once

#include <map>
#include <string>

// "key=value" lines, as the measuring runs leave them for the report.
namespace keyvaluefile {

bool read(const std::string &path, std::map<std::string, std::string> *values, std::string *error);
bool write(const std::string &path, const std::map<std::string, std::string> &values);

} // namespace keyvaluefile
