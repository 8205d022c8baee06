/*
 * Starts an external program for alarm events and follows each run to its end, with separate state
 * per rule in m_rules. run() either starts a process or parks the event; ended() reports the
 * result, releases the process and starts the next parked event. The signals that drive this need
 * a running event loop, except in finish(), which blocks and waits itself. After finish() no new
 * run begins.
 */
#include "logger/alarmcommand.h"

#include "readings/timetext.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

AlarmCommand::AlarmCommand(QStringList command, int timeoutMs, QObject *parent)
    : QObject(parent), m_command(std::move(command)), m_timeoutMs(timeoutMs)
{
}

AlarmCommand::~AlarmCommand()
{
    for (auto &entry : m_rules) {
        if (entry.second.process) {
            // Disconnected first, so that the kill does not call back into an object being
            // destroyed. The wait is limited to one second per process.
            entry.second.process->disconnect(this);
            entry.second.process->kill();
            entry.second.process->waitForFinished(1000);
        }
    }
}

QString AlarmCommand::what(const AlarmEvent &event) const
{
    return QStringLiteral("on-alarm for address %1 %2 %3")
        .arg(event.address)
        .arg(event.rule, alarmevent::stateText(event.state));
}

void AlarmCommand::run(const AlarmEvent &event)
{
    if (m_finishing || m_command.isEmpty())
        return;
    RuleRuns &runs = m_rules[event.rule];
    if (runs.process) {
        const auto waiting = runs.waiting.find(event.address);
        if (waiting != runs.waiting.end()) {
            ++m_skipped;
            emit notice(QStringLiteral("%1 skipped: a later event of its rule came while the "
                                       "command was still running")
                            .arg(what(waiting->second)));
            // The newer event takes the older one's place, so at most one event per address waits
            // within a rule.
            waiting->second = event;
        } else {
            runs.waiting.emplace(event.address, event);
        }
        return;
    }
    start(runs, event);
}

void AlarmCommand::start(RuleRuns &runs, const AlarmEvent &event)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TH_ADDRESS"), QString::number(event.address));
    environment.insert(QStringLiteral("TH_RULE"), event.rule);
    environment.insert(QStringLiteral("TH_STATE"), alarmevent::stateText(event.state));
    // An event without a value sets the variable to empty, which also hides one of that name
    // inherited from the logger's environment.
    environment.insert(QStringLiteral("TH_VALUE"),
                       event.value ? alarmevent::number(*event.value) : QString());
    environment.insert(QStringLiteral("TH_THRESHOLD"), alarmevent::number(event.threshold));
    environment.insert(QStringLiteral("TH_TIME"), readings::isoLocalTime(event.time));

    auto *process = new QProcess(this);
    process->setProgram(m_command.first());
    process->setArguments(m_command.mid(1));
    process->setProcessEnvironment(environment);
    // Both its outputs go to the logger's standard error: standard output
    // may be the record.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // This runs in the child between fork and exec, where only async-signal-safe calls such as
    // dup2 are allowed.
    process->setChildProcessModifier([] { ::dup2(STDERR_FILENO, STDOUT_FILENO); });
    // A program that reads its input meets end of file at once instead of waiting for data that
    // never comes.
    process->setStandardInputFile(QProcess::nullDevice());
    // Owned by the process, so the timer goes when the process is deleted.
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    // Recorded before process->start(), because a failed start can lead into ended(), which relies
    // on these fields.
    runs.process = process;
    runs.timer = timer;
    runs.current = event;
    ++m_runs;
    // A copy for the lambdas, which outlive the event reference.
    const QString rule = event.rule;
    connect(timer, &QTimer::timeout, process, [this, process, rule] {
        emit notice(QStringLiteral("%1: still running after %2 s, killed")
                        .arg(what(m_rules[rule].current))
                        .arg(m_timeoutMs / 1000.0));
        // The kill makes the process finish as a crash, so ended() then counts a failure and sends
        // a second notice.
        process->kill();
    });
    connect(process, &QProcess::finished, this, [this, rule] { ended(rule); });
    // A program that fails to start emits no finished signal, so this is its only way to ended().
    // Other errors are left alone, since a crash is followed by finished.
    connect(process, &QProcess::errorOccurred, this, [this, rule](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(rule);
    });
    timer->start(m_timeoutMs);
    process->start();
}

void AlarmCommand::ended(const QString &rule)
{
    RuleRuns &runs = m_rules[rule];
    QProcess *process = runs.process;
    // Both a signal and finish() can lead here for the same run; the cleared pointer makes a
    // second call do nothing.
    if (!process)
        return;
    runs.process = nullptr;
    runs.timer = nullptr;
    const QString name = what(runs.current);
    if (process->error() == QProcess::FailedToStart) {
        ++m_failures;
        emit notice(QStringLiteral("%1: cannot run %2: %3")
                        .arg(name, m_command.first(), process->errorString()));
    } else if (process->exitStatus() == QProcess::CrashExit) {
        ++m_failures;
        emit notice(QStringLiteral("%1: %2 ended by a signal").arg(name, m_command.first()));
    } else {
        if (process->exitCode() != 0)
            ++m_failures;
        emit notice(QStringLiteral("%1: %2 exited with %3")
                        .arg(name, m_command.first())
                        .arg(process->exitCode()));
    }
    process->disconnect(this);
    // Deletion is deferred because this function may be running inside one of the process's own
    // signals.
    process->deleteLater();
    if (!runs.waiting.empty() && !m_finishing) {
        // Copied before the erase, which destroys the stored event. The lowest waiting address
        // goes first, not the earliest arrival.
        const AlarmEvent next = runs.waiting.begin()->second;
        runs.waiting.erase(runs.waiting.begin());
        start(runs, next);
    }
}

void AlarmCommand::finish(int waitMs)
{
    // Set first, so that a run ending during the waits below does not start another.
    m_finishing = true;
    // One deadline is shared by all rules: with 2000 ms, a first wait of 1500 leaves 500 for the
    // next. Each killed process may add up to a second.
    const QDeadlineTimer deadline(waitMs);
    for (auto &entry : m_rules) {
        RuleRuns &runs = entry.second;
        for (const auto &waiting : runs.waiting) {
            ++m_skipped;
            emit notice(
                QStringLiteral("%1 not run: the run ended first").arg(what(waiting.second)));
        }
        runs.waiting.clear();
        if (!runs.process)
            continue;
        QProcess *process = runs.process;
        // Waiting can emit finished and so run ended() from inside this call. The local pointer
        // stays usable because deletion is deferred, and runs.process is tested again below.
        if (!process->waitForFinished(int(std::max<qint64>(0, deadline.remainingTime())))) {
            emit notice(
                QStringLiteral("%1: still running at the end, killed").arg(what(runs.current)));
            process->kill();
            process->waitForFinished(1000);
        }
        if (runs.process)
            ended(entry.first);
    }
}
