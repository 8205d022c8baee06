#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <vector>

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

// The cycle the budget plans for: the interval, or the budget of all
// addresses when that is longer, rounded up to whole milliseconds. The
// logger's grid stays on the interval; a cycle that runs over it is followed
// at once by the next (LogSession).
qint64 cycleUs(int addresses, int baudRate, int intervalMs);

// Why the cycle may be longer than the interval, with the numbers, and what
// the logger does then, e.g.
//   35 addresses need up to 1050.0 ms a cycle at 9600 baud (35 x (8.3 ms
//   request + 9.4 ms reply + 12.3 ms turnaround)), more than the 1000 ms
//   interval; a cycle that runs over is followed at once by the next, each
//   request 3.5 characters after the previous reply
// Empty when the budget fits.
QString cycleStretchNotice(int addresses, int baudRate, int intervalMs);

// Which addresses a cycle asks. An address that has not answered
// MissesBeforeBackoff times in a row is from then on asked once per backoff
// period: one cycle, doubled after every further miss, up to MaxBackoffUs
// (never less than one cycle), so that its deadline stops costing the others
// their rate. Its next answer puts it back into every cycle. Cycles are
// numbered on the grid (start offset / period), so a skipped grid point
// counts as time that passed. Off, every address is asked every cycle.
class PollPlan
{
public:
    static constexpr int MissesBeforeBackoff = 3;
    static constexpr qint64 MaxBackoffUs = 30000000;

    enum class Change
    {
        None,
        BackedOff, // the miss that began the backoff
        Rejoined   // the answer that ended it
    };

    PollPlan(std::size_t addresses, qint64 cycleUs, bool enabled);

    bool isDue(std::size_t index, qint64 cycle) const;
    // The poll of the address in that cycle had no answer.
    Change missed(std::size_t index, qint64 cycle);
    // It answered (anything but silence).
    Change answered(std::size_t index);

    bool isBackedOff(std::size_t index) const;
    // Between two polls of the address: one cycle unless backed off.
    qint64 periodCycles(std::size_t index) const { return m_states.at(index).period; }
    qint64 periodUs(std::size_t index) const { return periodCycles(index) * m_cycleUs; }
    quint64 rejoins(std::size_t index) const { return m_states.at(index).rejoins; }

private:
    struct State
    {
        int misses = 0;
        qint64 period = 1;
        qint64 nextDue = 0;
        quint64 rejoins = 0;
    };
    std::vector<State> m_states;
    qint64 m_cycleUs;
    qint64 m_maxCycles;
    bool m_enabled;
};
