#pragma once

#include <QString>
#include <QtGlobal>

// What one poll of one address takes on the line when all goes well, at
// 8N1: the request's and the reply's wire times and a turnaround margin (the
// 3.5 characters of silence after each frame, plus 5 ms for the instrument
// and the adapter). A cycle polls every address once, one after the other.
struct PollBudget
{
    qint64 requestUs = 0;
    qint64 replyUs = 0;
    qint64 turnaroundUs = 0;

    qint64 perAddressUs() const { return requestUs + replyUs + turnaroundUs; }
};

PollBudget pollBudget(int baudRate);

// The cycle actually used: the interval, or the shortest cycle that fits all
// addresses when that is longer, rounded up to whole milliseconds.
qint64 cycleUs(int addresses, int baudRate, int intervalMs);

// Why the cycle is longer than the interval, with the numbers, e.g.
//   35 addresses need 1050.0 ms a cycle at 9600 baud (35 x (8.3 ms request +
//   9.4 ms reply + 12.3 ms turnaround)), more than the 1000 ms interval;
//   polling every 1051 ms instead
// Empty when the cycle fits.
QString cycleStretchNotice(int addresses, int baudRate, int intervalMs);
