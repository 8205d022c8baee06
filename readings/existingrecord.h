#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <vector>

namespace readings {

// What a file that a record is to be added to holds: rows are added only to
// a record of the same format (the header row RecordWriter writes, CRLF
// line ends, text), since rows under another header cannot be read back.
// Its first and last 64 KiB are looked at, whatever its size.
struct ExistingRecord
{
    static constexpr qint64 LookBytes = 64 * 1024;

    // Empty when rows may be added; else what differs, e.g.
    // `its lines end with LF, not CRLF`.
    QString problem;
    // Where its last complete line ends: the size, unless the last row was
    // cut short (no CRLF after it).
    qint64 completeEnd = 0;
    // Which of the accepted header rows it has.
    int headerIndex = 0;

    // in is readable and random-access; size > 0. headerRows: the header
    // rows rows may be added under, this format's first (the one a refusal
    // names), then earlier ones still added to in their own columns.
    static ExistingRecord examine(QIODevice &in, qint64 size,
                                  const std::vector<QByteArray> &headerRows);
};

} // namespace readings
