#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file of whole rows, as the records and the events file are written: a
// regular file opened without waiting, each row handed to the operating
// system whole in one write, and whatever went out of a failed write cut
// off again so the file ends with its last complete row.
namespace rowfile {

// Opens path for unbuffered writing (created when missing; with append, at
// its end). Anything but a regular file is refused without waiting for a
// reader: false with *error naming the path and what it is, and *refused
// set. Other failures: false with *error, *refused left false.
bool openRegular(QFile &file, const QString &path, bool append, QString *error, bool *refused);
// The same for a stream the user named (standard output as /dev/stdout): a
// pipe or a terminal is taken as it is. *regular tells whether it is a file.
bool openStream(QFile &file, const QString &path, QString *error, bool *regular);

// RFC 4180: quoted, with inner quotes doubled, only when the field needs it.
QByteArray csvField(const QByteArray &field);

// The whole text in one write. Empty when all of it went out; else the
// reason (the error, or how much went out), and what went out is cut off
// again.
QString writeWhole(QFile &file, const QByteArray &bytes);

} // namespace rowfile
