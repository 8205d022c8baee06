/*
 * Reads alarm rules from their text form and gives them the names by which they are told apart.
 * parse() splits the text at colons, lets the first part decide between a stale rule and a value
 * rule, then checks the remaining parts against what that kind allows. It stops at the first bad
 * part with a message in *error, and hands out a rule only when all of it was accepted.
 * duplicateName() is a separate check over the whole set, since one rule alone cannot show a
 * clash.
 */
#include "alarms/alarmrule.h"
#include "common/programmessage.h"

#include "common/numberreading.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr int MaxNameChars = 64;

QString ruleForms()
{
    return QStringLiteral("QUANTITY>NUMBER or QUANTITY<NUMBER (then :hyst=NUMBER, :on=DURATION, "
                          ":off=DURATION, :name=NAME), or stale=DURATION");
}

QString durationsAllowed(bool stale)
{
    return stale ? QStringLiteral("a whole number with ms, s, min or h, from 1ms to 24h, e.g. 30s")
                 : QStringLiteral("a whole number with ms, s, min or h, from 0 to 24h, e.g. 60s");
}

bool validName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]+$"));
    return name.size() <= MaxNameChars && pattern.match(name).hasMatch();
}

// A part "key=value" of a rule, split at its first "=".
struct Part
{
    QString key;
    QString value;
    bool hasValue = false;
};

// Without an equals sign the whole text becomes the key and hasValue stays false, which keeps
// "name" apart from "name=" with an empty value.
Part splitPart(const QString &text)
{
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return {text, QString(), false};
    return {text.left(equals), text.mid(equals + 1), true};
}

} // namespace

QString AlarmRule::name() const
{
    if (!givenName.isEmpty())
        return givenName;
    switch (kind) {
    case Kind::High:
        return quantity + QStringLiteral("_high");
    case Kind::Low:
        return quantity + QStringLiteral("_low");
    case Kind::Stale:
        break;
    }
    return QStringLiteral("stale");
}

namespace alarmrule {

// The unit decides the factor to microseconds: "2min" is 2 * 60000000 = 120000000. Signs,
// fractions, spaces and a missing unit do not match the pattern and give nullopt.
std::optional<qint64> parseDurationUs(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,12})(ms|s|min|h)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 count = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    const qint64 unitUs = unit == QLatin1String("ms")    ? 1000LL
                          : unit == QLatin1String("s")   ? 1000000LL
                          : unit == QLatin1String("min") ? 60000000LL
                                                         : 3600000000LL;
    // Twelve digits of hours would overflow: anything that large is out of range anyway.
    if (count > std::numeric_limits<qint64>::max() / unitUs)
        return std::numeric_limits<qint64>::max();
    return count * unitUs;
}

// For example, "temperature_c>30:hyst=0.5:on=60s" gives a high rule with threshold 30, hysteresis
// 0.5, onDelayUs 60000000 and no off delay. error must not be null, as failures write through it.
std::optional<AlarmRule> parse(const QString &text, const QStringList &quantities, QString *error)
{
    const auto fail = [error](const QString &message) -> std::optional<AlarmRule> {
        *error = message;
        return std::nullopt;
    };
    if (text.isEmpty())
        return fail(QStringLiteral("the rule is empty; allowed: %1").arg(ruleForms()));

    const QStringList parts = text.split(':');
    AlarmRule rule;
    // split() returns at least one part even when the text has no colon, so front() is valid.
    const QString &head = parts.front();
    const Part first = splitPart(head);
    const auto duration = [&](const QString &key, const QString &value, bool stale,
                              qint64 *us) -> bool {
        const std::optional<qint64> read = parseDurationUs(value);
        // Shared by stale, on and off. Exactly 24h passes and 25h does not; zero is fine for a
        // delay, where it means at once, but not for a stale time. *us is written only on success.
        if (!read || *read > MaxDurationUs || (stale && *read == 0)) {
            *error = QStringLiteral("%1: %2 is not allowed; allowed: %3")
                         .arg(key, quoted(value), durationsAllowed(stale));
            return false;
        }
        *us = *read;
        return true;
    };

    if (first.key == QLatin1String("stale")) {
        if (!first.hasValue)
            return fail(QStringLiteral("stale: no time given; allowed: stale=DURATION, %1")
                            .arg(durationsAllowed(true)));
        rule.kind = AlarmRule::Kind::Stale;
        if (!duration(QStringLiteral("stale"), first.value, true, &rule.staleUs))
            return std::nullopt;
    } else {
        // The first > or < divides the part: what stands before it is the quantity, everything
        // after it the threshold.
        const qsizetype at = head.indexOf(QRegularExpression(QStringLiteral("[<>]")));
        if (at < 0)
            return fail(
                QStringLiteral("%1 has no > or <; allowed: %2").arg(quoted(head), ruleForms()));
        rule.kind = head.at(at) == '>' ? AlarmRule::Kind::High : AlarmRule::Kind::Low;
        rule.quantity = head.left(at);
        if (!quantities.contains(rule.quantity))
            return fail(QStringLiteral("quantity %1 is not known; allowed: %2")
                            .arg(quoted(rule.quantity), quantities.join(QStringLiteral(", "))));
        const QString threshold = head.mid(at + 1);
        const std::optional<double> value =
            threshold.trimmed() == threshold ? numbers::readDouble(threshold) : std::nullopt;
        if (!value || !std::isfinite(*value))
            return fail(QStringLiteral("threshold %1 is not a number; allowed: a decimal number "
                                       "such as 30 or -5.5")
                            .arg(quoted(threshold)));
        rule.threshold = *value;
    }

    std::set<QString> seen;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const Part part = splitPart(parts.at(i));
        const QStringList allowed =
            rule.isStale()
                ? QStringList{QStringLiteral("name=NAME")}
                : QStringList{QStringLiteral("hyst=NUMBER"), QStringLiteral("on=DURATION"),
                              QStringLiteral("off=DURATION"), QStringLiteral("name=NAME")};
        const bool known =
            part.hasValue && std::any_of(allowed.begin(), allowed.end(), [&](const QString &a) {
                // Adding the equals sign makes this a match on the whole key: "hys=1" is refused
                // because "hyst=NUMBER" does not start with "hys=".
                return a.startsWith(part.key + '=');
            });
        if (!known)
            return fail(QStringLiteral("%1 is not a part of a %2 rule; allowed: %3")
                            .arg(quoted(parts.at(i)),
                                 rule.isStale() ? QStringLiteral("stale") : QStringLiteral("value"),
                                 allowed.join(QStringLiteral(", "))));
        // Refusing a repeat keeps a later part from silently replacing an earlier one.
        if (!seen.insert(part.key).second)
            return fail(QStringLiteral("%1= is given twice; allowed: once").arg(part.key));
        if (part.key == QLatin1String("hyst")) {
            const std::optional<double> value =
                part.value.trimmed() == part.value ? numbers::readDouble(part.value) : std::nullopt;
            // A negative hysteresis would let the raise and clear ranges overlap: with threshold
            // 30 and -1, a value of 30.5 would both raise and clear a high rule.
            if (!value || !std::isfinite(*value) || *value < 0)
                return fail(QStringLiteral("hyst: %1 is not allowed; allowed: a number of 0 or "
                                           "more, e.g. 0.5")
                                .arg(quoted(part.value)));
            rule.hysteresis = *value;
        } else if (part.key == QLatin1String("on")) {
            if (!duration(part.key, part.value, false, &rule.onDelayUs))
                return std::nullopt;
        } else if (part.key == QLatin1String("off")) {
            if (!duration(part.key, part.value, false, &rule.offDelayUs))
                return std::nullopt;
        } else {
            // Only name can get here, because the check against allowed has turned away every
            // other key. The name must have at least one character, so an accepted one always
            // replaces the derived name.
            if (!validName(part.value))
                return fail(QStringLiteral("name: %1 is not allowed; allowed: 1 to %2 of a-z, "
                                           "0-9 and _")
                                .arg(quoted(part.value))
                                .arg(MaxNameChars));
            rule.givenName = part.value;
        }
    }
    return rule;
}

// Derived names count too: temperature_c>30 and temperature_c>35 are both temperature_c_high. The
// engine looks rules up by name and takes the first match, so the second would be out of reach.
QString duplicateName(const std::vector<AlarmRule> &rules)
{
    std::set<QString> names;
    for (const AlarmRule &rule : rules) {
        if (!names.insert(rule.name()).second)
            return QStringLiteral("two rules are named %1; give one of them another with "
                                  ":name=NAME")
                .arg(rule.name());
    }
    return QString();
}

} // namespace alarmrule
