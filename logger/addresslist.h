#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// Bus addresses as the logger's -a takes them: one (7), a list (1,2,7),
// ranges (1-35) or both (1-3,9), each 1 to 247 and given once, polled in
// the order written.
std::optional<std::vector<quint8>> parseAddressList(const QString &text, QString *error);

// The list written back compactly, runs of three or more as ranges: 1-3,7.
QString addressListText(const std::vector<quint8> &addresses);
