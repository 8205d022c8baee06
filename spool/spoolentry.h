#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

// One thing a sink could not deliver yet, opaque to the spool. The sequence
// number is the spool's own: it grows by one a push, across restarts too, so
// a consumer can acknowledge "up to here" even when older entries were
// dropped meanwhile.
struct SpoolEntry
{
    quint64 sequence = 0;
    QByteArray payload;
};

// Milliseconds on a monotonic clock; injected so that tests and benchmarks
// can pass a day in an instant.
using SpoolClock = std::function<qint64()>;
