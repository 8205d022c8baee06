#pragma once

#include "alarms/alarmengine.h"
#include "alarms/eventwriter.h"
#include "readings/readingsink.h"
#include "serial/monotonicclock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

// The window's alarms: every reading goes through the engine, a 1 s timer
// lets the stale rule see silence, and each raise or clear is told by
// eventHappened(). Raised alarms are named by statusText() for the status
// bar; the optional beep repeats at most once every BeepIntervalUs while
// any alarm is raised; while an events file is open each event is written
// to it as a complete row.
class AlarmMonitor : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    static constexpr qint64 BeepIntervalUs = 60LL * 1000000;
    static constexpr int AdvanceMs = 1000;

    explicit AlarmMonitor(QObject *parent = nullptr);
    ~AlarmMonitor() override;

    // Starts anew with these rules: every alarm cleared, without an event.
    void setRules(const std::vector<AlarmRule> &rules);
    const std::vector<AlarmRule> &rules() const { return m_engine.rules(); }
    bool hasRules() const { return !m_engine.rules().empty(); }

    void take(const readings::Reading &reading) override;
    // Lets time pass for the stale rule, as the timer does each second.
    void advance();

    void setSoundEnabled(bool on) { m_sound = on; }
    // Replaces the monotonic clock and the wall clock (tests), and what a beep does.
    void setClock(MonotonicClock monotonic, std::function<QDateTime()> wall);
    void setBeeper(std::function<void()> beep) { m_beep = std::move(beep); }
    quint64 beeps() const { return m_beeps; }

    // The events file at path (appended to); false with errorString() when refused.
    bool openEvents(const QString &path);
    void closeEvents();
    const EventWriter &events() const { return m_writer; }

    // "温度过高 31.20 ℃ 自 14:03:05" for each alarm raised, joined by "；"; empty when none.
    QString statusText() const;
    bool anyRaised() const { return !m_raised.empty(); }
    // The user's name of a rule, e.g. 温度过高, and of an event as the diagnostics list it.
    static QString ruleTitle(const AlarmRule &rule);
    QString eventText(const AlarmEvent &event) const;

    // <record>.events.csv
    static QString eventsPathFor(const QString &recordPath);

signals:
    void eventHappened(const AlarmEvent &event);
    // The raised set changed: the status field is to be rewritten.
    void raisedChanged();
    void eventsWriteFailed(const QString &message);

private:
    struct Raised
    {
        int address = 0;
        QString rule;
        std::optional<double> value;
        QDateTime since;
    };

    void handle(const std::vector<AlarmEvent> &events);
    void maybeBeep();
    const AlarmRule *rule(const QString &name) const;

    AlarmEngine m_engine;
    QTimer m_timer;
    MonotonicClock m_monotonic;
    std::function<QDateTime()> m_wall;
    std::function<void()> m_beep;
    bool m_sound = false;
    std::optional<qint64> m_lastBeepUs;
    quint64 m_beeps = 0;
    std::vector<Raised> m_raised;
    EventWriter m_writer;
};
