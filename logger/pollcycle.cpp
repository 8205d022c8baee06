/*
 * Works out how long a polling cycle takes on the line, and which addresses each cycle asks.
 * cycleUs() and cycleStretchNotice() both build on pollBudget(). PollPlan keeps a miss count and a
 * next due cycle per address: isDue() only reads them, while missed() and answered() change them
 * once the poll's outcome is known.
 */
#include "logger/pollcycle.h"

#include "modbus/instrumentframes.h"
#include "modbus/replyframe.h"

#include <algorithm>
#include <limits>

namespace {

// A measurement read and its answer for two registers.
constexpr int RequestBytes = 8;
constexpr int ReplyBytes = 9;
constexpr qint64 DeviceMarginUs = 5000;

QString ms1(qint64 us)
{
    return QString::number(double(us) / 1000.0, 'f', 1);
}

qint64 minimumCycleUs(int addresses, int baudRate)
{
    return qint64(std::max(1, addresses)) * pollBudget(baudRate).perAddressUs();
}

} // namespace

PollBudget pollBudget(int baudRate)
{
    PollBudget b;
    b.requestUs = modbus::wireTimeUs(RequestBytes, baudRate);
    b.replyUs = modbus::wireTimeUs(ReplyBytes, baudRate);
    b.turnaroundUs = 2 * modbus::frameGapUs(baudRate) + DeviceMarginUs;
    return b;
}

qint64 cycleUs(int addresses, int baudRate, int intervalMs)
{
    const qint64 intervalUs = qint64(std::max(1, intervalMs)) * 1000;
    const qint64 needed = minimumCycleUs(addresses, baudRate);
    if (needed <= intervalUs)
        return intervalUs;
    // Rounded up, so the budget always fits: 1050001 us becomes 1051000.
    return (needed + 999) / 1000 * 1000;
}

QString cycleStretchNotice(int addresses, int baudRate, int intervalMs)
{
    const qint64 cycle = cycleUs(addresses, baudRate, intervalMs);
    if (cycle <= qint64(intervalMs) * 1000)
        return QString();
    const PollBudget b = pollBudget(baudRate);
    // arg() fills the lowest placeholder left, so the calls follow the numbers, not the text: %8,
    // the address count, is filled last.
    return QStringLiteral("%1 up to %2 ms a cycle at %3 baud (%8 x (%4 ms request + "
                          "%5 ms reply + %6 ms turnaround)), more than the %7 ms interval; "
                          "a cycle that runs over is followed at once by the next, each "
                          "request 3.5 characters after the previous reply")
        .arg(addresses == 1 ? QStringLiteral("1 address needs")
                            : QStringLiteral("%1 addresses need").arg(addresses))
        .arg(ms1(minimumCycleUs(addresses, baudRate)))
        .arg(baudRate)
        .arg(ms1(b.requestUs), ms1(b.replyUs), ms1(b.turnaroundUs))
        .arg(intervalMs)
        .arg(addresses);
}

// m_maxCycles divides by m_cycleUs, which must therefore be declared before it and be at least 1.
// Cycles of 1 s give a limit of 30.
PollPlan::PollPlan(std::size_t addresses, qint64 cycleUs, bool enabled)
    : m_states(addresses), m_cycleUs(std::max<qint64>(1, cycleUs)),
      m_maxCycles(std::max<qint64>(1, MaxBackoffUs / m_cycleUs)), m_enabled(enabled)
{
}

bool PollPlan::isBackedOff(std::size_t index) const
{
    return m_enabled && m_states.at(index).misses >= MissesBeforeBackoff;
}

bool PollPlan::isDue(std::size_t index, qint64 cycle) const
{
    return !isBackedOff(index) || cycle >= m_states.at(index).nextDue;
}

PollPlan::Change PollPlan::missed(std::size_t index, qint64 cycle)
{
    State &s = m_states.at(index);
    if (s.misses < std::numeric_limits<int>::max())
        ++s.misses;
    if (!isBackedOff(index))
        return Change::None;
    // With 1 s cycles the third miss gives a period of 1, later ones 2, 4, 8, 16 and then 30. The
    // limit of 62 keeps the shift within qint64.
    const int doublings = std::min(s.misses - MissesBeforeBackoff, 62);
    s.period = std::min(m_maxCycles, qint64(1) << doublings);
    // A third miss in cycle 10 makes 11 due; a miss there makes 13 due, so 12 is the first one
    // skipped.
    s.nextDue = cycle + s.period;
    return s.misses == MissesBeforeBackoff ? Change::BackedOff : Change::None;
}

PollPlan::Change PollPlan::answered(std::size_t index)
{
    // Read before the reset below, which would make every address look as if it had never been
    // backed off.
    const bool wasBackedOff = isBackedOff(index);
    State &s = m_states.at(index);
    s.misses = 0;
    s.period = 1;
    s.nextDue = 0;
    if (!wasBackedOff)
        return Change::None;
    ++s.rejoins;
    return Change::Rejoined;
}
