#include "logger/recordfilename.h"

#include <algorithm>

namespace {

QString stamp(Rotation rotation, const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    QString text = QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
    if (rotation == Rotation::Hour)
        text += QString::asprintf("-%02d", local.time().hour());
    return text;
}

} // namespace

QString recordFileName(const QString &base, Rotation rotation, const QDateTime &time)
{
    if (rotation == Rotation::None)
        return base;
    // The extension is the part after the last dot of the file's own name;
    // a name that only starts with a dot has none.
    qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    slash = std::max(slash, base.lastIndexOf(QLatin1Char('\\')));
#endif
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > slash + 1;
    const QString stem = hasExtension ? base.left(dot) : base;
    const QString extension = hasExtension ? base.mid(dot) : QStringLiteral(".csv");
    return stem + QLatin1Char('-') + stamp(rotation, time) + extension;
}
