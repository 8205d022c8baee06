// th5061e-floor-window: the least a Qt Widgets window can do on a polling
// tick, measured the way the bench measures the tool: one label in a window
// of the tool's size gets a new number on every tick of a precise timer.
//   th5061e-floor-window [--period 50] [--seconds 30] --out FILE
// Writes its CPU time and the X server's over the ticking stretch to FILE
// (key=value lines). Under callgrind only the ticking stretch is counted.
#include "bench/benchoptions.h"
#include "bench/callgrindspan.h"
#include "bench/childusage.h"
#include "bench/keyvaluefile.h"
#include "bench/monotonicclock.h"
#include "bench/processusage.h"
#include "bench/xserverusage.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "th5061e-floor-window: %s\n", message.c_str());
    return 1;
}

// Without a window manager activation may never come; measure all the same.
constexpr int ActivationWaitMs = 1000;

// Starts `begin` once the window has been painted and activated, or a
// second after its first paint.
class ShownGate : public QObject
{
public:
    ShownGate(QWidget *window, std::function<void()> begin)
        : QObject(window), m_begin(std::move(begin))
    {
        window->installEventFilter(this);
        m_patience.setSingleShot(true);
        m_patience.callOnTimeout(this, [this] { go(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            static_cast<QWidget *>(watched)->activateWindow();
            m_patience.start(ActivationWaitMs);
        } else if (event->type() == QEvent::WindowActivate) {
            m_activated = true;
        }
        if (m_painted && m_activated)
            go();
        return false;
    }

private:
    void go()
    {
        if (m_started)
            return;
        m_started = true;
        m_patience.stop();
        QTimer::singleShot(0, this, m_begin);
    }

    std::function<void()> m_begin;
    QTimer m_patience;
    bool m_painted = false;
    bool m_activated = false;
    bool m_started = false;
};

} // namespace

int main(int argc, char *argv[])
{
    BenchOptions options;
    std::string error;
    long long period = 0, seconds = 0;
    if (!options.parse(argc, argv, 1, &error) ||
        !options.integer("period", 50, 1, 60000, &period, &error) ||
        !options.integer("seconds", 30, 1, 3600, &seconds, &error))
        return fail(error);
    const std::string out = options.text("out");
    if (out.empty())
        return fail("--out is required");

    QApplication app(argc, argv);
    QWidget window;
    window.resize(660, 534);
    QLabel label(QStringLiteral("0"), &window);
    label.setGeometry(20, 20, 120, 24);

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(static_cast<int>(period));
    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    long long ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, &label,
                     [&] { label.setText(QString::number(++ticks)); });

    const pid_t xPid = xserverusage::findForThisDisplay();
    std::int64_t wallStart = 0, cpuStart = 0, xStart = -1;
    std::int64_t wallNs = 0, cpuNs = 0, xNs = -1;
    QObject::connect(&stop, &QTimer::timeout, &app, [&] {
        tick.stop();
        cpuNs = processusage::cpuNs() - cpuStart;
        wallNs = monotonicNs() - wallStart;
        const std::int64_t xEnd = xPid ? childusage::cpuNs(xPid) : -1;
        xNs = xEnd < 0 || xStart < 0 ? -1 : xEnd - xStart;
        callgrindspan::end();
        app.quit();
    });
    new ShownGate(&window, [&] {
        callgrindspan::begin();
        wallStart = monotonicNs();
        cpuStart = processusage::cpuNs();
        xStart = xPid ? childusage::cpuNs(xPid) : -1;
        tick.start();
        stop.start(static_cast<int>(seconds * 1000));
    });
    window.show();
    app.exec();

    if (!keyvaluefile::write(out, {{"period_ms", std::to_string(period)},
                                   {"ticks", std::to_string(ticks)},
                                   {"wall_ns", std::to_string(wallNs)},
                                   {"cpu_ns", std::to_string(cpuNs)},
                                   {"x_cpu_ns", std::to_string(xNs)},
                                   {"x_pid", std::to_string(xPid)}}))
        return fail("cannot write " + out);
    std::printf("floor window: %lld ticks in %.1f s, CPU %.3f %%, X server %.3f %%\n", ticks,
                double(wallNs) / 1e9, 100.0 * double(cpuNs) / double(wallNs),
                xNs < 0 ? -1.0 : 100.0 * double(xNs) / double(wallNs));
    return ticks > 0 ? 0 : 1;
}
