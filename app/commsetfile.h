#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// comm.set: one line "port,rate" CR LF beside the executable.
namespace commset {

// The fields as far as they could be read: a port without a rate means the
// file ended or broke after the first field.
struct Fields
{
    std::optional<qint16> port;
    std::optional<qint16> rate;
    bool complete() const { return port.has_value() && rate.has_value(); }
};

QString pathIn(const QString &dir);
// A file larger than settingsfile::MaxSize, or one that is not a regular
// file, is not read at all and gives no fields. Of any other file no more
// than the first 4096 bytes are read. Fields are separated by runs of
// commas, blanks, tabs and line ends; each is an optional sign and decimal
// digits within the signed 16-bit range. The first field that is not such a
// number, or is cut off by the 4096-byte limit, ends the reading. A missing or
// unreadable file gives no fields.
Fields read(const QString &path);
// Writes the whole file anew; false when it cannot be written (the old
// contents then stay as they were), and when path is a symbolic link (what
// it points to is never written).
bool write(const QString &path, qint16 port, qint16 rate);

} // namespace commset
