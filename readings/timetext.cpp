#include "readings/timetext.h"

#include <cstdlib>

QString isoLocalTime(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const int offset = local.offsetFromUtc();
    const int absOffset = std::abs(offset);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", d.year(), d.month(),
                             d.day(), t.hour(), t.minute(), t.second(), t.msec(),
                             offset < 0 ? '-' : '+', absOffset / 3600, absOffset % 3600 / 60);
}
