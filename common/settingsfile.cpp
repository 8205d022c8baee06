/*
 * Judges a settings path before it is read or written and words the finding as a message. Both
 * checks only look at the file's metadata and return a SettingsFileProblem; it is the caller that
 * must act on it.
 */
#include "common/settingsfile.h"

#include <QFileInfo>

QString SettingsFileProblem::message() const
{
    switch (kind) {
    case Kind::None:
        break;
    case Kind::TooLarge:
        return QStringLiteral("%1 is %2 bytes, more than a settings file may be (%3)")
            .arg(path)
            .arg(size)
            .arg(settingsfile::MaxSize);
    case Kind::NotAFile:
        return QStringLiteral("%1 is not a regular file").arg(path);
    case Kind::SymbolicLink:
        if (linkTarget.isEmpty())
            return QStringLiteral(
                       "%1 is a symbolic link; settings are never written through a link")
                .arg(path);
        // One arg() call fills both places, so a "%2" inside path is not taken for a place marker.
        return QStringLiteral(
                   "%1 is a symbolic link to %2; settings are never written through a link")
            .arg(path, linkTarget);
    }
    return path;
}

namespace settingsfile {

SettingsFileProblem checkRead(const QString &path)
{
    SettingsFileProblem problem;
    problem.path = path;
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts as missing here.
    if (!info.exists())
        return problem;
    if (!info.isFile()) {
        // The limit is inclusive: 65536 bytes pass, 65537 do not.
        problem.kind = SettingsFileProblem::Kind::NotAFile;
    } else if (info.size() > MaxSize) {
        problem.kind = SettingsFileProblem::Kind::TooLarge;
        problem.size = info.size();
    }
    return problem;
}

SettingsFileProblem checkWrite(const QString &path)
{
    SettingsFileProblem problem;
    problem.path = path;
    const QFileInfo info(path);
    if (info.isSymbolicLink()) {
        problem.kind = SettingsFileProblem::Kind::SymbolicLink;
        problem.linkTarget = info.symLinkTarget();
    }
    return problem;
}

} // namespace settingsfile
