#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The X server that draws this process's windows, found from DISPLAY among
// the running processes, so that its share of the drawing can be added to
// the client's CPU time.
namespace xserverusage {

// The pid of the Xvfb, Xorg or X process serving `display` (":N" or
// ":N.S"); 0 when none is found (no X, or a server in another namespace).
pid_t find(const std::string &display);
// find() for the DISPLAY of this process.
pid_t findForThisDisplay();

} // namespace xserverusage
