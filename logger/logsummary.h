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

// One line per polled address, after the lines above:
//   address 7: requests 10, ok 9, loss 10.00 %, response median 6.91 ms
QString addressSummaryLine(quint8 address, const LinkStatistics &statistics);

// The MQTT publisher's line, when one ran:
//   mqtt: 118 readings delivered, 0 dropped (queue full), 2 undelivered
QString mqttSummaryLine(quint64 delivered, quint64 dropped, quint64 undelivered);
