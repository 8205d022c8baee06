/*
 * Starts a simulator as a child process and talks to it through pipes: commands go to its standard
 * input, answers come back as lines. fillLine() moves raw output into m_partial and complete lines
 * on to m_lines; waitForLine() takes them from there, and the ready, echo and counter checks build
 * on it. Lines passed over while waiting are gone, so waits must follow the order in which the
 * simulator prints. start() has to succeed before commands are sent.
 */
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QDir>

#include <csignal>
#include <sys/prctl.h>

QString SimProcess::programPath()
{
    return QStringLiteral(TH_SIM_PATH);
}

// The modifier runs in the child between fork and exec. Linux sends the signal when the thread
// that started the child ends, so call start() on a thread that lives as long as the simulator.
SimProcess::SimProcess()
{
    m_process.setProgram(programPath());
    // Should a test process die before its destructors run, its simulator
    // follows instead of lingering with a link in a removed folder.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

SimProcess::~SimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Waiting after the kill lets the child end before m_dir removes the folder.
        m_process.kill();
        m_process.waitForFinished(StartTimeoutMs);
    }
}

QString SimProcess::linkPath() const
{
    return m_dir.filePath(QStringLiteral("ports/COM1"));
}

bool SimProcess::start(const QStringList &extraArguments)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_process.setArguments(QStringList{QStringLiteral("--link"), linkPath()} + extraArguments);
    m_process.start();
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    if (!waitForReady()) {
        m_error = QStringLiteral("no ready line; stderr: %1").arg(QString::fromLocal8Bit(m_stderr));
        return false;
    }
    return true;
}

// Lines ahead of the ready line are dropped; a ready line naming another link fails at once.
bool SimProcess::waitForReady(int timeoutMs)
{
    static const QRegularExpression ready(
        QStringLiteral("^th5061e-sim: ready (\\S+) -> (/dev/pts/\\d+)$"));
    const QRegularExpressionMatch match = waitForLine(ready, timeoutMs);
    if (!match.hasMatch() || match.captured(1) != linkPath())
        return false;
    m_slaveName = match.captured(2);
    return true;
}

void SimProcess::command(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
}

bool SimProcess::commandTaken(const QString &line, int timeoutMs)
{
    command(line);
    // escape() keeps signs such as a dot or plus in the command from acting as pattern syntax.
    return waitForLine(QRegularExpression(QStringLiteral("^th5061e-sim: ") +
                                          QRegularExpression::escape(line) + '$'),
                       timeoutMs)
        .hasMatch();
}

bool SimProcess::fillLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Both pipes are read before the deadline and the state are checked, so lines left by an
        // ended process still come out. One line is taken per call: from "a\nb\nc" it queues "a"
        // and keeps "b\nc".
        m_stderr.append(m_process.readAllStandardError());
        m_partial.append(m_process.readAllStandardOutput());
        const int newline = m_partial.indexOf('\n');
        if (newline >= 0) {
            m_lines.append(QString::fromLocal8Bit(m_partial.left(newline)));
            m_partial.remove(0, newline + 1);
            return true;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

QRegularExpressionMatch SimProcess::waitForLine(const QRegularExpression &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (!m_lines.isEmpty()) {
            const QString line = m_lines.takeFirst();
            const QRegularExpressionMatch match = pattern.match(line);
            if (match.hasMatch())
                return match;
        }
        if (!fillLine(static_cast<int>(deadline.remainingTime())))
            return QRegularExpressionMatch();
    }
}

bool SimProcess::waitForError(const QString &needle, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // waitForReadyRead() watches the current channel alone, so it is switched here and put back
    // after the loop, found or not. m_stderr is never emptied: earlier text matches at once, and a
    // needle split over two reads is found.
    m_process.setReadChannel(QProcess::StandardError);
    bool found = false;
    for (;;) {
        m_stderr.append(m_process.readAllStandardError());
        if (QString::fromLocal8Bit(m_stderr).contains(needle)) {
            found = true;
            break;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    m_process.setReadChannel(QProcess::StandardOutput);
    return found;
}

SimProcess::Stats SimProcess::stats()
{
    static const QRegularExpression line(
        QStringLiteral("^th5061e-sim: received=(\\d+) answered=(\\d+)$"));
    command(QStringLiteral("stats"));
    // Both counters stay at -1 when no answer comes, which waitForReceived() takes as the sign to
    // stop asking.
    Stats result;
    const QRegularExpressionMatch match = waitForLine(line);
    if (match.hasMatch()) {
        result.received = match.captured(1).toInt();
        result.answered = match.captured(2).toInt();
    }
    return result;
}

SimProcess::Stats SimProcess::waitForReceived(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    Stats result;
    // Asks at least once, even with a timeout of 0. The caller must check the count, as running
    // out of time also returns the last counters.
    do {
        result = stats();
    } while (result.received >= 0 && result.received < count && !deadline.hasExpired());
    return result;
}

bool SimProcess::finish(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    return m_process.waitForFinished(timeoutMs);
}

// Takes what has arrived without waiting, so finish() goes first if the full output is wanted. A
// last piece without a newline counts as a line.
QStringList SimProcess::remainingOutput()
{
    m_partial.append(m_process.readAllStandardOutput());
    QStringList lines = m_lines;
    m_lines.clear();
    for (const QByteArray &line : m_partial.split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromLocal8Bit(line));
    m_partial.clear();
    return lines;
}
