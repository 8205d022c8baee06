/*
 * Runs a timed polling session through the window's own buttons and then compares three results:
 * ticks against the window's counter, writes against the simulator's count, and memory against an
 * early reading. The phase timer drives nextPhase(), which switches faults until the time is up
 * and then hands over to finish() and, after a pause, collect(). The event loop has to run between
 * these steps.
 */
#include "soak/soakrun.h"

#include "app/frmmain.h"
#include "serial/tapdevice.h"

#include "ui_frmmain.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

// Resident memory of this process in kB as Linux reports it, or -1 when it cannot be read.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Faults switched in on odd minutes; "late" answers after the next request.
const QStringList faults{QStringLiteral("badcrc"), QStringLiteral("garbage"),
                         QStringLiteral("short"), QStringLiteral("silent"),
                         QStringLiteral("late 80")};

} // namespace

SoakRun::SoakRun(FrmMain &window, TapDevice &device, QProcess &sim, qint64 minutes, qint64 phaseMs)
    : m_window(window), m_device(device), m_sim(sim), m_totalMs(minutes * 60000), m_phaseMs(phaseMs)
{
    // Count the ticks the window's timer delivers; each passes the open gate.
    connect(&m_window.form().Timer2, &QTimer::timeout, this, [this] { ++m_ticks; });
    connect(&m_phaseTimer, &QTimer::timeout, this, &SoakRun::nextPhase);
}

void SoakRun::start()
{
    m_clock.start();
    m_window.ui().txtTimerSet->setText(QStringLiteral("50"));
    m_window.ui().cmdOneM->click();
    m_phaseTimer.start(static_cast<int>(m_phaseMs));
}

void SoakRun::nextPhase()
{
    ++m_phase;
    // The baseline is taken after one whole phase, so that what start-up allocates does not count
    // as growth.
    if (m_phase == 1)
        m_rssAfterWarmUpKb = residentKb();
    // Half a phase of tolerance keeps a timer that fires slightly early from adding a phase. With
    // 10 minutes and 60 s phases, the ninth call sees 540 + 30 < 600 and goes on, the tenth ends
    // the run.
    if (m_clock.elapsed() + m_phaseMs / 2 >= m_totalMs) {
        finish();
        return;
    }
    // Phase 1 picks index 0 (badcrc), phase 3 index 1 (garbage), phase 11 wraps round to index 0;
    // even phases clear the fault.
    const QString fault =
        m_phase % 2 == 1 ? faults.at((m_phase / 2) % faults.size()) : QStringLiteral("none");
    m_sim.write(QStringLiteral("fault %1\n").arg(fault).toLatin1());
    std::printf("soak: %4llds: fault %s, ticks %lld, RSS %lld kB\n", m_clock.elapsed() / 1000,
                fault.toLatin1().constData(), m_ticks, residentKb());
    std::fflush(stdout);
}

void SoakRun::finish()
{
    // Stopped first, so that no further phase begins during the pause before collect().
    m_phaseTimer.stop();
    m_window.ui().cmdStopOnce->click();
    // The last request leaves the port from the event loop; let it go out.
    QTimer::singleShot(500, this, &SoakRun::collect);
}

void SoakRun::collect()
{
    m_sim.write("fault none\nstats\n");
    // The event loop is not running while this method works, so writing and reading have to be
    // waited for explicitly.
    m_sim.waitForBytesWritten(2000);
    // The last request's answer and the simulator's counters.
    QString statsLine;
    QElapsedTimer wait;
    wait.start();
    QByteArray output;
    static const QRegularExpression stats(QStringLiteral("received=(\\d+) answered=(\\d+)"));
    QRegularExpressionMatch match;
    // The counters may arrive in pieces, so the output is gathered and searched again after each
    // read. Without a match within about 5 s the count becomes -1 and the sends check fails.
    while (wait.elapsed() < 5000 && !match.hasMatch()) {
        m_sim.waitForReadyRead(200);
        output += m_sim.readAllStandardOutput();
        match = stats.match(QString::fromLatin1(output));
    }
    const qint64 simReceived = match.hasMatch() ? match.captured(1).toLongLong() : -1;
    const qint64 counter = m_window.ui().lblCounter->text().toLongLong();
    const qint64 rssEnd = residentKb();
    const qint64 growth = rssEnd - m_rssAfterWarmUpKb;

    // The label must be one ahead of the timer: 100 ticks require a reading of 101.
    const bool counterOk = counter == m_ticks + 1;
    const bool sendsOk = simReceived == m_device.writes();
    const bool memoryOk = growth <= 1024;
    std::printf("soak: ticks=%lld lblCounter=%lld tool_sends=%lld sim_received=%lld "
                "rss_after_warmup_kb=%lld rss_end_kb=%lld rss_growth_kb=%lld\n",
                m_ticks, counter, static_cast<long long>(m_device.writes()), simReceived,
                m_rssAfterWarmUpKb, rssEnd, growth);
    std::printf("soak: counter %s, sends %s, memory %s\n", counterOk ? "ok" : "MISMATCH",
                sendsOk ? "ok" : "MISMATCH", memoryOk ? "ok" : "GREW");
    std::fflush(stdout);
    // Set before the signal, because finished() ends the event loop and main() then reads the
    // result.
    m_result = counterOk && sendsOk && memoryOk ? 0 : 1;
    emit finished();
}
