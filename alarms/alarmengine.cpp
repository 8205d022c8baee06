/*
 * Turns timed readings into raise and clear events, one small state machine per rule and address.
 * feed() and advance() both first compare the caller's time with the latest seen: none yet means
 * an implicit start(), an earlier one means rebase(). After that checkStale() raises silence
 * alarms, and for an ok reading feed() clears them and hands the values to feedValue(). State
 * changes go through setRaised(), which keeps the counters, the times in alarm and the emitted
 * event in step. The query methods add an alarm still open to the closed time without changing
 * anything.
 */
#include "alarms/alarmengine.h"

#include <algorithm>
#include <cmath>

namespace {

double seconds(qint64 us)
{
    return double(us) / 1e6;
}

} // namespace

std::optional<double> AlarmSample::value(const QString &quantity) const
{
    // An entry without a value gives nullopt just as an absent key does; of two entries with the
    // same key the first wins.
    for (const auto &[key, value] : values) {
        if (key == quantity)
            return value;
    }
    return std::nullopt;
}

AlarmEngine::AlarmEngine(std::vector<AlarmRule> rules) : m_rules(std::move(rules)) {}

void AlarmEngine::start(const std::vector<int> &addresses, qint64 nowUs, const QDateTime &now)
{
    m_addresses.clear();
    m_startUs = nowUs;
    m_start = now;
    m_latestUs = nowUs;
    // Comes after the times are set, because addressState() copies m_startUs and m_start into each
    // new state. A repeated address just finds the state already made.
    for (const int address : addresses)
        addressState(address);
}

// Finds the address or makes its state on first use, with one status per rule at the same index as
// in m_rules; feedValue() and setRaised() index both with one number. std::map does not move its
// elements, so the reference stays valid while other addresses are added.
AlarmEngine::AddressState &AlarmEngine::addressState(int address)
{
    const auto found = m_addresses.find(address);
    if (found != m_addresses.end())
        return found->second;
    AddressState state;
    state.lastOkUs = m_startUs;
    AlarmStatus status;
    status.sinceUs = m_startUs;
    status.since = m_start;
    state.rules.assign(m_rules.size(), status);
    return m_addresses.emplace(address, std::move(state)).first->second;
}

// Moves every running time onto the restarted clock. The callers must have checked that m_latestUs
// is set, and may overwrite it only afterwards, since open alarms are closed off at that old time.
// For an alarm raised at 5 s, a latest time of 20 s and a new time of 3 s, 15 s go into
// closedAlarmUs and counting goes on from 3 s. No event is made and raises is not increased.
void AlarmEngine::rebase(qint64 nowUs)
{
    const qint64 latestUs = *m_latestUs;
    for (auto &[address, state] : m_addresses) {
        Q_UNUSED(address);
        state.lastOkUs = nowUs;
        for (AlarmStatus &status : state.rules) {
            status.pendingSinceUs.reset();
            if (status.raised)
                status.closedAlarmUs += std::max<qint64>(0, latestUs - status.sinceUs);
            status.sinceUs = nowUs;
        }
        if (state.raisedCount > 0)
            state.closedAnyUs += std::max<qint64>(0, latestUs - state.anySinceUs);
        state.anySinceUs = nowUs;
    }
    m_startUs = nowUs;
}

std::vector<AlarmEvent> AlarmEngine::feed(const AlarmSample &sample)
{
    const qint64 t = sample.monotonicUs;
    if (!m_latestUs)
        start({}, t, sample.time);
    else if (t < *m_latestUs)
        rebase(t);
    m_latestUs = t;

    std::vector<AlarmEvent> events;
    AddressState &state = addressState(sample.address);
    // An ok reading after a silence no look caught still tells of the silence.
    checkStale(sample.address, state, t, sample.time, &events);
    if (!sample.ok)
        return events;
    // Runs before lastOkUs is moved, so the event can report the whole silence. With stale=10s, a
    // last ok reading at 0 and the next at 12.5 s, the clear carries 12.5. If advance() was not
    // called in between, checkStale() has just raised the alarm, and this feed returns both the
    // raise and the clear.
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].isStale() && state.rules[i].raised)
            setRaised(sample.address, state, i, false, seconds(t - state.lastOkUs), t, sample.time,
                      &events);
    }
    state.lastOkUs = t;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].isStale())
            continue;
        const std::optional<double> value = sample.value(m_rules[i].quantity);
        // A missing, infinite or NaN value leaves the rule untouched: a delay under way is neither
        // restarted nor dropped.
        if (value && std::isfinite(*value))
            feedValue(sample.address, state, i, *value, t, sample.time, &events);
    }
    return events;
}

std::vector<AlarmEvent> AlarmEngine::advance(qint64 nowUs, const QDateTime &now)
{
    if (!m_latestUs)
        start({}, nowUs, now);
    else if (nowUs < *m_latestUs)
        rebase(nowUs);
    m_latestUs = nowUs;
    std::vector<AlarmEvent> events;
    for (auto &[address, state] : m_addresses)
        checkStale(address, state, nowUs, now, &events);
    return events;
}

// Only raises or lengthens a silence; the clear is left to feed(), since it takes an ok reading.
// The limit itself counts, so stale=10s raises at exactly 10 s.
void AlarmEngine::checkStale(int address, AddressState &state, qint64 nowUs, const QDateTime &now,
                             std::vector<AlarmEvent> *events)
{
    const qint64 silentUs = nowUs - state.lastOkUs;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (!m_rules[i].isStale())
            continue;
        AlarmStatus &status = state.rules[i];
        if (status.raised)
            status.extreme = std::max(status.extreme.value_or(0), seconds(silentUs));
        else if (silentUs >= m_rules[i].staleUs)
            setRaised(address, state, i, true, seconds(silentUs), nowUs, now, events);
    }
}

void AlarmEngine::feedValue(int address, AddressState &state, std::size_t index, double value,
                            qint64 nowUs, const QDateTime &now, std::vector<AlarmEvent> *events)
{
    const AlarmRule &rule = m_rules[index];
    AlarmStatus &status = state.rules[index];
    const bool high = rule.kind == AlarmRule::Kind::High;
    // Reading extreme without a check relies on setRaised() having filled it with the raising
    // value, which feedValue() passes for every value rule.
    if (status.raised)
        status.extreme = high ? std::max(*status.extreme, value) : std::min(*status.extreme, value);
    // Raised beyond the threshold; cleared only beyond it less the hysteresis.
    const bool beyond = status.raised ? (high ? value < rule.threshold - rule.hysteresis
                                              : value > rule.threshold + rule.hysteresis)
                                      : (high ? value > rule.threshold : value < rule.threshold);
    if (!beyond) {
        // One contrary value discards the delay, so the condition must hold in every usable sample
        // from the first to the last.
        status.pendingSinceUs.reset();
        return;
    }
    if (!status.pendingSinceUs)
        status.pendingSinceUs = nowUs;
    const qint64 delayUs = status.raised ? rule.offDelayUs : rule.onDelayUs;
    // A delay of 0 passes on the very sample that began it. With on=60s and the first value beyond
    // at 100 s, the first sample at 160 s or later raises.
    if (nowUs - *status.pendingSinceUs >= delayUs)
        setRaised(address, state, index, !status.raised, value, nowUs, now, events);
}

// Expects a real change of state: raising twice or clearing what is not raised would upset
// raisedCount and the closed times.
void AlarmEngine::setRaised(int address, AddressState &state, std::size_t index, bool raised,
                            std::optional<double> value, qint64 nowUs, const QDateTime &now,
                            std::vector<AlarmEvent> *events)
{
    const AlarmRule &rule = m_rules[index];
    AlarmStatus &status = state.rules[index];
    if (raised) {
        status.raisedValue = value;
        status.extreme = value;
        ++status.raises;
        // The address clock runs from the first alarm raised to the last cleared, so overlaps
        // count once. Alarms from 10 to 30 s and from 20 to 50 s give 20 s and 30 s for the rules,
        // but 40 s for the address.
        if (state.raisedCount++ == 0)
            state.anySinceUs = nowUs;
    } else {
        status.closedAlarmUs += nowUs - status.sinceUs;
        if (--state.raisedCount == 0)
            state.closedAnyUs += nowUs - state.anySinceUs;
    }
    status.raised = raised;
    // Must follow the sums above, which still need the old sinceUs.
    status.sinceUs = nowUs;
    status.since = now;
    status.pendingSinceUs.reset();

    AlarmEvent event;
    event.time = now;
    event.monotonicUs = nowUs;
    event.address = address;
    event.rule = rule.name();
    event.stale = rule.isStale();
    event.state = raised ? AlarmEvent::State::Raised : AlarmEvent::State::Cleared;
    event.value = value;
    event.threshold = rule.isStale() ? seconds(rule.staleUs) : rule.threshold;
    events->push_back(event);
}

std::vector<int> AlarmEngine::addresses() const
{
    std::vector<int> result;
    for (const auto &[address, state] : m_addresses) {
        Q_UNUSED(state);
        result.push_back(address);
    }
    return result;
}

int AlarmEngine::ruleIndex(const QString &rule) const
{
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].name() == rule)
            return int(i);
    }
    return -1;
}

const AlarmStatus *AlarmEngine::status(int address, const QString &rule) const
{
    const auto found = m_addresses.find(address);
    const int index = ruleIndex(rule);
    if (found == m_addresses.end() || index < 0)
        return nullptr;
    // The pointer leads into m_addresses, so it is invalid after the next start(), which clears
    // the map.
    return &found->second.rules[std::size_t(index)];
}

quint64 AlarmEngine::raises(int address, const QString &rule) const
{
    const AlarmStatus *found = status(address, rule);
    return found ? found->raises : 0;
}

qint64 AlarmEngine::alarmUs(int address, const QString &rule, qint64 nowUs) const
{
    const AlarmStatus *found = status(address, rule);
    if (!found)
        return 0;
    // The clamp keeps a nowUs earlier than the raise from taking time off the closed total.
    return found->closedAlarmUs + (found->raised ? std::max<qint64>(0, nowUs - found->sinceUs) : 0);
}

qint64 AlarmEngine::addressAlarmUs(int address, qint64 nowUs) const
{
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end())
        return 0;
    const AddressState &state = found->second;
    return state.closedAnyUs +
           (state.raisedCount > 0 ? std::max<qint64>(0, nowUs - state.anySinceUs) : 0);
}
