#pragma once

#include "alarms/alarmevent.h"
#include "alarms/alarmrule.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// What the engine is fed for one read of one address: its times, whether
// the read was ok, and its values by quantity key (a value may be missing).
struct AlarmSample
{
    int address = 0;
    qint64 monotonicUs = 0;
    QDateTime time;
    bool ok = false;
    std::vector<std::pair<QString, std::optional<double>>> values;

    std::optional<double> value(const QString &quantity) const;
};

// One rule's alarm at one address.
struct AlarmStatus
{
    bool raised = false;
    // Since when it is in its state: the raise or the clear (or the start).
    qint64 sinceUs = 0;
    QDateTime since;
    // While raised: the value that raised it and the farthest beyond the
    // threshold since (highest for a high rule, lowest for a low rule, the
    // longest silence for a stale rule).
    std::optional<double> raisedValue;
    std::optional<double> extreme;
    // A change waiting for its delay: since when its condition holds.
    std::optional<qint64> pendingSinceUs;
    // Counted since start(): raises, and time in alarm of the alarms cleared.
    quint64 raises = 0;
    qint64 closedAlarmUs = 0;
};

// The alarm rules applied to readings, each address with alarm states of
// its own. Nothing happens by itself: readings are fed in, and advance()
// lets time pass for the stale rules when no reading comes. All times come
// from the samples and the caller, so tests drive the clock.
//
// Only ok readings move a value alarm; a failed read neither raises nor
// clears one, nor restarts a delay under way; it only counts towards stale.
// start() begins anew: every state cleared, counts at zero, and the stale
// times of the addresses given (and of any first heard of later) counted
// from then, so an instrument that never answers is stale that long after
// start. A time earlier than one already seen is the clock started again:
// delays under way and stale times start from it, alarms stay as they are,
// and their time in alarm before it is kept.
class AlarmEngine
{
public:
    explicit AlarmEngine(std::vector<AlarmRule> rules = {});

    const std::vector<AlarmRule> &rules() const { return m_rules; }

    void start(const std::vector<int> &addresses, qint64 nowUs, const QDateTime &now);
    // The events the sample decides, stale first, then the value rules in their order.
    std::vector<AlarmEvent> feed(const AlarmSample &sample);
    // Stale alarms due by now at every address.
    std::vector<AlarmEvent> advance(qint64 nowUs, const QDateTime &now);

    // Addresses known, in order.
    std::vector<int> addresses() const;
    // nullptr for an unknown address or rule name.
    const AlarmStatus *status(int address, const QString &rule) const;
    quint64 raises(int address, const QString &rule) const;
    // Time in alarm since start(), an alarm still raised counted up to nowUs.
    qint64 alarmUs(int address, const QString &rule, qint64 nowUs) const;
    // Time the address had at least one alarm raised, counted the same way.
    qint64 addressAlarmUs(int address, qint64 nowUs) const;

private:
    struct AddressState
    {
        std::vector<AlarmStatus> rules; // as m_rules
        qint64 lastOkUs = 0;            // or the start
        int raisedCount = 0;
        qint64 anySinceUs = 0;
        qint64 closedAnyUs = 0;
    };

    AddressState &addressState(int address);
    void rebase(qint64 nowUs);
    void checkStale(int address, AddressState &state, qint64 nowUs, const QDateTime &now,
                    std::vector<AlarmEvent> *events);
    void feedValue(int address, AddressState &state, std::size_t index, double value, qint64 nowUs,
                   const QDateTime &now, std::vector<AlarmEvent> *events);
    void setRaised(int address, AddressState &state, std::size_t index, bool raised,
                   std::optional<double> value, qint64 nowUs, const QDateTime &now,
                   std::vector<AlarmEvent> *events);
    int ruleIndex(const QString &rule) const;

    std::vector<AlarmRule> m_rules;
    std::map<int, AddressState> m_addresses;
    qint64 m_startUs = 0;
    QDateTime m_start;
    std::optional<qint64> m_latestUs; // the latest time seen
};
