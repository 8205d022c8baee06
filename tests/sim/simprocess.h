#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

// The simulator run as a child process in a scratch folder, with the link at
// DIR/ports/COM1, its output read line by line with bounded waits.
class SimProcess
{
public:
    static constexpr int StartTimeoutMs = 10000;
    static constexpr int ReplyTimeoutMs = 5000;

    SimProcess();
    ~SimProcess();

    // The built th5061e-sim, for tests that start it themselves.
    static QString programPath();

    // Starts the simulator with --link and extra arguments and waits for its
    // ready line. Returns false with the reason in lastError().
    bool start(const QStringList &extraArguments = {});

    QString linkPath() const;
    QString folder() const { return m_dir.path(); }
    // Slave name of the most recent ready line.
    QString slaveName() const { return m_slaveName; }
    QString lastError() const { return m_error; }
    QProcess &process() { return m_process; }

    void command(const QString &line);
    // Sends a command and waits for the simulator to echo it back as done.
    bool commandTaken(const QString &line, int timeoutMs = ReplyTimeoutMs);

    // Waits for the next stdout line matching pattern; lines before it are
    // consumed. Returns the match, invalid on timeout.
    QRegularExpressionMatch waitForLine(const QRegularExpression &pattern,
                                        int timeoutMs = ReplyTimeoutMs);
    bool waitForReady(int timeoutMs = StartTimeoutMs);

    // Waits until standard error has shown text containing needle.
    bool waitForError(const QString &needle, int timeoutMs = ReplyTimeoutMs);

    struct Stats
    {
        int received = -1;
        int answered = -1;
    };
    Stats stats();
    // Asks for the counters until received reaches count (the simulator may
    // not have read the line yet when the command arrives).
    Stats waitForReceived(int count, int timeoutMs = ReplyTimeoutMs);

    // Sends quit/terminate and waits for the process to end.
    bool finish(int timeoutMs = ReplyTimeoutMs);
    QStringList remainingOutput();

private:
    bool fillLine(int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
    QByteArray m_stderr;
    QString m_slaveName;
    QString m_error;
};
