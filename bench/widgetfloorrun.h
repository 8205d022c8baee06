#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <random>
#include <vector>

class ToolWindow;

// The floor of the stored window itself: on each tick of a precise timer it
// makes exactly the widget writes of one polling read, in the handlers'
// order and through the form's own widgets and lamps (so with its repaint
// pacing), but with no port, no frames and no handler code:
//   request: lblCounter, txtState emptied, txtCommand, the yellow lamp;
//   reply (replyAfterMs later, 0 for the same turn): lblErrCounter, the
//   dump into txtState, both value boxes with their colour, the green lamp.
// The values move from tick to tick as the simulated instrument's do. Takes
// the CPU time (and the X server's) over the ticking stretch and, for each
// reply, the time from its first write to the value boxes written and to
// its last write. Under callgrind only the ticking stretch is counted.
class WidgetFloorRun : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        int periodMs = 0;
        int replyAfterMs = 0;
        long long ticks = 0;
        std::int64_t wallNs = 0;
        std::int64_t cpuNs = 0;
        std::int64_t xCpuNs = -1; // -1 when it cannot be read
        int xPid = 0;
        std::vector<std::int64_t> boxesNs;
        std::vector<std::int64_t> replyNs;
    };

    WidgetFloorRun(ToolWindow &tool, int periodMs, int replyAfterMs, int runMs,
                   QObject *parent = nullptr);

    void start();
    const Result &result() const { return m_result; }

signals:
    void finished();

private:
    void request();
    void reply();
    void stop();

    ToolWindow &m_tool;
    int m_runMs;
    QString m_requestText;
    Result m_result;
    QTimer m_tick;
    QTimer m_replyDelay;
    QTimer m_end;
    std::int64_t m_wallStartNs = 0;
    std::int64_t m_cpuStartNs = 0;
    std::int64_t m_xCpuStartNs = -1;
    int m_counter = 1;
    int m_errors = 1;
    std::minstd_rand m_jitter{1};
};
