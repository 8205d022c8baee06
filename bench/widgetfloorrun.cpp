/*
 * Replays the widget writes of a polling read on timers and measures what they cost. start() takes
 * the opening clock readings and starts the tick and end timers; each request() leads to a
 * reply(), directly or through the delay timer, and stop() turns the readings into totals and
 * emits finished(). All of it shares m_result, which is complete only once finished() has been
 * emitted.
 */
#include "bench/widgetfloorrun.h"

#include "app/form.h"
#include "bench/callgrindspan.h"
#include "bench/childusage.h"
#include "bench/monotonicclock.h"
#include "bench/processusage.h"
#include "bench/toolwindow.h"
#include "bench/xserverusage.h"
#include "modbus/crc16.h"
#include "modbus/hexformat.h"
#include "modbus/requestframe.h"

#include "ui_frmmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// What the measurement read's sender shows in txtCommand, rendered as it does.
QString requestText()
{
    modbus::RequestFrame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    qint32 hiByte = 0;
    quint8 loByte = 0;
    // hiByte and loByte are there for the call only; nothing here reads them.
    modbus::sealFrame(frame, hiByte, loByte);
    return modbus::frameText(frame, modbus::ByteRenderer::Hex00, QStringLiteral(" "));
}

// A reply 01 03 04 T T H H with its CRC.
QByteArray replyFrame(int temperature, int humidity)
{
    QByteArray frame;
    frame.append(char(0x01)).append(char(0x03)).append(char(0x04));
    // Values go high byte first: 2345 is 0x0929 and is sent as 09 29.
    frame.append(char(temperature >> 8)).append(char(temperature & 0xFF));
    frame.append(char(humidity >> 8)).append(char(humidity & 0xFF));
    const quint16 crc = modbus::crc16(reinterpret_cast<const quint8 *>(frame.constData()),
                                      std::size_t(frame.size()));
    // The CRC covers the seven bytes before it and, unlike the values, goes low byte first.
    frame.append(char(crc & 0xFF)).append(char(crc >> 8));
    return frame;
}

void showValue(QLineEdit *box, int hundredths)
{
    // Two decimals are kept even when they are zero: 2345 shows as 23.45 and 6000 as 60.00.
    box->setText(QString::number(hundredths / 100.0, 'f', 2));
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, Qt::black);
    box->setPalette(palette);
}

} // namespace

WidgetFloorRun::WidgetFloorRun(ToolWindow &tool, int periodMs, int replyAfterMs, int runMs,
                               QObject *parent)
    : QObject(parent), m_tool(tool), m_runMs(runMs), m_requestText(requestText())
{
    m_result.periodMs = periodMs;
    m_result.replyAfterMs = replyAfterMs;
    m_result.xPid = xserverusage::findForThisDisplay();
    for (QTimer *t : {&m_tick, &m_replyDelay, &m_end})
        t->setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(periodMs);
    m_replyDelay.setSingleShot(true);
    m_replyDelay.setInterval(replyAfterMs);
    m_end.setSingleShot(true);
    m_tick.callOnTimeout(this, &WidgetFloorRun::request);
    m_replyDelay.callOnTimeout(this, &WidgetFloorRun::reply);
    m_end.callOnTimeout(this, &WidgetFloorRun::stop);
}

void WidgetFloorRun::start()
{
    Ui::frmMain &ui = m_tool.form().ui();
    // Both labels start at 1 to match m_counter and m_errors, so the first tick writes 2. Written
    // ahead of the clock readings, they stay out of the measured stretch.
    ui.lblCounter->setText(QStringLiteral("1"));
    ui.lblErrCounter->setText(QStringLiteral("1"));
    callgrindspan::begin();
    m_wallStartNs = monotonicNs();
    m_cpuStartNs = processusage::cpuNs();
    // -1 marks a reading that could not be taken, here because no X server process was found.
    m_xCpuStartNs = m_result.xPid ? childusage::cpuNs(m_result.xPid) : -1;
    m_tick.start();
    m_end.start(m_runMs);
}

void WidgetFloorRun::request()
{
    Ui::frmMain &ui = m_tool.form().ui();
    ++m_result.ticks;
    ui.lblCounter->setText(QString::number(++m_counter));
    ui.txtState->setPlainText(QString());
    ui.txtCommand->setText(m_requestText);
    m_tool.form().form().lamps.bringToFront(Lamp::Yellow);
    // The delay must stay shorter than the period: starting a running timer begins its wait again,
    // which would put the reply off at each tick.
    if (m_result.replyAfterMs > 0)
        m_replyDelay.start();
    else
        reply();
}

void WidgetFloorRun::reply()
{
    Ui::frmMain &ui = m_tool.form().ui();
    // The simulated instrument's jitter (one and two hundredths), so the boxes
    // change on as many ticks as they do while the tool polls it.
    const int temperature = 2345 + int(m_jitter() % 3) - 1;
    // The remainder 0 to 4 less 2 gives 5998 to 6002; the temperature likewise runs from 2344 to
    // 2346. The generator has a fixed seed, so each run sees the same sequence.
    const int humidity = 6000 + int(m_jitter() % 5) - 2;
    const QByteArray bytes = replyFrame(temperature, humidity);

    // The frame is built before this point, so its cost is left out of the reply times, though it
    // does count in the CPU total. The dump's formatting falls inside both.
    const std::int64_t startNs = monotonicNs();
    ui.lblErrCounter->setText(QString::number(++m_errors));
    ui.txtState->setPlainText(modbus::receiveDump(bytes));
    showValue(ui.txtValue_0, temperature);
    showValue(ui.txtValue_1, humidity);
    const std::int64_t boxesNs = monotonicNs();
    m_tool.form().form().lamps.bringToFront(Lamp::Connected);
    const std::int64_t endNs = monotonicNs();
    // Both vectors grow together, so equal indexes belong to the same reply.
    m_result.boxesNs.push_back(boxesNs - startNs);
    m_result.replyNs.push_back(endNs - startNs);
}

void WidgetFloorRun::stop()
{
    m_tick.stop();
    // A request still waiting for its reply is answered now, so the totals hold whole reads and
    // there are as many replies as ticks.
    if (m_replyDelay.isActive()) {
        m_replyDelay.stop();
        reply();
    }
    m_result.cpuNs = processusage::cpuNs() - m_cpuStartNs;
    m_result.wallNs = monotonicNs() - m_wallStartNs;
    const std::int64_t xEnd = m_result.xPid ? childusage::cpuNs(m_result.xPid) : -1;
    // The difference is taken only when both readings succeeded; otherwise -1 is passed on, so a
    // failed reading cannot pass for a real time.
    m_result.xCpuNs = xEnd < 0 || m_xCpuStartNs < 0 ? -1 : xEnd - m_xCpuStartNs;
    callgrindspan::end();
    emit finished();
}
