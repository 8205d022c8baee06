/*
 * Converts fault modes from user text and back. parse() compares the plain names first, then tries
 * late and exception, which carry a number, and otherwise fails with the list from synopsis().
 * What toString() writes for a parsed mode parse() accepts again, so a new mode has to be added to
 * all three.
 */
#include "faultmode.h"

#include <QRegularExpression>

namespace {

// "name N", "name:N" or "name=N"; the number is checked by the caller.
QRegularExpressionMatch matchWithValue(const QString &name, const QString &text)
{
    // "late 500", "late:500" and "late=500" each capture 500; "late500" has no separator and does
    // not match. The name enters the pattern unescaped, so it must hold no special characters.
    const QRegularExpression form(QStringLiteral("^%1(?:\\s+|\\s*[:=]\\s*)(.*)$").arg(name),
                                  QRegularExpression::CaseInsensitiveOption);
    return form.match(text);
}

bool isDigits(const QString &text)
{
    // ASCII digits only: a sign, a unit or empty text is refused, so "late -5" falls through to
    // the unknown-mode message.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

} // namespace

std::optional<FaultMode> FaultMode::parse(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    const QString lower = trimmed.toLower();
    FaultMode mode;
    if (lower == QLatin1String("none")) {
        mode.kind = Kind::None;
    } else if (lower == QLatin1String("badcrc")) {
        mode.kind = Kind::BadCrc;
    } else if (lower == QLatin1String("garbage")) {
        mode.kind = Kind::Garbage;
    } else if (lower == QLatin1String("short")) {
        mode.kind = Kind::Short;
    } else if (lower == QLatin1String("silent")) {
        mode.kind = Kind::Silent;
    } else if (lower == QLatin1String("hangup")) {
        mode.kind = Kind::Hangup;
    } else if (lower == QLatin1String("wrongaddr")) {
        mode.kind = Kind::WrongAddress;
    } else if (lower == QLatin1String("ffff")) {
        mode.kind = Kind::AllOnes;
    } else if (lower == QLatin1String("noise")) {
        mode.kind = Kind::Noise;
    } else if (const auto late = matchWithValue(QStringLiteral("late"), trimmed);
               late.hasMatch() && isDigits(late.captured(1))) {
        bool ok = false;
        // With digits alone, the conversion can fail only by overflow. The limit is tested on the
        // 64-bit value before it is narrowed to int: 3600000 passes, 3600001 does not.
        const qlonglong ms = late.captured(1).toLongLong(&ok);
        if (!ok || ms > MaxLateMs) {
            if (error)
                *error = QStringLiteral("late delay must be 0 to %1 ms, not '%2'")
                             .arg(MaxLateMs)
                             .arg(late.captured(1));
            return std::nullopt;
        }
        mode.kind = Kind::Late;
        mode.lateMs = static_cast<int>(ms);
    } else if (const auto exception = matchWithValue(QStringLiteral("exception"), trimmed);
               exception.hasMatch() || lower == QLatin1String("exception")) {
        // Base 0 would also take a leading 0 as octal; only decimal and 0x are meant.
        const QString value = exception.captured(1).trimmed();
        // The digit limits keep both conversions within int. 0x10 gives 16 and 010 gives 10, while
        // 0x1F4 gives 500 and is left to the range test.
        static const QRegularExpression hexForm(QStringLiteral("^0[xX]([0-9a-fA-F]{1,4})$"));
        static const QRegularExpression decimalForm(QStringLiteral("^[0-9]{1,5}$"));
        const QRegularExpressionMatch hex = hexForm.match(value);
        // Stays -1 for text in neither form, which then fails the same range test as 0 or 256.
        int code = -1;
        if (hex.hasMatch())
            code = hex.captured(1).toInt(nullptr, 16);
        else if (decimalForm.match(value).hasMatch())
            code = value.toInt();
        if (code < 1 || code > 255) {
            // The bare word "exception" leaves the capture empty and is asked for a code, instead
            // of being shown an empty quotation.
            if (error && value.isEmpty())
                *error = QStringLiteral("exception needs a code, 1 to 255 (decimal or 0x01 to "
                                        "0xFF)");
            else if (error)
                *error = QStringLiteral("exception code must be 1 to 255 (decimal or 0x01 to "
                                        "0xFF), not '%1'")
                             .arg(value);
            return std::nullopt;
        }
        mode.kind = Kind::Exception;
        mode.exceptionCode = code;
    } else {
        // trimmed keeps the user's own capitals for the message; lower serves only for comparing.
        if (error)
            *error =
                QStringLiteral("unknown fault mode '%1' (one of: %2)").arg(trimmed, synopsis());
        return std::nullopt;
    }
    return mode;
}

QString FaultMode::toString() const
{
    // Without a default label, compilers can warn when a new kind is not handled here.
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
    case Kind::WrongAddress:
        return QStringLiteral("wrongaddr");
    case Kind::Exception:
        // Written in decimal whatever form was typed: 0x0B comes back as "exception 11".
        return QStringLiteral("exception %1").arg(exceptionCode);
    case Kind::AllOnes:
        return QStringLiteral("ffff");
    case Kind::Noise:
        return QStringLiteral("noise");
    }
    return QString();
}

QString FaultMode::synopsis()
{
    return QStringLiteral("none, badcrc, garbage, short, silent, late MS, hangup, wrongaddr, "
                          "exception N, ffff, noise");
}
