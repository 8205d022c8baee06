/*
 * Reads a size given as text into bytes, or fills in an error that names the allowed range. Units
 * are powers of 1024 in either letter case, so "64M" and "64 mib" both give 64 << 20 = 67108864.
 */
#include "spool/spoolsize.h"

#include <QRegularExpression>

namespace spoolsize {

namespace {

const QString Allowed =
    QStringLiteral("allowed: 1M to 1024G, as bytes or with K, M or G, e.g. 64M");

} // namespace

std::optional<qint64> parse(const QString &text, QString *error)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,19})\\s*(?:([KMG])(?:i?B)?|B)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text.trimmed());
    bool ok = match.hasMatch();
    // Nineteen digits can still exceed 64 bits: 9999999999999999999 clears ok and is reported as
    // not a size.
    qint64 bytes = ok ? match.captured(1).toLongLong(&ok) : 0;
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a size; %2").arg(text, Allowed);
        return std::nullopt;
    }
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == QLatin1String("K")   ? 10
                      : unit == QLatin1String("M") ? 20
                      : unit == QLatin1String("G") ? 30
                                                   : 0;
    // The upper limit is shifted down instead of the value up, so the left shift runs only when it
    // cannot overflow.
    if (bytes > (MaxBytes >> shift) || (bytes << shift) < MinBytes) {
        *error = QStringLiteral("%1 is out of range; %2").arg(text.trimmed(), Allowed);
        return std::nullopt;
    }
    return bytes << shift;
}

} // namespace spoolsize
