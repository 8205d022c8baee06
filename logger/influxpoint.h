#pragma once

#include "readings/reading.h"

#include <QByteArray>
#include <QString>

// A reading as one line of InfluxDB's line protocol: measurement th5061e,
// tags address and port (the line as given with -p), a float field for each
// valid quantity of the table under its record column's name, status (the
// record's word, a string) and response_ms (float) when there is one, and
// the reading's own time in ms. Values are the record's: two decimals.
QByteArray influxLine(const readings::Reading &reading, const QString &port);
