#pragma once

#include <QFile>
#include <QString>

// Records are regular files. Opening a named pipe with nobody at its other
// end waits for good, and a device such as /dev/zero never ends, so
// these look at what a path is before opening it and open it without waiting.
namespace regularfile {

enum class Kind
{
    Missing,
    Regular,
    Directory,
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other
};

// What the path is, links followed.
Kind kindOf(const QString &path);
// "a named pipe (FIFO)", "a character device", ...
QString kindText(Kind kind);
// "it is a named pipe (FIFO), not a regular file"; empty for a regular or missing file.
QString refusal(Kind kind);

// Opens an existing regular file for reading, never waiting; anything else
// is refused with a message naming the path and what it is.
bool openForReading(QFile &file, const QString &path, QString *error);

} // namespace regularfile
