#pragma once

#include <QString>

#ifdef Q_OS_UNIX
#include <sys/types.h>

// The system's own words in a port's messages.
namespace systemtext {

// strerror()'s text for an errno value, in the locale's encoding.
QString reason(int error);

// The group's name, or its number when it has none.
QString groupName(gid_t gid);

} // namespace systemtext
#endif
