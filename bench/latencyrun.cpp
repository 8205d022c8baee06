#include "bench/latencyrun.h"

#include "bench/monotonicclock.h"
#include "bench/processusage.h"
#include "bench/toolwindow.h"
#include "serial/tapdevice.h"

#include "ui_frmmain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// A reply that has not come by then is not coming.
constexpr int NoReplyMs = 2000;
// Several lost replies in a row mean the line is gone, not slow.
constexpr int MaxUnanswered = 5;

const QEvent::Type NextReadEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

LatencyRun::LatencyRun(ToolWindow &tool, int warmupReads, int reads, int gapMs, QObject *parent)
    : QObject(parent), m_tool(tool), m_warmup(warmupReads), m_reads(reads), m_gapMs(gapMs)
{
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer);
    m_gap.setInterval(gapMs);
    connect(&m_gap, &QTimer::timeout, this, &LatencyRun::next);
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(NoReplyMs);
    connect(&m_watchdog, &QTimer::timeout, this, &LatencyRun::onNoReply);
    m_samples.reserve(static_cast<std::size_t>(reads));
    m_handling.reserve(static_cast<std::size_t>(reads));
    m_painting.reserve(static_cast<std::size_t>(reads));
    m_trace.reserve(static_cast<std::size_t>(reads));
}

void LatencyRun::start()
{
    Ui::frmMain &ui = m_tool.form().ui();
    connect(ui.txtValue_0, &QLineEdit::textChanged, this, &LatencyRun::onTemperatureShown);
    connect(ui.txtValue_1, &QLineEdit::textChanged, this, &LatencyRun::onHumidityShown);
    // Connected after the window's own handler, so it runs once that has returned.
    connect(&m_tool.port(), &CommPort::OnComm, this, &LatencyRun::onReplyHandled);
    ui.txtValue_1->installEventFilter(this);
    connect(ui.txtState, &QPlainTextEdit::textChanged, this, [this] { m_traceNs = monotonicNs(); });
    setOffsets();
    next();
}

void LatencyRun::next()
{
    closePaintSample();
    if (m_done == m_warmup + m_reads) {
        m_cpuNs = processusage::cpuNs() - m_cpuStartNs;
        finish(false);
        return;
    }
    if (m_done == m_warmup)
        m_cpuStartNs = processusage::cpuNs();
    m_temperatureChanged = false;
    m_humidityChanged = false;
    m_shownNs = 0;
    m_traceNs = 0;
    m_watchdog.start();
    m_tool.form().ui().comDoOnce->click();
    if (!m_tool.messages().shown.isEmpty())
        finish(true);
}

void LatencyRun::onTemperatureShown()
{
    m_temperatureChanged = true;
}

void LatencyRun::onHumidityShown()
{
    m_humidityChanged = true;
    m_shownNs = monotonicNs();
}

void LatencyRun::onReplyHandled()
{
    if (m_finished || m_tool.port().commEvent() != CommPort::EvReceive)
        return;
    m_watchdog.stop();
    if (m_done >= m_warmup) {
        if (m_temperatureChanged && m_humidityChanged) {
            m_samples.push_back(m_shownNs - m_tool.device().lastWriteUs() * 1000);
            m_readNs = m_tool.device().lastReadUs() * 1000;
            m_handling.push_back(m_shownNs - m_readNs);
            m_trace.push_back(m_traceNs - m_readNs);
            m_awaitingPaint = true;
        } else {
            ++m_unchanged;
        }
    }
    ++m_done;
    // The offsets change here, so that their repaint goes with the reply's
    // and not into the next request's round trip.
    setOffsets();
    if (m_gapMs > 0) {
        m_gap.start();
        return;
    }
    // The window's repaint is a low-priority posted event; the next read is
    // posted behind it, so the reply is drawn before the next request goes
    // out, as when a person presses the button.
    QCoreApplication::postEvent(this, new QEvent(NextReadEvent), Qt::LowEventPriority);
}

bool LatencyRun::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_awaitingPaint) {
        m_painting.push_back(monotonicNs() - m_readNs);
        m_awaitingPaint = false;
    }
    return false;
}

void LatencyRun::closePaintSample()
{
    if (m_awaitingPaint)
        ++m_unpainted;
    m_awaitingPaint = false;
}

void LatencyRun::customEvent(QEvent *event)
{
    if (event->type() == NextReadEvent)
        next();
}

void LatencyRun::setOffsets()
{
    Ui::frmMain &ui = m_tool.form().ui();
    const QString offset = m_done % 2 == 0 ? QStringLiteral("0") : QStringLiteral("100");
    ui.txtTAdj->setText(offset);
    ui.txtHAdj->setText(offset);
}

void LatencyRun::onNoReply()
{
    ++m_unanswered;
    if (m_unanswered >= MaxUnanswered) {
        finish(true);
        return;
    }
    ++m_done;
    setOffsets();
    next();
}

void LatencyRun::finish(bool failed)
{
    if (m_finished)
        return;
    m_finished = true;
    m_failed = failed;
    m_watchdog.stop();
    m_gap.stop();
    emit finished();
}
