#pragma once

#include "spool/spoolentry.h"

#include <QByteArray>
#include <QString>

// An entry as it lies in a segment file, little-endian:
//   magic "THS" and format version 1 (4 bytes), payload length (u32),
//   sequence (u64), CRC-32 of the length, sequence and payload (u32), payload.
// The magic and the checksum let a reader tell the last whole entry from a
// tail cut short by a crash or damaged on the medium.
namespace spoolrecord {

constexpr int HeaderSize = 20;
// Far above any reading; a length beyond it is damage, not an entry.
constexpr qint64 MaxPayload = 1024 * 1024;
constexpr quint64 MaxSequence = quint64(1) << 62;

QByteArray encode(const SpoolEntry &entry);

enum class Result
{
    Ok,
    Truncated, // the bytes end inside the entry
    Damaged    // not an entry: wrong magic or version, impossible length, checksum
};

// Decodes the entry at the start of data[0, size). On Ok, *entry and *recordSize
// are set; otherwise *why says what is wrong ("checksum mismatch", ...).
Result decode(const char *data, qint64 size, SpoolEntry *entry, qint64 *recordSize, QString *why);

} // namespace spoolrecord
