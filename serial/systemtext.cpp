/*
 * Fetches the C library's text for errors and groups and decodes it from the locale's 8-bit
 * encoding into QString.
 */
#include "serial/systemtext.h"

#ifdef Q_OS_UNIX
#include <cstring>
#include <grp.h>

namespace systemtext {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString groupName(gid_t gid)
{
    if (const group *entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

} // namespace systemtext
#endif
