#pragma once

#include "bench/toolwindow.h"

#include <cstdint>
#include <string>
#include <vector>

// Start-up time: this executable starts itself anew with the moment just
// before the spawn, and the new process reports the first paint of its
// window against that moment.
namespace startupprobe {

// Spawns `runs` children one after another; false with a message when one fails.
bool measure(const std::string &settingsDir, ToolWindow::Kind kind, int runs,
             std::vector<std::int64_t> *samplesNs, std::string *error);

// The child's side: builds and shows the window, prints the time from
// `spawnedNs` to its first paint and returns the exit status.
int runChild(int argc, char **argv, const std::string &settingsDir, ToolWindow::Kind kind,
             std::int64_t spawnedNs);

} // namespace startupprobe
