#pragma once

#include <QtGlobal>

#include <optional>

// The status bar's no-reply rule, free of widgets and clocks: while polling,
// once no ok reading has come for QuietPeriods periods (and at least
// MinQuietMs), the field shows how many whole seconds the quiet has lasted,
// counted from the last ok reading or from the start of polling, whichever
// is later. It goes with the next ok reading or when polling stops.
// Times are monotonic milliseconds from the caller's clock.
class LinkHealth
{
public:
    static constexpr int QuietPeriods = 3;
    static constexpr qint64 MinQuietMs = 2000;

    void okAt(qint64 ms);
    // Polling on with its period, or off, as seen at ms. A new period while
    // polling goes on keeps the start of the quiet.
    void setPolling(bool active, int periodMs, qint64 ms);

    bool polling() const { return m_polling; }
    int periodMs() const { return m_periodMs; }
    std::optional<qint64> lastOkMs() const { return m_lastOkMs; }

    // Whole seconds without an ok reading; empty while the field is hidden.
    std::optional<qint64> silentSeconds(qint64 nowMs) const;
    // When silentSeconds() would next change without new input; empty when never.
    std::optional<qint64> nextChangeMs(qint64 nowMs) const;

private:
    qint64 quietSince() const;
    qint64 threshold() const;

    bool m_polling = false;
    int m_periodMs = 0;
    qint64 m_pollingSinceMs = 0;
    std::optional<qint64> m_lastOkMs;
};
