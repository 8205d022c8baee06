#pragma once

#include "alarms/alarmevent.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QProcess;
class QTimer;

// Runs --on-alarm's program for each alarm event, with the event in its
// environment (TH_ADDRESS, TH_RULE, TH_STATE, TH_VALUE, TH_THRESHOLD,
// TH_TIME), no shell between. At most one run per rule at a time: an event
// that comes while its rule's run is under way waits, only the latest per
// address, and runs when that one has ended (an earlier one it replaces is
// told of as skipped), so the command always learns the last state. A run
// is killed after timeoutMs. Every run's end, and a program that cannot
// start, is told through notice(); nothing here ever stops the logging.
class AlarmCommand : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 30000;

    explicit AlarmCommand(QStringList command, int timeoutMs = DefaultTimeoutMs,
                          QObject *parent = nullptr);
    ~AlarmCommand() override;

    void run(const AlarmEvent &event);
    // At the end: waits up to waitMs for the runs under way, kills what is
    // left and drops what waits (told of).
    void finish(int waitMs);

    quint64 runs() const { return m_runs; }
    quint64 failures() const { return m_failures; }
    quint64 skipped() const { return m_skipped; }

signals:
    void notice(const QString &line);

private:
    struct RuleRuns
    {
        QProcess *process = nullptr;
        QTimer *timer = nullptr;
        AlarmEvent current;
        std::map<int, AlarmEvent> waiting; // by address
    };

    void start(RuleRuns &runs, const AlarmEvent &event);
    void ended(const QString &rule);
    QString what(const AlarmEvent &event) const;

    QStringList m_command;
    int m_timeoutMs;
    std::map<QString, RuleRuns> m_rules;
    quint64 m_runs = 0;
    quint64 m_failures = 0;
    quint64 m_skipped = 0;
    bool m_finishing = false;
};
