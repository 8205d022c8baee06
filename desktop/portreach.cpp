/*
 * Words a port mapping by its kind, for display; Fallback leaves the switch and shares the last
 * return with unknown kinds.
 */
#include "desktop/portreach.h"

#include <QCoreApplication>

namespace portreach {
namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PortReach", text);
}

} // namespace

QString describe(const PortCatalog::Mapping &m)
{
    switch (m.kind) {
    case PortCatalog::Mapping::Kind::Link:
        return tr("%1（链接指向 %2）").arg(m.reaches, m.linkTarget);
    case PortCatalog::Mapping::Kind::DanglingLink:
        return tr("不存在（链接指向 %1）").arg(m.linkTarget);
    case PortCatalog::Mapping::Kind::NotALink:
        return tr("%1（不是链接）").arg(m.reaches.isEmpty() ? m.path : m.reaches);
    case PortCatalog::Mapping::Kind::Fallback:
        break;
    }
    // An empty reaches means that nothing was found at the path, so the path itself is named as
    // missing.
    return m.reaches.isEmpty() ? tr("%1 不存在").arg(m.path) : m.reaches;
}

} // namespace portreach
