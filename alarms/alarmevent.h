#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// A raise or a clear of one rule's alarm at one address.
struct AlarmEvent
{
    enum class State
    {
        Raised,
        Cleared
    };

    QDateTime time;         // wall time of the reading (or the look) that decided it
    qint64 monotonicUs = 0; // the same on the engine's clock
    int address = 0;
    QString rule;       // AlarmRule::name()
    bool stale = false; // from a stale rule
    State state = State::Raised;
    // A value rule: the value that raised or cleared it. A stale rule: the
    // seconds without an ok reading up to then.
    std::optional<double> value;
    // A value rule's threshold; a stale rule's time in seconds.
    double threshold = 0;
};

namespace alarmevent {

// "raised" or "cleared".
QString stateText(AlarmEvent::State state);
// A number as events write it: "." decimals, no more digits than it needs.
QString number(double value);

// The events file's header row and one row without its CRLF:
//   2026-12-31T15:04:05.123+08:00,1,temperature_c_high,raised,30.6,30
constexpr const char *HeaderRow = "time,address,rule,state,value,threshold";
QByteArray csvRow(const AlarmEvent &event);

// One line for standard error, without its line end:
//   2026-12-31T15:04:05.123+08:00 address 1: temperature_c_high raised at 30.6 (threshold 30)
//   2026-12-31T15:04:15.123+08:00 address 1: stale raised, no ok reading for 10 s (limit 10 s)
QString line(const AlarmEvent &event);

} // namespace alarmevent
