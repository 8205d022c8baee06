/*
 * Runs alarm rules over readings and passing time, and keeps the list of alarms now raised. take
 * and the timer's advance both hand the engine's events to handle, which updates m_raised, writes
 * the event and signals it; maybeBeep follows even when there were no events. The text methods
 * find a rule again by its name in the engine. A replacement clock belongs before setRules, which
 * starts the engine at the clock's current time.
 */
#include "desktop/alarmmonitor.h"

#include "alarms/alarmsample.h"
#include "readings/quantities.h"

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>

namespace {

// Returns a pointer into the table, or null for an unknown key; callers then fall back to no unit
// or to the key itself.
const readings::QuantityRow *quantityRow(const QString &key)
{
    for (const readings::QuantityRow &row : readings::Quantities) {
        if (key == QLatin1String(row.column))
            return &row;
    }
    return nullptr;
}

QString unitOf(const QString &key)
{
    const readings::QuantityRow *row = quantityRow(key);
    if (!row)
        return QString();
    const QString unit = QString::fromUtf8(row->unit);
    // The instrument's own panel writes the one-character sign.
    return unit == QStringLiteral("°C") ? QStringLiteral("℃") : unit;
}

} // namespace

// The timer is only prepared here; setRules starts it once there are rules.
AlarmMonitor::AlarmMonitor(QObject *parent)
    : QObject(parent), m_monotonic(&monotonicUs),
      m_wall([] { return QDateTime::currentDateTime(); }), m_beep([] { QApplication::beep(); })
{
    m_timer.setInterval(AdvanceMs);
    connect(&m_timer, &QTimer::timeout, this, &AlarmMonitor::advance);
    connect(&m_writer, &EventWriter::writeFailed, this, &AlarmMonitor::eventsWriteFailed);
}

AlarmMonitor::~AlarmMonitor() = default;

void AlarmMonitor::setRules(const std::vector<AlarmRule> &rules)
{
    m_engine = AlarmEngine(rules);
    m_engine.start({}, m_monotonic(), m_wall());
    // Noted before the list is cleared but signalled at the end, so a listener that calls
    // statusText sees the new, empty state. Forgetting the last beep lets the first alarm under
    // the new rules sound at once.
    const bool hadRaised = !m_raised.empty();
    m_raised.clear();
    m_lastBeepUs.reset();
    // Time passing without readings: the stale rule, and the beep repeated.
    if (!rules.empty())
        m_timer.start();
    else
        m_timer.stop();
    if (hadRaised)
        emit raisedChanged();
}

// Both clocks are called without a check, so neither may be empty; the beeper may be.
void AlarmMonitor::setClock(MonotonicClock monotonic, std::function<QDateTime()> wall)
{
    m_monotonic = std::move(monotonic);
    m_wall = std::move(wall);
}

void AlarmMonitor::take(const readings::Reading &reading)
{
    if (!hasRules())
        return;
    handle(m_engine.feed(alarmSampleFor(reading)));
    maybeBeep();
}

void AlarmMonitor::advance()
{
    if (!hasRules())
        return;
    handle(m_engine.advance(m_monotonic(), m_wall()));
    maybeBeep();
}

// Keeps at most one entry per address and rule, the newest last: the old entry is removed first,
// and only a raise adds one back. The list is updated before eventHappened, so its listeners
// already see this event's effect. raisedChanged comes once per batch.
void AlarmMonitor::handle(const std::vector<AlarmEvent> &events)
{
    if (events.empty())
        return;
    for (const AlarmEvent &event : events) {
        const auto same = [&event](const Raised &r) {
            return r.address == event.address && r.rule == event.rule;
        };
        m_raised.erase(std::remove_if(m_raised.begin(), m_raised.end(), same), m_raised.end());
        if (event.state == AlarmEvent::State::Raised)
            m_raised.push_back(Raised{event.address, event.rule, event.value, event.time});
        if (m_writer.isOpen())
            m_writer.write(event);
        emit eventHappened(event);
    }
    emit raisedChanged();
}

void AlarmMonitor::maybeBeep()
{
    if (!m_sound || m_raised.empty())
        return;
    const qint64 now = m_monotonic();
    // With a beep at 100 s, a call at 130 s stays silent and one at 160 s sounds. A clock that has
    // gone backwards sounds too, instead of staying silent until it catches up. Clearing an alarm
    // doesn't restart the interval.
    if (m_lastBeepUs && now - *m_lastBeepUs < BeepIntervalUs && now >= *m_lastBeepUs)
        return;
    m_lastBeepUs = now;
    ++m_beeps;
    if (m_beep)
        m_beep();
}

bool AlarmMonitor::openEvents(const QString &path)
{
    return m_writer.open(path, true);
}

void AlarmMonitor::closeEvents()
{
    m_writer.close();
}

// The pointer leads into the engine's rules, so don't keep it across setRules, which replaces the
// engine.
const AlarmRule *AlarmMonitor::rule(const QString &name) const
{
    for (const AlarmRule &r : m_engine.rules()) {
        if (r.name() == name)
            return &r;
    }
    return nullptr;
}

// A given name wins. Stale is tested before the quantity, which such a rule doesn't need for its
// title.
QString AlarmMonitor::ruleTitle(const AlarmRule &rule)
{
    if (!rule.givenName.isEmpty())
        return rule.givenName;
    if (rule.isStale())
        return QCoreApplication::translate("AlarmMonitor", "无读数");
    const readings::QuantityRow *row = quantityRow(rule.quantity);
    const QString quantity =
        row ? QCoreApplication::translate("Quantity", row->label) : rule.quantity;
    return rule.kind == AlarmRule::Kind::High
               ? QCoreApplication::translate("AlarmMonitor", "%1过高").arg(quantity)
               : QCoreApplication::translate("AlarmMonitor", "%1过低").arg(quantity);
}

QString AlarmMonitor::statusText() const
{
    QStringList parts;
    // Addresses are shown only when at least two differ. With nothing raised, any_of never runs
    // the lambda, so front() isn't called on an empty list.
    const bool manyAddresses =
        std::any_of(m_raised.begin(), m_raised.end(),
                    [this](const Raised &r) { return r.address != m_raised.front().address; });
    for (const Raised &raised : m_raised) {
        const AlarmRule *r = rule(raised.rule);
        if (!r)
            continue;
        QString part = ruleTitle(*r);
        if (manyAddresses)
            part = tr("地址 %1 ").arg(raised.address) + part;
        // A stale value is a time in seconds, shown whole: 61.4 gives 61.
        if (r->isStale())
            part += QStringLiteral(" ") + tr("%1 秒").arg(qRound(raised.value.value_or(0)));
        else if (raised.value)
            part += QStringLiteral(" ") + QString::number(*raised.value, 'f', 2) +
                    QStringLiteral(" ") + unitOf(r->quantity);
        part += QStringLiteral(" ") +
                tr("自 %1").arg(raised.since.toString(QStringLiteral("HH:mm:ss")));
        parts << part;
    }
    return parts.join(tr("；"));
}

QString AlarmMonitor::eventText(const AlarmEvent &event) const
{
    const AlarmRule *r = rule(event.rule);
    const QString title = r ? ruleTitle(*r) : event.rule;
    const QString state = event.state == AlarmEvent::State::Raised ? tr("报警") : tr("解除");
    QString value;
    if (event.value)
        value = r && r->isStale() ? tr("%1 秒").arg(alarmevent::number(*event.value))
                                  : alarmevent::number(*event.value);
    // Time and address fill %1 and %2 first; the last call fills %3 to %6 in one pass, so a "%1"
    // inside a rule's name isn't taken as a placeholder.
    return tr("%1  地址 %2  %3 %4 %5（限值 %6）")
        .arg(event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(event.address)
        .arg(title, state, value, alarmevent::number(event.threshold));
}

// "log.csv" and "log.CSV" both give "log.events.csv"; "log.txt" keeps its ending and gives
// "log.txt.events.csv".
QString AlarmMonitor::eventsPathFor(const QString &recordPath)
{
    QString base = recordPath;
    if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral(".events.csv");
}
