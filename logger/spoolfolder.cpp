/*
 * Builds a spool path from the output, a readable piece of the port and a short hash; equal inputs
 * give equal paths, and nothing is created on disk.
 */
#include "logger/spoolfolder.h"

#include <QCryptographicHash>
#include <QDir>

namespace spoolfolder {

QString path(const QString &root, const QString &output, const QString &port, const QString &target)
{
    // The line's last name part, readable in a listing; the hash tells
    // /dev/ttyUSB0 from /dev/serial/by-id/...ttyUSB0 and one server from another.
    QString line = port.section(QLatin1Char('/'), -1);
    for (QChar &c : line) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!plain)
            c = QLatin1Char('_');
    }
    line = line.left(40);
    // A port ending in a slash leaves an empty name, which becomes "line"; a leading dot would
    // hide the name, so ".x" becomes "line.x".
    if (line.isEmpty() || line.startsWith(QLatin1Char('.')))
        line.prepend(QLatin1String("line"));
    // The line feed marks where the port ends, so "ab" with "c" and "a" with "bc" hash
    // differently.
    const QByteArray key = (port + QLatin1Char('\n') + target).toUtf8();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(8));
    return QDir(root).filePath(QStringLiteral("spool/%1-%2-%3").arg(output, line, hash));
}

} // namespace spoolfolder
