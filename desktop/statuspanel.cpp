/*
 * Keeps the status bar's fields in step with the port, the line, the recording and polling, which
 * it reads through references that must outlive it. Transactions and readings store values and arm
 * a single-shot timer; refresh() then rewrites the fields from those values and the live objects.
 * A second timer wakes the panel when a quiet line is due to be reported, as no event would
 * announce that. A port problem is written directly, and refresh() then arranges the line's fields
 * around it. Settings problems and alarms bypass refresh() altogether.
 */
#include "desktop/statuspanel.h"

#include "desktop/elidedlabel.h"
#include "desktop/recordingcontroller.h"
#include "readings/linkstatistics.h"
#include "readings/reading.h"
#include "readings/transaction.h"
#include "serial/commport.h"
#include "serial/tapdevice.h"

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>

namespace {

// A field as large as its widest expected text, so values never move the
// others; fixed in both directions, a new text does not lay out the bar
// (which would repaint every field).
void sizeFor(QLabel *field, const QString &widest)
{
    // The widest text is set just long enough to read the label's height from its size hint.
    field->setText(widest);
    const int height = field->sizeHint().height();
    field->clear();
    field->setFixedSize(field->fontMetrics().horizontalAdvance(widest) + 4, height);
}

void paintRed(QWidget *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0, 0));
    field->setPalette(palette);
}

} // namespace

StatusPanel::StatusPanel(QStatusBar *bar, const TapDevice &tap, const CommPort &port,
                         const readings::LinkStatistics &statistics,
                         const RecordingController &recording, const QTimer &pollTimer,
                         QObject *parent)
    : QObject(parent), m_tap(tap), m_port(port), m_statistics(statistics), m_recording(recording),
      m_pollTimer(pollTimer), m_portField(new ElidedLabel(bar)),
      m_portProblem(new ElidedLabel(bar)), m_lastOk(new QLabel(bar)), m_response(new QLabel(bar)),
      m_failed(new QLabel(bar)), m_silent(new QLabel(bar)), m_record(new ElidedLabel(bar)),
      m_settingsProblem(new ElidedLabel(bar)), m_alarm(new ElidedLabel(bar))
{
    m_portField->setObjectName(QStringLiteral("statusPort"));
    m_portProblem->setObjectName(QStringLiteral("statusPortProblem"));
    m_lastOk->setObjectName(QStringLiteral("statusLastOk"));
    m_response->setObjectName(QStringLiteral("statusResponse"));
    m_failed->setObjectName(QStringLiteral("statusFailed"));
    m_silent->setObjectName(QStringLiteral("statusSilent"));
    m_record->setObjectName(QStringLiteral("statusRecord"));
    m_settingsProblem->setObjectName(QStringLiteral("statusSettingsProblem"));

    m_lastOk->setToolTip(tr("最后一次有效读数的时间"));
    m_response->setToolTip(tr("最后一次正常应答的响应时间"));
    m_failed->setToolTip(tr("失败的通信次数"));
    m_silent->setToolTip(tr("循环读取中没有有效应答的时间"));

    m_portField->setMinimumWidth(
        m_portField->fontMetrics().horizontalAdvance(QStringLiteral("COM1 → /dev/ttyS0")));
    // The zeros set the room: 0000.0 is meant for response times up to 9999.9 ms, 000000 for
    // six-digit failure counts.
    sizeFor(m_lastOk, tr("最后有效 %1").arg(QStringLiteral("00:00:00")));
    sizeFor(m_response, tr("响应 %1 ms").arg(QStringLiteral("0000.0")));
    sizeFor(m_failed, tr("失败 %1").arg(QStringLiteral("000000")));
    sizeFor(m_silent, tr("无有效应答 %1 秒").arg(QStringLiteral("0000")));
    paintRed(m_silent);
    m_silent->hide();
    m_portProblem->setMinimumWidth(m_portField->minimumWidth());
    paintRed(m_portProblem);
    m_portProblem->hide();
    // As wide as its text within these bounds; a long file name is shortened.
    m_record->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    const QString recordTemplate = tr("● 记录 %1 · %2 行");
    m_record->setMinimumWidth(m_record->fontMetrics().horizontalAdvance(
        recordTemplate.arg(QStringLiteral("th5061e-….csv"), QStringLiteral("00000"))));
    m_record->setMaximumWidth(m_record->fontMetrics().horizontalAdvance(
        recordTemplate.arg(QStringLiteral("th5061e-20250101-12.csv"), QStringLiteral("00000"))));
    m_record->hide();
    paintRed(m_settingsProblem);
    m_settingsProblem->hide();
    m_alarm->setObjectName(QStringLiteral("statusAlarm"));
    m_alarm->setMinimumWidth(
        m_alarm->fontMetrics().horizontalAdvance(tr("温度过高 000.00 ℃ 自 00:00:00")));
    paintRed(m_alarm);
    m_alarm->hide();

    // The port field takes what the others leave.
    bar->addPermanentWidget(m_portField, 1);
    bar->addPermanentWidget(m_portProblem, 1);
    bar->addPermanentWidget(m_lastOk);
    bar->addPermanentWidget(m_silent);
    bar->addPermanentWidget(m_response);
    bar->addPermanentWidget(m_failed);
    bar->addPermanentWidget(m_record);
    bar->addPermanentWidget(m_settingsProblem, 1);
    bar->addPermanentWidget(m_alarm, 1);

    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &StatusPanel::refresh);
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, &StatusPanel::markChanged);
    // Comes last, since refresh() uses the fields and timers set up above; it also arms the timers
    // for the first time.
    refresh();
}

qint64 StatusPanel::nowMs() const
{
    // The tap's clock is in microseconds and LinkHealth works in milliseconds, so 1234567 becomes
    // 1234. transactionClosed() divides closedUs the same way.
    return m_tap.now() / 1000;
}

void StatusPanel::transactionClosed(const readings::Transaction &transaction)
{
    // A failed transaction's time is when some bytes came, not an answer's.
    if (transaction.responseMs && transaction.status == readings::TransactionStatus::Ok)
        m_lastResponseMs = transaction.responseMs;
    // Only a measurement read counts as a valid answer here: an Ok limit write updates the
    // response time but neither the last ok time nor the link's health.
    if (transaction.status == readings::TransactionStatus::Ok &&
        transaction.expected.kind == modbus::RequestKind::MeasurementRead) {
        m_lastOkTime = transaction.requestTime;
        m_health.okAt(transaction.closedUs / 1000);
    }
    markLineChanged();
}

void StatusPanel::takeReading(const readings::Reading &reading)
{
    // A failed reading keeps the earlier values, so the tooltip goes on describing the last ok
    // one.
    if (reading.status != readings::TransactionStatus::Ok)
        return;
    m_lastOkValues = reading.values;
    m_derivedDirty = true;
    markLineChanged();
}

void StatusPanel::updateDerivedTip()
{
    // Runs from refresh(), so several readings between two refreshes are formatted once, from the
    // latest.
    if (!m_derivedDirty || !m_lastOkValues)
        return;
    m_derivedDirty = false;
    readings::Reading reading;
    reading.values = *m_lastOkValues;
    QStringList lines;
    for (const readings::QuantityRow &row : readings::Quantities) {
        if (!row.derive)
            continue;
        const QString text = readings::valueText(reading, row.id);
        lines << QStringLiteral("%1 %2").arg(
            readings::quantityLabel(row.id),
            text.isEmpty() ? tr("无效") : text + ' ' + readings::quantityUnit(row.id));
    }
    // A new reading can format to the same texts as the one before; the tooltip is then left
    // alone.
    if (lines == m_lastDerived)
        return;
    m_lastDerived = lines;
    m_lastOk->setToolTip(tr("最后一次有效读数的时间") + '\n' + lines.join('\n'));
}

void StatusPanel::pollingMayHaveChanged()
{
    const bool active = m_pollTimer.isActive();
    // A stopped timer still has an interval. Passing 0 instead keeps a change of interval while
    // stopped from looking like a new period.
    const int period = active ? m_pollTimer.interval() : 0;
    if (active == m_health.polling() && period == m_health.periodMs())
        return;
    m_health.setPolling(active, period, nowMs());
    markChanged();
}

void StatusPanel::markChanged()
{
    scheduleRefresh(RefreshMs);
}

void StatusPanel::markLineChanged()
{
    // With 500 and 100 ms as the two rates, a change 120 ms after a refresh is shown in 380 ms,
    // and one after 450 ms in 100, not 50. Before the first refresh the full 500 counts as
    // elapsed, which gives 100.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : LineRefreshMs;
    scheduleRefresh(int(std::max<qint64>(RefreshMs, LineRefreshMs - since)));
}

void StatusPanel::scheduleRefresh(int ms)
{
    // Only an earlier time replaces a pending one: with 380 ms left, a request for 100 restarts
    // the timer and one for 500 is ignored. Steady traffic therefore cannot keep postponing the
    // refresh.
    if (m_refreshTimer.isActive() && m_refreshTimer.remainingTime() <= ms)
        return;
    m_refreshTimer.start(ms);
}

void StatusPanel::scheduleQuietCheck()
{
    const qint64 now = nowMs();
    const std::optional<qint64> next = m_health.nextChangeMs(now);
    // While the no-reply field is shown, refresh() re-arms its own timer for the seconds, so this
    // one is not needed. isHidden() gives the field's own state, even when the window itself is
    // not visible.
    if (!next || !m_silent->isHidden()) {
        m_quietTimer.stop();
        return;
    }
    // The bounds turn a past time into 0 and keep the wait within an int: 24 hours are 86400000
    // ms. Waking too early for a far-off change only causes a refresh, which comes back here.
    m_quietTimer.start(static_cast<int>(qBound<qint64>(0, *next - now, qint64(24) * 3600 * 1000)));
}

QString StatusPanel::portText() const
{
    const int number = m_port.commPort();
    if (number < 1)
        return tr("未选端口");
    const QString name = QStringLiteral("COM") + QString::number(number);
    if (!m_port.portOpen())
        return tr("%1 未打开").arg(name);
    return QStringLiteral("%1 → %2").arg(name, m_tap.deviceName());
}

QString StatusPanel::recordText() const
{
    return tr("● 记录 %1 · %2 行")
        .arg(QFileInfo(m_recording.path()).fileName())
        .arg(m_recording.rows());
}

void StatusPanel::setPortReach(const QString &reach)
{
    if (reach == m_portReach)
        return;
    m_portReach = reach;
    markChanged();
}

void StatusPanel::setSettingsFolder(const QString &text)
{
    if (text == m_settingsFolder)
        return;
    m_settingsFolder = text;
    markChanged();
}

void StatusPanel::showPortProblem(const QString &text, const QString &detail)
{
    m_portProblem->setText(text);
    m_portProblem->setToolTip(detail);
    // Must be shown before refresh(), which reads this field's hidden state to decide whether the
    // line's fields give way.
    m_portProblem->show();
    m_portField->hide();
    refresh();
}

void StatusPanel::clearPortProblem()
{
    if (m_portProblem->isHidden())
        return;
    m_portProblem->hide();
    m_portProblem->setText(QString());
    m_portProblem->setToolTip(QString());
    m_portField->show();
    refresh();
}

void StatusPanel::showSettingsProblem(const QString &text, const QString &detail)
{
    // No refresh() is needed, since no other field's visibility depends on this one.
    m_settingsProblem->setText(text);
    m_settingsProblem->setToolTip(detail);
    m_settingsProblem->show();
}

void StatusPanel::clearSettingsProblem()
{
    m_settingsProblem->hide();
    m_settingsProblem->setText(QString());
    m_settingsProblem->setToolTip(QString());
}

void StatusPanel::refresh()
{
    ++m_refreshes;
    // A direct call makes a pending refresh pointless. Restarting the elapsed clock below makes
    // later line changes wait from this rewrite on.
    m_refreshTimer.stop();
    m_sinceRefresh.start();
    m_portField->setText(portText());
    QString portTip = tr("端口及其设备：%1").arg(m_portField->text());
    if (!m_portReach.isEmpty())
        portTip += QLatin1Char('\n') + tr("到达：%1").arg(m_portReach);
    if (!m_settingsFolder.isEmpty())
        portTip += QLatin1Char('\n') + m_settingsFolder;
    // setToolTip() sends an event even for an equal text, so it is called only for a new one.
    if (m_portField->toolTip() != portTip)
        m_portField->setToolTip(portTip);

    const std::optional<qint64> silent = m_health.silentSeconds(nowMs());
    m_silent->setText(tr("无有效应答 %1 秒").arg(silent.value_or(0)));
    // Why the port is closed says more than how the line did before, and
    // needs the room: the line's fields step aside while it is shown.
    const bool problem = !m_portProblem->isHidden();
    m_silent->setVisible(silent.has_value() && !problem);
    // The quiet's length stands in for the time of the last ok reading.
    m_lastOk->setVisible(!silent.has_value() && !problem);
    m_response->setVisible(!problem);
    m_lastOk->setText(tr("最后有效 %1")
                          .arg(m_lastOkTime.isValid()
                                   ? m_lastOkTime.toString(QStringLiteral("HH:mm:ss"))
                                   : QStringLiteral("—")));

    updateDerivedTip();
    m_response->setText(tr("响应 %1").arg(
        m_lastResponseMs ? QString::number(*m_lastResponseMs, 'f', 1) + QStringLiteral(" ms")
                         : QStringLiteral("—")));
    m_failed->setText(tr("失败 %1").arg(m_statistics.failed()));

    if (m_recording.isRecording()) {
        m_record->setText(recordText());
        const QString tip = tr("正在记录到 %1").arg(m_recording.path());
        if (m_record->toolTip() != tip)
            m_record->setToolTip(tip);
        // The palette is touched only when entering or leaving the failure state; an empty palette
        // gives the inherited colours back.
        if (m_recordFailedShown)
            m_record->setPalette(QPalette());
        m_recordFailedShown = false;
        m_record->show();
    } else if (!m_recording.failure().isEmpty()) {
        m_record->setText(tr("记录已停止：写入出错"));
        m_record->setToolTip(m_recording.failure());
        if (!m_recordFailedShown)
            paintRed(m_record);
        m_recordFailedShown = true;
        m_record->show();
    } else {
        // m_recordFailedShown stays as it is, so a red palette is still undone when the next
        // recording starts.
        m_record->hide();
    }

    // The quiet's seconds change on whole seconds from its start.
    if (silent) {
        // A change 350 ms away arms the timer for 350. One already due arms 1 rather than 0, and
        // no wait exceeds a second.
        const qint64 now = nowMs();
        const qint64 next = m_health.nextChangeMs(now).value_or(now + LineRefreshMs);
        m_refreshTimer.start(int(std::clamp<qint64>(next - now, 1, 1000)));
    }
    // Comes after the visibility changes, because it reads whether m_silent is hidden.
    scheduleQuietCheck();
}

void StatusPanel::showAlarms(const QString &text)
{
    m_alarm->setText(text);
    // The tooltip repeats the text, so alarms cut short in the field can still be read in full.
    m_alarm->setToolTip(text);
    m_alarm->setVisible(!text.isEmpty());
}
