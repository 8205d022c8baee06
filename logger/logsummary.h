#pragma once

#include "readings/linkstatistics.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the logger counted beside the transactions themselves.
struct SessionCounts
{
    quint64 skippedTicks = 0;
    quint64 ticksWithoutPort = 0;
    quint64 portLosses = 0;
    quint64 unexpectedBytes = 0;
};

// The end-of-run summary for standard error, one "key: value" line each:
//   requests: 120
//   status: ok 118, no_reply 1, bad_crc 1
//   skipped ticks: 3
//   response ms: min 4.21 / median 4.40 / p95 5.02 / max 9.87
//   loss: 1.67 %
//   port lost: 0 times
//   unexpected bytes: 0
QStringList summaryLines(const LinkStatistics &statistics, const SessionCounts &counts);
