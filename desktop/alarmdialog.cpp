/*
 * Translates alarm settings between rule texts and widgets, in both directions. setRules hands
 * each text to fill, which parses it into a row; a text that fill refuses is kept verbatim and
 * appended again by enabledRules or disabledRules. Those two read the widgets each time they are
 * called, so they report the present state whether or not the dialog was accepted. One row number
 * indexes Kinds, m_rows and the array of display limits, so their orders must agree.
 */
#include "desktop/alarmdialog.h"

#include "alarms/alarmevent.h"
#include "alarms/alarmrule.h"
#include "alarms/alarmsample.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The part of a rule that its row fixes and the user can't edit. fill looks for the row with this
// pair, and ruleText writes the pair back.
struct RowKind
{
    const char *quantity;
    bool high;
};

// Indexed by AlarmDialog::Row. An entry moved here without the enum and the constructor's rowNames
// would put a rule under the wrong label.
constexpr RowKind Kinds[AlarmDialog::RowCount] = {{"temperature_c", true},
                                                  {"temperature_c", false},
                                                  {"humidity_rh", true},
                                                  {"humidity_rh", false}};

// The letter is rule syntax, not display text, so it stays untranslated, unlike the suffixes in
// the boxes: 90 gives "90s".
QString seconds(int s)
{
    return QString::number(s) + QStringLiteral("s");
}

} // namespace

// Widgets are created with the dialog as parent, which deletes them, so the raw pointers kept in
// members need no cleanup. An empty limits reader is accepted; takeDisplayLimits then does
// nothing.
AlarmDialog::AlarmDialog(LimitsReader limits, QWidget *parent)
    : QDialog(parent), m_limits(std::move(limits))
{
    setWindowTitle(tr("报警设置"));
    auto *grid = new QGridLayout;
    const QStringList headers = {tr("启用"), tr("量"),       tr("类型"),    tr("限值"),
                                 tr("回差"), tr("报警延时"), tr("解除延时")};
    for (int c = 0; c < headers.size(); ++c)
        grid->addWidget(new QLabel(headers.at(c), this), 0, c);
    const QString rowNames[RowCount] = {tr("温度"), tr("温度"), tr("湿度"), tr("湿度")};
    for (int r = 0; r < RowCount; ++r) {
        RowWidgets &w = m_rows[std::size_t(r)];
        // Relies on both temperature rows coming first in the enum: rows 0 and 1 get ℃, rows 2 and
        // 3 get %RH.
        const bool temperature = r <= TemperatureLow;
        const QString unit = temperature ? QStringLiteral(" ℃") : QStringLiteral(" %RH");
        w.enabled = new QCheckBox(this);
        w.enabled->setObjectName(QStringLiteral("alarmEnabled%1").arg(r));
        w.threshold = new QDoubleSpinBox(this);
        w.threshold->setObjectName(QStringLiteral("alarmThreshold%1").arg(r));
        // Two decimals hold one hundredth, the unit of the display limits, so a limit of 12345
        // arrives here exactly as 123.45.
        w.threshold->setDecimals(2);
        // Wider than the instrument's range: the limit boxes may hold more.
        w.threshold->setRange(-1000, 1000);
        w.threshold->setSuffix(unit);
        w.hysteresis = new QDoubleSpinBox(this);
        w.hysteresis->setObjectName(QStringLiteral("alarmHysteresis%1").arg(r));
        w.hysteresis->setDecimals(2);
        w.hysteresis->setRange(0, 100);
        w.hysteresis->setSuffix(unit);
        w.onDelay = new QSpinBox(this);
        w.onDelay->setObjectName(QStringLiteral("alarmOnDelay%1").arg(r));
        // Up to one day. Zero means no delay, and ruleText then leaves the part out.
        w.onDelay->setRange(0, 86400);
        w.onDelay->setSuffix(tr(" 秒"));
        w.offDelay = new QSpinBox(this);
        w.offDelay->setObjectName(QStringLiteral("alarmOffDelay%1").arg(r));
        w.offDelay->setRange(0, 86400);
        w.offDelay->setSuffix(tr(" 秒"));
        const bool high = Kinds[r].high;
        grid->addWidget(w.enabled, r + 1, 0);
        grid->addWidget(new QLabel(rowNames[r], this), r + 1, 1);
        grid->addWidget(new QLabel(high ? tr("上限") : tr("下限"), this), r + 1, 2);
        grid->addWidget(w.threshold, r + 1, 3);
        grid->addWidget(w.hysteresis, r + 1, 4);
        grid->addWidget(w.onDelay, r + 1, 5);
        grid->addWidget(w.offDelay, r + 1, 6);
    }
    m_staleEnabled = new QCheckBox(tr("无读数报警：超过"), this);
    m_staleEnabled->setObjectName(QStringLiteral("alarmStale"));
    m_staleSeconds = new QSpinBox(this);
    m_staleSeconds->setObjectName(QStringLiteral("alarmStaleSeconds"));
    m_staleSeconds->setRange(1, 86400);
    // Stands until a stale rule is filled in. Without one, disabledRules gives "stale=60s", since
    // the box starts unchecked.
    m_staleSeconds->setValue(60);
    m_staleSeconds->setSuffix(tr(" 秒没有正确读数"));
    auto *staleRow = new QHBoxLayout;
    staleRow->addWidget(m_staleEnabled);
    staleRow->addWidget(m_staleSeconds);
    staleRow->addStretch(1);

    m_takeLimits = new QPushButton(tr("取自显示上下限"), this);
    m_takeLimits->setObjectName(QStringLiteral("takeDisplayLimits"));
    auto *limitsNote =
        new QLabel(tr("把窗口“显示上下限设置”的四个值作为上下限。那里的值以 0.01 为单位"
                      "（如 12000 即 120.00 ℃），这里换算为真实值。"),
                   this);
    limitsNote->setWordWrap(true);
    connect(m_takeLimits, &QPushButton::clicked, this, &AlarmDialog::takeDisplayLimits);

    m_sound = new QCheckBox(tr("报警时发出提示音（每分钟至多一次）"), this);
    m_sound->setObjectName(QStringLiteral("alarmSound"));
    m_notification = new QCheckBox(tr("报警时显示桌面通知"), this);
    m_notification->setObjectName(QStringLiteral("alarmNotification"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(staleRow);
    layout->addWidget(m_takeLimits);
    layout->addWidget(limitsNote);
    layout->addWidget(m_sound);
    layout->addWidget(m_notification);
    layout->addWidget(buttons);
}

void AlarmDialog::takeDisplayLimits()
{
    // Calling an empty std::function would throw, so a dialog built without a reader ignores the
    // button.
    if (!m_limits)
        return;
    // Read at each click, so the values are those in the window now. Only thresholds change; check
    // marks, hysteresis and delays stay as the user left them.
    const std::array<std::optional<double>, 4> limits = m_limits();
    for (int r = 0; r < RowCount; ++r) {
        const std::optional<double> &limit = limits[std::size_t(r)];
        // A box that holds no number leaves its row as it is.
        if (limit && std::isfinite(*limit))
            m_rows[std::size_t(r)].threshold->setValue(*limit / 100.0);
    }
}

// Takes a text only if the row can write the same rule back; on false no widget has been touched
// and the caller keeps the text. For example, an on delay of 1500000 µs leaves a remainder of
// 500000, so that rule is refused rather than cut to 1 s.
bool AlarmDialog::fill(const QString &text, bool enabled)
{
    QString error;
    const std::optional<AlarmRule> rule = alarmrule::parse(text, alarmQuantityKeys(), &error);
    // A row has no place for a given name, and ruleText would drop it. Text that doesn't parse is
    // refused the same way, so it isn't lost.
    if (!rule || !rule->givenName.isEmpty())
        return false;
    // A row holds whole seconds; any other rule is kept as it is written.
    if (rule->staleUs % 1000000 != 0 || rule->onDelayUs % 1000000 != 0 ||
        rule->offDelayUs % 1000000 != 0)
        return false;
    // Tested before the rows because a stale rule is matched by its kind alone, not by a quantity.
    // The lower bound of 1 agrees with the box's range.
    if (rule->isStale()) {
        m_staleEnabled->setChecked(enabled);
        m_staleSeconds->setValue(int(std::max<qint64>(1, rule->staleUs / 1000000)));
        return true;
    }
    for (int r = 0; r < RowCount; ++r) {
        // Both key and side must match, as each quantity has two rows. Stale rules have already
        // returned, so a kind other than High counts as low here.
        if (rule->quantity != QLatin1String(Kinds[r].quantity) ||
            (rule->kind == AlarmRule::Kind::High) != Kinds[r].high)
            continue;
        RowWidgets &w = m_rows[std::size_t(r)];
        w.enabled->setChecked(enabled);
        w.threshold->setValue(rule->threshold);
        w.hysteresis->setValue(rule->hysteresis);
        w.onDelay->setValue(int(rule->onDelayUs / 1000000));
        w.offDelay->setValue(int(rule->offDelayUs / 1000000));
        return true;
    }
    return false;
}

// Disabled texts go first: if both lists hold a rule for the same row, the enabled one is filled
// last and decides the values and the check mark.
void AlarmDialog::setRules(const QStringList &enabled, const QStringList &disabled)
{
    m_otherEnabled.clear();
    m_otherDisabled.clear();
    for (const QString &text : disabled) {
        if (!fill(text, false))
            m_otherDisabled << text;
    }
    for (const QString &text : enabled) {
        if (!fill(text, true))
            m_otherEnabled << text;
    }
}

// Parts that are zero are left out, to keep the text short. A temperature high row with hysteresis
// 0, on delay 10 and off delay 0 gives "temperature_c>", the threshold, then ":on=10s".
QString AlarmDialog::ruleText(int row) const
{
    const RowWidgets &w = m_rows[std::size_t(row)];
    QString text = QLatin1String(Kinds[row].quantity) +
                   (Kinds[row].high ? QStringLiteral(">") : QStringLiteral("<")) +
                   alarmevent::number(w.threshold->value());
    if (w.hysteresis->value() > 0)
        text += QStringLiteral(":hyst=") + alarmevent::number(w.hysteresis->value());
    if (w.onDelay->value() > 0)
        text += QStringLiteral(":on=") + seconds(w.onDelay->value());
    if (w.offDelay->value() > 0)
        text += QStringLiteral(":off=") + seconds(w.offDelay->value());
    return text;
}

QString AlarmDialog::staleText() const
{
    return QStringLiteral("stale=") + seconds(m_staleSeconds->value());
}

// Order is rows, stale rule, then kept texts, so a list passed through the dialog can come back in
// another order.
QStringList AlarmDialog::enabledRules() const
{
    QStringList rules;
    for (int r = 0; r < RowCount; ++r) {
        if (m_rows[std::size_t(r)].enabled->isChecked())
            rules << ruleText(r);
    }
    if (m_staleEnabled->isChecked())
        rules << staleText();
    return rules + m_otherEnabled;
}

// The complement of enabledRules: each row and the stale rule appear in exactly one of the two
// lists. Writing out unchecked rows is what preserves their numbers while they are switched off.
QStringList AlarmDialog::disabledRules() const
{
    QStringList rules;
    for (int r = 0; r < RowCount; ++r) {
        if (!m_rows[std::size_t(r)].enabled->isChecked())
            rules << ruleText(r);
    }
    if (!m_staleEnabled->isChecked())
        rules << staleText();
    return rules + m_otherDisabled;
}

void AlarmDialog::setSound(bool on)
{
    m_sound->setChecked(on);
}

bool AlarmDialog::sound() const
{
    return m_sound->isChecked();
}

void AlarmDialog::setNotification(bool on)
{
    m_notification->setChecked(on);
}

bool AlarmDialog::notification() const
{
    return m_notification->isChecked();
}
