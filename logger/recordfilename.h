#pragma once

#include "logger/logoptions.h"

#include <QDateTime>
#include <QString>

// The file a rotated record writes at a time: the local date (and hour) goes
// before the base name's extension, ".csv" when it has none:
//   /var/log/th/rec.csv, hour, 2026-12-31 15:20 -> /var/log/th/rec-20261231-15.csv
//   rec, day -> rec-20261231.csv
// Without rotation the base itself.
QString recordFileName(const QString &base, Rotation rotation, const QDateTime &time);
