#pragma once

#include <QString>

// What the build knows of itself, for --version, the about box and the record.
namespace buildinfo {

QString programName();
// The project version the build was configured with.
QString version();
QString licence();

} // namespace buildinfo
