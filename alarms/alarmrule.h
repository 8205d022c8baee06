#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One alarm rule, applied to every address polled.
//   high:  raised when the value is above the threshold, cleared when it is
//          below threshold - hysteresis;
//   low:   raised below the threshold, cleared above threshold + hysteresis;
//   stale: raised when no ok reading came for staleUs, cleared by the next.
// A value rule's change must hold for its delay (onDelayUs to raise,
// offDelayUs to clear) before it is taken.
struct AlarmRule
{
    enum class Kind
    {
        High,
        Low,
        Stale
    };

    Kind kind = Kind::High;
    QString quantity; // a value rule's quantity key, e.g. temperature_c; empty for stale
    double threshold = 0;
    double hysteresis = 0;
    qint64 onDelayUs = 0;
    qint64 offDelayUs = 0;
    qint64 staleUs = 0;
    // As given with name=; empty: derived (see name()).
    QString givenName;

    // What events, topics and the summary call it: the given name, else
    // "<quantity>_high", "<quantity>_low" or "stale".
    QString name() const;
    bool isStale() const { return kind == Kind::Stale; }
};

namespace alarmrule {

// The longest delay or stale time a rule takes.
constexpr qint64 MaxDurationUs = 24LL * 3600 * 1000000;

// Reads one rule:
//   QUANTITY>NUMBER or QUANTITY<NUMBER, then any of :hyst=NUMBER,
//   :on=DURATION, :off=DURATION, :name=NAME, each at most once;
//   or stale=DURATION, with :name=NAME at most.
// DURATION is a whole number with ms, s, min or h (0 to 24h; a stale time
// at least 1ms); NAME is 1 to 64 of a-z, 0-9 and _. quantities are the keys
// a value rule may name. nullopt with *error naming the bad part and what
// is allowed.
std::optional<AlarmRule> parse(const QString &text, const QStringList &quantities, QString *error);

// A duration as the rules write it, e.g. "60s", "1500ms", "2min", "1h";
// nullopt when it is not one. Not range-checked.
std::optional<qint64> parseDurationUs(const QString &text);

// Empty when the rules' names are all different; else a message naming the
// name given twice and how to tell them apart.
QString duplicateName(const std::vector<AlarmRule> &rules);

} // namespace alarmrule
