#pragma once

#include "serial/portcatalog.h"

#include <QString>

// What a numbered port reaches, in words for a tooltip: the device it opens
// and, for a link, where the link points, or that it points at nothing.
namespace portreach {

QString describe(const PortCatalog::Mapping &mapping);

} // namespace portreach
