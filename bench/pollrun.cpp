#include "bench/pollrun.h"

#include "bench/callgrindspan.h"
#include "bench/childusage.h"
#include "bench/monotonicclock.h"
#include "bench/processusage.h"
#include "bench/toolwindow.h"
#include "bench/xserverusage.h"
#include "serial/tapdevice.h"

#include "ui_frmmain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Long enough for the last paced reply and its repaint.
constexpr int SettleMs = 500;

std::int64_t xCpuSince(int pid, std::int64_t startNs)
{
    const std::int64_t now = pid ? childusage::cpuNs(pid) : -1;
    return now < 0 || startNs < 0 ? -1 : now - startNs;
}

} // namespace

PollRun::PollRun(ToolWindow &tool, int periodMs, int pollMs, int idleMs, QObject *parent)
    : QObject(parent), m_tool(tool), m_pollMs(pollMs), m_idleMs(idleMs)
{
    m_result.periodMs = periodMs;
    m_result.xPid = xserverusage::findForThisDisplay();
    m_phase.setSingleShot(true);
    m_phase.setTimerType(Qt::PreciseTimer);
    connect(&m_tool.port(), &CommPort::OnComm, this, [this] {
        if (m_polling && m_tool.port().commEvent() == CommPort::EvReceive)
            ++m_result.replies;
    });
}

void PollRun::start()
{
    Ui::frmMain &ui = m_tool.form().ui();
    ui.txtTimerSet->setText(QString::number(m_result.periodMs));
    m_polling = true;
    m_writesAtStart = m_tool.device().writes();
    callgrindspan::begin();
    m_wallStartNs = monotonicNs();
    m_cpuStartNs = processusage::cpuNs();
    m_xCpuStartNs = m_result.xPid ? childusage::cpuNs(m_result.xPid) : -1;
    ui.cmdOneM->click();
    m_phase.callOnTimeout(this, &PollRun::stopPolling);
    m_phase.start(m_pollMs);
}

void PollRun::stopPolling()
{
    m_result.pollCpuNs = processusage::cpuNs() - m_cpuStartNs;
    m_result.pollWallNs = monotonicNs() - m_wallStartNs;
    m_result.pollXCpuNs = xCpuSince(m_result.xPid, m_xCpuStartNs);
    callgrindspan::end();
    m_polling = false;
    m_result.writes = static_cast<int>(m_tool.device().writes() - m_writesAtStart);
    m_tool.form().ui().cmdStopOnce->click();
    m_result.counterText = m_tool.form().ui().lblCounter->text();
    m_phase.disconnect();
    m_phase.callOnTimeout(this, &PollRun::startIdle);
    m_phase.start(SettleMs);
}

void PollRun::startIdle()
{
    m_wallStartNs = monotonicNs();
    m_cpuStartNs = processusage::cpuNs();
    m_xCpuStartNs = m_result.xPid ? childusage::cpuNs(m_result.xPid) : -1;
    m_phase.disconnect();
    m_phase.callOnTimeout(this, &PollRun::endIdle);
    m_phase.start(m_idleMs);
}

void PollRun::endIdle()
{
    m_result.idleCpuNs = processusage::cpuNs() - m_cpuStartNs;
    m_result.idleWallNs = monotonicNs() - m_wallStartNs;
    m_result.idleXCpuNs = xCpuSince(m_result.xPid, m_xCpuStartNs);
    m_result.vmHwmKiB = processusage::peakRssKiB();
    m_result.maxRssKiB = processusage::maxRssKiB();
    m_result.messages = m_tool.messages().shown;
    m_result.activeWindow = QApplication::activeWindow() == &m_tool.topLevel();
    QWidget *focus = QApplication::focusWidget();
    m_result.focusWidget = focus ? focus->objectName() : QString();
    emit finished();
}
