#pragma once

#include <QString>
#include <QtGlobal>

// What keeps a file of the settings folder (comm.set, th5061e.ini) from
// being read or written. Both are a line or a few keys: one larger than
// MaxSize is not a settings file and is never read (the program starts with
// defaults, as for a missing file); and a file that is a symbolic link is
// never written, so that a save cannot replace whatever the link points to.
// Reading through a link is allowed.
struct SettingsFileProblem
{
    enum class Kind
    {
        None,
        TooLarge,    // size: larger than MaxSize
        NotAFile,    // a folder, a named pipe, a device: never opened for reading
        SymbolicLink // linkTarget: where it points (perhaps nowhere)
    };

    Kind kind = Kind::None;
    QString path;
    qint64 size = 0;
    QString linkTarget;

    bool ok() const { return kind == Kind::None; }
    // The fact in English, without what follows from it, e.g. "/x/th5061e.ini
    // is 1048576 bytes, more than a settings file may be (65536)".
    QString message() const;
};

namespace settingsfile {

constexpr qint64 MaxSize = 64 * 1024;

// Before reading: TooLarge or NotAFile, judged on what a link leads to; a
// missing file is no problem here (the reader finds it missing).
SettingsFileProblem checkRead(const QString &path);
// Before writing: SymbolicLink when path itself is a link, dangling or not.
SettingsFileProblem checkWrite(const QString &path);

} // namespace settingsfile
