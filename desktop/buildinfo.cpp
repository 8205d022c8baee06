/*
 * Supplies the program's name, version and licence as constant strings; TH5061E_VERSION must be a
 * string literal.
 */
#include "desktop/buildinfo.h"

namespace buildinfo {

QString programName()
{
    return QStringLiteral("th5061e");
}

QString version()
{
    return QStringLiteral(TH5061E_VERSION);
}

QString licence()
{
    return QStringLiteral("GPL-3.0-or-later");
}

} // namespace buildinfo
