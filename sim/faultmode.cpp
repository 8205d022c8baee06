#include "faultmode.h"

#include <QRegularExpression>

std::optional<FaultMode> FaultMode::parse(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed().toLower();
    FaultMode mode;
    if (trimmed == QLatin1String("none")) {
        mode.kind = Kind::None;
    } else if (trimmed == QLatin1String("badcrc")) {
        mode.kind = Kind::BadCrc;
    } else if (trimmed == QLatin1String("garbage")) {
        mode.kind = Kind::Garbage;
    } else if (trimmed == QLatin1String("short")) {
        mode.kind = Kind::Short;
    } else if (trimmed == QLatin1String("silent")) {
        mode.kind = Kind::Silent;
    } else if (trimmed == QLatin1String("hangup")) {
        mode.kind = Kind::Hangup;
    } else {
        static const QRegularExpression late(QStringLiteral("^late(?:\\s+|\\s*[:=]\\s*)(\\d+)$"));
        const QRegularExpressionMatch match = late.match(trimmed);
        if (!match.hasMatch()) {
            if (error)
                *error = QStringLiteral("unknown fault mode '%1' (one of: %2)")
                             .arg(text.trimmed(), synopsis());
            return std::nullopt;
        }
        bool ok = false;
        const qlonglong ms = match.captured(1).toLongLong(&ok);
        if (!ok || ms > MaxLateMs) {
            if (error)
                *error = QStringLiteral("late delay must be 0 to %1 ms, not '%2'")
                             .arg(MaxLateMs)
                             .arg(match.captured(1));
            return std::nullopt;
        }
        mode.kind = Kind::Late;
        mode.lateMs = static_cast<int>(ms);
    }
    return mode;
}

QString FaultMode::toString() const
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::BadCrc:
        return QStringLiteral("badcrc");
    case Kind::Garbage:
        return QStringLiteral("garbage");
    case Kind::Short:
        return QStringLiteral("short");
    case Kind::Silent:
        return QStringLiteral("silent");
    case Kind::Late:
        return QStringLiteral("late %1").arg(lateMs);
    case Kind::Hangup:
        return QStringLiteral("hangup");
    }
    return QString();
}

QString FaultMode::synopsis()
{
    return QStringLiteral("none, badcrc, garbage, short, silent, late MS, hangup");
}
