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
//   late replies: 0
// The counts are those of the record's rows; response times are of ok rows.
QStringList summaryLines(const readings::LinkStatistics &statistics, const SessionCounts &counts);

// How the poll plan left an address at the end of the run.
struct AddressPolling
{
    bool backedOff = false;
    qint64 periodUs = 0; // between its polls while backed off
    quint64 rejoins = 0;
};

// One line per polled address, after the lines above:
//   address 7: requests 10, ok 9, loss 10.00 %, response median 6.91 ms
// then, where they apply, its late replies, how often it came back after a
// backoff, and that it is backed off:
//   address 9: requests 14, ok 0, loss 100.00 %, response median -, late 2,
//   rejoined 1 time, backed off: asked every 7.68 s
QString addressSummaryLine(quint8 address, const readings::LinkStatistics &statistics,
                           const AddressPolling &polling = {});

// The MQTT publisher's line, when one ran:
//   mqtt: 118 readings delivered, 0 dropped (queue full), 2 undelivered
QString mqttSummaryLine(quint64 delivered, quint64 dropped, quint64 undelivered);
