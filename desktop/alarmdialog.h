#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

// 工具 → 报警设置…: a row for each of the four value rules (temperature
// and humidity, each high and low) and one for the stale rule, as rule
// texts in and out, so the window and th5061e-log read the same syntax.
class AlarmDialog : public QDialog
{
    Q_OBJECT
public:
    // The row order, as the form's four limit boxes are ordered.
    enum Row
    {
        TemperatureHigh,
        TemperatureLow,
        HumidityHigh,
        HumidityLow,
        RowCount
    };

    // The four limit boxes as read, in hundredths.
    using LimitsReader = std::function<std::array<std::optional<double>, 4>()>;

    explicit AlarmDialog(LimitsReader limits, QWidget *parent = nullptr);

    // Rules given in force and kept switched off; a text the dialog has no row for is kept as it
    // is.
    void setRules(const QStringList &enabled, const QStringList &disabled);
    QStringList enabledRules() const;
    QStringList disabledRules() const;
    void setSound(bool on);
    bool sound() const;
    void setNotification(bool on);
    bool notification() const;

    // The four thresholds from the form's limit boxes (hundredths → values).
    void takeDisplayLimits();

    QCheckBox *enabledBox(int row) const { return m_rows[std::size_t(row)].enabled; }
    QDoubleSpinBox *thresholdBox(int row) const { return m_rows[std::size_t(row)].threshold; }
    QDoubleSpinBox *hysteresisBox(int row) const { return m_rows[std::size_t(row)].hysteresis; }
    QSpinBox *onDelayBox(int row) const { return m_rows[std::size_t(row)].onDelay; }
    QSpinBox *offDelayBox(int row) const { return m_rows[std::size_t(row)].offDelay; }
    QCheckBox *staleBox() const { return m_staleEnabled; }
    QSpinBox *staleSecondsBox() const { return m_staleSeconds; }
    QPushButton *takeLimitsButton() const { return m_takeLimits; }

private:
    struct RowWidgets
    {
        QCheckBox *enabled = nullptr;
        QDoubleSpinBox *threshold = nullptr;
        QDoubleSpinBox *hysteresis = nullptr;
        QSpinBox *onDelay = nullptr;
        QSpinBox *offDelay = nullptr;
    };

    QString ruleText(int row) const;
    QString staleText() const;
    // Fills the row the text is for; false when no row takes it.
    bool fill(const QString &text, bool enabled);

    LimitsReader m_limits;
    std::array<RowWidgets, RowCount> m_rows;
    QCheckBox *m_staleEnabled = nullptr;
    QSpinBox *m_staleSeconds = nullptr;
    QCheckBox *m_sound = nullptr;
    QCheckBox *m_notification = nullptr;
    QPushButton *m_takeLimits = nullptr;
    // Rules kept as they were: named, or for other quantities.
    QStringList m_otherEnabled;
    QStringList m_otherDisabled;
};
