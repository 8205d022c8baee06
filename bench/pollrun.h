#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>

class ToolWindow;

// Polls through the window's cyclic-read button for a fixed time and takes
// the process's CPU time (and the X server's) over exactly that stretch;
// then stops, lets the last reply land and takes the CPU time of the idle
// window, port open. Under callgrind only the polling stretch is counted.
class PollRun : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        int periodMs = 0;
        std::int64_t pollWallNs = 0;
        std::int64_t pollCpuNs = 0;
        // The X server's over the same stretches; -1 when it cannot be read.
        std::int64_t pollXCpuNs = -1;
        std::int64_t idleXCpuNs = -1;
        int xPid = 0;
        int replies = 0;
        int writes = 0;
        std::int64_t idleWallNs = 0;
        std::int64_t idleCpuNs = 0;
        long vmHwmKiB = 0;
        long maxRssKiB = 0;
        QString counterText;
        QStringList messages;
        // Whether the idle window could blink a text cursor.
        bool activeWindow = false;
        QString focusWidget;
    };

    PollRun(ToolWindow &tool, int periodMs, int pollMs, int idleMs, QObject *parent = nullptr);

    void start();
    const Result &result() const { return m_result; }

signals:
    void finished();

private:
    void stopPolling();
    void startIdle();
    void endIdle();

    ToolWindow &m_tool;
    int m_pollMs;
    int m_idleMs;
    Result m_result;
    bool m_polling = false;
    std::int64_t m_wallStartNs = 0;
    std::int64_t m_cpuStartNs = 0;
    std::int64_t m_xCpuStartNs = -1;
    std::int64_t m_writesAtStart = 0;
    QTimer m_phase;
};
