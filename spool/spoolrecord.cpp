/*
 * Converts an entry to the bytes of one record and back. encode() lays out the header and payload,
 * and decode() tests magic, sizes, checksum and sequence in turn, touching the entry only when all
 * of them hold. Both use the same checksum function, so the bytes it covers must stay the same for
 * writing and reading.
 */
#include "spool/spoolrecord.h"

#include <QtEndian>

#include <zlib.h>

namespace spoolrecord {

namespace {

constexpr char Magic[4] = {'T', 'H', 'S', 1};

// The 12 bytes are the length (4) and the sequence (8), which lie side by side in the header. The
// payload is added separately because the checksum field itself sits between them.
quint32 checksum(const char *lengthAndSequence, const char *payload, qint64 payloadSize)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef *>(lengthAndSequence), 12);
    crc = ::crc32(crc, reinterpret_cast<const Bytef *>(payload), static_cast<uInt>(payloadSize));
    return static_cast<quint32>(crc);
}

} // namespace

QByteArray encode(const SpoolEntry &entry)
{
    QByteArray record(HeaderSize + entry.payload.size(), Qt::Uninitialized);
    char *p = record.data();
    std::copy(Magic, Magic + 4, p);
    qToLittleEndian<quint32>(static_cast<quint32>(entry.payload.size()), p + 4);
    qToLittleEndian<quint64>(entry.sequence, p + 8);
    std::copy(entry.payload.constBegin(), entry.payload.constEnd(), p + HeaderSize);
    // Comes after the length and sequence are in place, because the checksum is taken over their
    // encoded bytes.
    qToLittleEndian<quint32>(checksum(p + 4, entry.payload.constData(), entry.payload.size()),
                             p + 16);
    return record;
}

Result decode(const char *data, qint64 size, SpoolEntry *entry, qint64 *recordSize, QString *why)
{
    // A header cut short is only a truncation when what is there could begin one.
    const qint64 magicSeen = std::min<qint64>(size, 4);
    // Compares only as many bytes as there are: "TH" alone goes on to be Truncated, "TX" is
    // Damaged, and no bytes at all count as Truncated.
    if (!std::equal(data, data + magicSeen, Magic)) {
        *why = QStringLiteral("no entry starts here");
        return Result::Damaged;
    }
    if (size < HeaderSize) {
        *why = QStringLiteral("the entry's header is cut short");
        return Result::Truncated;
    }
    const qint64 length = qFromLittleEndian<quint32>(data + 4);
    // Tested before the size, or a damaged length would look like an entry cut short.
    if (length > MaxPayload) {
        *why = QStringLiteral("the entry claims %1 bytes, more than an entry may be (%2)")
                   .arg(length)
                   .arg(MaxPayload);
        return Result::Damaged;
    }
    if (size < HeaderSize + length) {
        *why = QStringLiteral("the entry is cut short (%1 of %2 bytes)")
                   .arg(size - HeaderSize)
                   .arg(length);
        return Result::Truncated;
    }
    // Only here is it certain that the whole payload lies within the data, so the checksum cannot
    // read past the end.
    if (qFromLittleEndian<quint32>(data + 16) != checksum(data + 4, data + HeaderSize, length)) {
        *why = QStringLiteral("checksum mismatch");
        return Result::Damaged;
    }
    const quint64 sequence = qFromLittleEndian<quint64>(data + 8);
    // Numbering starts at 1 and could not reach the top half in any lifetime.
    if (sequence == 0 || sequence > MaxSequence) {
        *why = QStringLiteral("impossible sequence %1").arg(sequence);
        return Result::Damaged;
    }
    entry->sequence = sequence;
    // Copies the payload, so the entry stays valid after the caller's buffer is gone.
    entry->payload = QByteArray(data + HeaderSize, static_cast<int>(length));
    *recordSize = HeaderSize + length;
    return Result::Ok;
}

} // namespace spoolrecord
