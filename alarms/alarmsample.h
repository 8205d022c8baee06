#pragma once

#include "alarms/alarmengine.h"
#include "readings/reading.h"

#include <QStringList>

// The engine's view of a reading, keyed by the record's column names, which
// are the quantity keys rules name.
AlarmSample alarmSampleFor(const readings::Reading &reading);

// The quantity keys a rule may name, in the table's order.
QStringList alarmQuantityKeys();
