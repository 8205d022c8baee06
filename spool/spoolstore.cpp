/*
 * Keeps undelivered entries in numbered files in one folder, in the order of their sequence
 * numbers. open() takes the lock, reads the delivered mark and then scans the files, whose pending
 * counts depend on that mark. append() writes at the end of the newest file, while readNext()
 * walks from the oldest through a SpoolSegmentReader into the queue m_ahead, from which peek()
 * copies and acknowledgeThrough() removes. The per-file counts in m_segments must add up to
 * m_pending. Syncing follows three dirty flags and the list of finished descriptors, and close()
 * syncs once more before it gives up the lock.
 */
#include "spool/spoolstore.h"

#include "spool/spoolrecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads one segment's entries in order from an offset, through a buffer, and
// sees what is appended after it reached the end.
class SpoolSegmentReader
{
public:
    enum class Result
    {
        Ok,
        End, // nothing more for now
        // The file ends inside an entry: bytes are left that do not make a whole one.
        Truncated,
        Damaged,
        Failed // the file could not be read
    };

    ~SpoolSegmentReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Reading starts at offset, which must be where an entry begins. Call this once for a reader:
    // a second call would replace m_fd without closing it. scanSegment() passes O_RDWR because it
    // may cut the file through the same descriptor.
    bool open(const QString &path, quint64 segment, qint64 offset, int flags, QString *error)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            *error = QStringLiteral("Cannot open %1: %2")
                         .arg(QDir::toNativeSeparators(path), qt_error_string(errno));
            return false;
        }
        m_segment = segment;
        m_bufferStart = offset;
        return true;
    }

    int fd() const { return m_fd; }
    quint64 segment() const { return m_segment; }
    // Just past the last entry returned, or before it until accept() when
    // the caller may still refuse it.
    qint64 offset() const { return m_bufferStart + m_position - m_lastSize; }
    // Until this call offset() still points before the entry. With m_bufferStart 1000, m_position
    // 300 and an entry of 120 bytes it gives 1180, and 1300 once accepted, so a caller that
    // refuses the entry can cut the file right before it.
    void accept() { m_lastSize = 0; }

    // Decodes from the buffer and reads more only when the bytes at hand do not make a whole
    // entry. Each pass either returns or has added bytes, so an entry longer than one chunk is put
    // together over several passes.
    Result next(SpoolEntry *entry, QString *why)
    {
        // Asking for the next entry accepts the one before.
        m_lastSize = 0;
        while (true) {
            const qint64 available = m_buffer.size() - m_position;
            if (available > 0) {
                qint64 size = 0;
                const spoolrecord::Result r = spoolrecord::decode(m_buffer.constData() + m_position,
                                                                  available, entry, &size, why);
                if (r == spoolrecord::Result::Ok) {
                    m_position += size;
                    m_lastSize = size;
                    return Result::Ok;
                }
                if (r == spoolrecord::Result::Damaged)
                    return Result::Damaged;
            }
            const int more = fill();
            if (more < 0) {
                *why = qt_error_string(errno);
                return Result::Failed;
            }
            // available was taken before fill(), so it tells whether part of an entry was left
            // over when the file ended. After End the caller may ask again, and bytes appended
            // meanwhile are then read.
            if (more == 0)
                return available > 0 ? Result::Truncated : Result::End;
        }
    }

private:
    // Keeps the unread rest and reads what follows it; the bytes read, 0 at
    // the end, -1 on an error.
    int fill()
    {
        // With 100 bytes buffered and 80 of them used, 20 stay, m_bufferStart moves on by 80 and
        // m_position returns to 0, so offset() does not change.
        m_buffer.remove(0, static_cast<int>(m_position));
        m_bufferStart += m_position;
        m_position = 0;
        const int chunk = 64 * 1024;
        const int had = m_buffer.size();
        m_buffer.resize(had + chunk);
        ssize_t n;
        do {
            n = ::pread(m_fd, m_buffer.data() + had, chunk, m_bufferStart + had);
        } while (n < 0 && errno == EINTR);
        // Takes off the space that was not filled; on an error n is -1 and just the unread rest
        // stays.
        m_buffer.resize(had + static_cast<int>(std::max<ssize_t>(n, 0)));
        return static_cast<int>(n);
    }

    int m_fd = -1;
    quint64 m_segment = 0;
    QByteArray m_buffer;
    qint64 m_bufferStart = 0; // the file offset of m_buffer[0]
    qint64 m_position = 0;    // within m_buffer
    qint64 m_lastSize = 0;    // of the entry returned last, until accepted
};

namespace {

const QString LockName = QStringLiteral("spool.lock");
const QString AckName = QStringLiteral("spool.ack");
// sync() writes this before the number and readAcknowledged() demands it, so after a change here
// existing marks are no longer recognised and their spools are delivered again.
const QByteArray AckPrefix = QByteArrayLiteral("th5061e spool delivered ");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// mkdir -p, with the reason when a step fails.
bool makeFolder(const QString &dir, QString *error)
{
    // Made absolute first, so that the loop can build every parent from the root: a/b under /srv
    // gives /srv, /srv/a and /srv/a/b.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(path);
        // EEXIST comes for a folder that is already there but also for a file of that name, so
        // stat() decides. It follows links, so a link to a folder will do.
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat info
            {
            };
            if (::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            *error = QStringLiteral("Cannot make spool folder %1: %2 is not a folder")
                         .arg(native(dir), native(path));
            return false;
        }
        *error = QStringLiteral("Cannot make spool folder %1: %2")
                     .arg(native(dir), qt_error_string(errno));
        return false;
    }
    return true;
}

// Empty when path is missing or a regular file; otherwise why the spool will not use it.
QString notOurs(const QString &path)
{
    struct stat info
    {
    };
    // lstat looks at a link itself, where stat would report what it leads to.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    const QString what = S_ISLNK(info.st_mode)   ? QStringLiteral("a symbolic link")
                         : S_ISDIR(info.st_mode) ? QStringLiteral("a folder")
                                                 : QStringLiteral("not a regular file");
    return QStringLiteral("%1 is %2; the spool reads and writes only regular files of its own")
        .arg(native(path), what);
}

// write() may take only part of the bytes, so this goes on from done, and an interrupted call is
// repeated. A result of 0 counts as a failure, since repeating it might not end. On false some
// bytes may already be in the file; append() cuts them off.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// For the default bound of 64 MiB an eighth is 8 MiB, which the clamp brings down to 4 MiB; a
// bound of 1 MiB gives 128 KiB. As dropOldest() deletes whole segments, this size also sets how
// much goes at a time.
SpoolStore::SpoolStore(SpoolClock clock, qint64 maxBytes, qint64 segmentBytes)
    : m_clock(std::move(clock)), m_maxBytes(maxBytes),
      m_segmentBytes(segmentBytes > 0
                         ? segmentBytes
                         : std::clamp<qint64>(maxBytes / 8, 64 * 1024, 4 * 1024 * 1024))
{
}

SpoolStore::~SpoolStore()
{
    close();
}

// At least six digits: 7 gives spool-000007.bin, 1234567 gives spool-1234567.bin. The pattern in
// open() has to match what is built here.
QString SpoolStore::segmentPath(quint64 number) const
{
    return m_dir + QStringLiteral("/spool-%1.bin").arg(number, 6, 10, QLatin1Char('0'));
}

void SpoolStore::notice(const QString &text)
{
    m_notices << text;
}

QStringList SpoolStore::takeNotices()
{
    QStringList notices;
    notices.swap(m_notices);
    return notices;
}

bool SpoolStore::open(const QString &dir, QString *error)
{
    // A spool still open is synced and unlocked first, even if the new folder then cannot be
    // opened.
    close();
    if (!makeFolder(dir, error))
        return false;
    m_dir = QDir::cleanPath(dir);

    const QString lockPath = m_dir + QLatin1Char('/') + LockName;
    QString refusal = notOurs(lockPath);
    if (refusal.isEmpty())
        refusal = notOurs(m_dir + QLatin1Char('/') + AckName);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const int lockFd = ::open(QFile::encodeName(lockPath).constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        *error = QStringLiteral("Cannot write in spool folder %1: %2")
                     .arg(native(m_dir), qt_error_string(errno));
        return false;
    }
    // LOCK_NB makes a second opener fail at once instead of waiting. The lock belongs to the open
    // descriptor, not to the file's existence, so a spool.lock left in the folder does not by
    // itself mean that the spool is in use.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = QStringLiteral("Spool folder %1 is in use by another process").arg(native(m_dir));
        ::close(lockFd);
        return false;
    }
    // From here isOpen() is true, so the failures below can clean up through close().
    m_lockFd = lockFd;

    if (!readAcknowledged(error)) {
        close();
        return false;
    }
    // Starts at the mark, so that lastSequence() goes on from there even when all delivered
    // segments have been deleted.
    m_lastSequence = m_acknowledged;
    m_scannedAny = false;

    static const QRegularExpression segmentName(QStringLiteral("^spool-(\\d{6,18})\\.bin$"));
    std::vector<quint64> numbers;
    // System brings in FIFOs, sockets and the like, so that one bearing a segment's name is
    // refused by scanSegment() and not passed over.
    const QStringList names = QDir(m_dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                    QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = segmentName.match(name);
        if (match.hasMatch())
            numbers.push_back(match.captured(1).toULongLong());
    }
    // By number, not by name: as text spool-1000000.bin comes before spool-999999.bin, and
    // scanSegment() would then take the lower sequences that follow for damage and cut them off.
    std::sort(numbers.begin(), numbers.end());
    for (const quint64 number : numbers) {
        if (!scanSegment(number, error)) {
            close();
            return false;
        }
        m_nextSegment = number + 1;
    }
    // Deletes from the front the segments whose entries all lie at or below the mark, and those a
    // cut has left empty.
    removeDelivered();
    if (!m_segments.empty()) {
        m_readSegment = m_segments.front().number;
        m_readOffset = 0;
    }
    m_lastSyncMs = m_clock();
    return true;
}

bool SpoolStore::readAcknowledged(QString *error)
{
    m_acknowledged = 0;
    const QString path = m_dir + QLatin1Char('/') + AckName;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Without a mark nothing counts as delivered, and 0 stands.
        if (errno == ENOENT)
            return true;
        *error = QStringLiteral("Cannot read %1: %2").arg(native(path), qt_error_string(errno));
        return false;
    }
    QByteArray text(128, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(static_cast<int>(std::max<ssize_t>(n, 0)));
    // The newline shows that the number is complete; without it 1234 cut short to 12 would pass as
    // a mark.
    bool ok = text.startsWith(AckPrefix) && text.endsWith('\n');
    if (ok)
        m_acknowledged = text.mid(AckPrefix.size()).trimmed().toULongLong(&ok);
    if (!ok) {
        m_acknowledged = 0;
        notice(QStringLiteral("%1 is not a delivered mark; everything in the spool will be "
                              "delivered again")
                   .arg(native(path)));
        // With the mark at 0 the scan counts every entry as pending; the flag has a later sync
        // replace the bad mark.
        m_ackDirty = true;
    }
    return true;
}

// Reads the segment through to learn its good length and its pending count; the entries are not
// kept, and readNext() reads them again. m_lastScanned carries over from one segment to the next,
// so segments must be scanned in ascending order.
bool SpoolStore::scanSegment(quint64 number, QString *error)
{
    const QString path = segmentPath(number);
    const QString refusal = notOurs(path);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    SpoolSegmentReader reader;
    if (!reader.open(path, number, 0, O_RDWR, error))
        return false;
    Segment segment;
    segment.number = number;
    SpoolEntry entry;
    QString why;
    qint64 entries = 0;
    SpoolSegmentReader::Result r;
    while ((r = reader.next(&entry, &why)) == SpoolSegmentReader::Result::Ok) {
        // Sequences only grow; an entry that does not follow on is not this spool's.
        if (m_scannedAny && entry.sequence <= m_lastScanned) {
            // The entry was decoded but not accepted, so offset() stays before it: with 7 after 9
            // the file is cut where the 7 begins, and whatever follows goes with it.
            r = SpoolSegmentReader::Result::Damaged;
            why = QStringLiteral("sequence %1 after %2").arg(entry.sequence).arg(m_lastScanned);
            break;
        }
        m_scannedAny = true;
        m_lastScanned = entry.sequence;
        reader.accept();
        ++entries;
        // With the mark at 5, entries 4 to 7 add two.
        if (entry.sequence > m_acknowledged)
            ++segment.pendingEntries;
        m_lastSequence = std::max(m_lastSequence, entry.sequence);
    }
    // A read error does not show that the bytes are bad, so open() fails and the file is left
    // uncut.
    if (r == SpoolSegmentReader::Result::Failed) {
        *error = QStringLiteral("Cannot read %1: %2").arg(native(path), why);
        return false;
    }
    segment.bytes = reader.offset();
    if (r != SpoolSegmentReader::Result::End) {
        struct stat info
        {
        };
        ::fstat(reader.fd(), &info);
        const qint64 cut = info.st_size - segment.bytes;
        notice(QStringLiteral("%1: read up to its last good entry (%2 entries, %3 bytes); the "
                              "%4 bytes after it are cut off: %5")
                   .arg(native(path))
                   .arg(entries)
                   .arg(segment.bytes)
                   .arg(cut)
                   .arg(why));
        if (::ftruncate(reader.fd(), segment.bytes) != 0) {
            *error = QStringLiteral("Cannot cut the damaged end off %1: %2")
                         .arg(native(path), qt_error_string(errno));
            return false;
        }
        m_folderDirty = true;
        m_dataDirty = true;
    }
    m_pending += segment.pendingEntries;
    m_segments.push_back(segment);
    return true;
}

bool SpoolStore::startSegment(QString *error)
{
    if (m_writeFd >= 0) {
        // Synced with the rest at the next sync, not now: at most once a second.
        if (m_dataDirty)
            m_unsynced.push_back(m_writeFd);
        else
            ::close(m_writeFd);
        m_writeFd = -1;
    }
    const QString path = segmentPath(m_nextSegment);
    // O_EXCL refuses a file that already exists under this number. O_APPEND puts each write at the
    // current end, also after append() has cut off a half-written record.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot make spool file %1: %2")
                     .arg(native(path), qt_error_string(errno));
        return false;
    }
    m_writeFd = fd;
    Segment segment;
    // Counted up only once the file exists, so a failed attempt leaves the number for the next
    // one.
    segment.number = m_nextSegment++;
    m_segments.push_back(segment);
    m_folderDirty = true;
    return true;
}

bool SpoolStore::append(const SpoolEntry &entry, QString *error)
{
    if (!isOpen()) {
        *error = QStringLiteral("The spool is not open");
        return false;
    }
    const QByteArray record = spoolrecord::encode(entry);
    // Entries after a restart go to a segment of their own: the last one may
    // have been cut, and is never opened for writing again.
    const bool full = !m_segments.empty() && m_segments.back().bytes > 0 &&
                      m_segments.back().bytes + record.size() > m_segmentBytes;
    // full asks for bytes > 0, so a record larger than m_segmentBytes is still written, into a
    // fresh segment. With a limit of 65536, 65500 bytes used and a record of 100, the sum of 65600
    // starts the next segment.
    if (m_writeFd < 0 || full) {
        if (!startSegment(error))
            return false;
    }
    Segment &segment = m_segments.back();
    if (!writeAll(m_writeFd, record)) {
        // Kept because ftruncate() and close() may change errno.
        const int saved = errno;
        // A record once written is whole or not there at all.
        if (::ftruncate(m_writeFd, segment.bytes) != 0) {
            ::close(m_writeFd);
            // Part of a record may remain at the end, so nothing more goes into this segment; the
            // next append starts another.
            m_writeFd = -1;
        }
        *error = QStringLiteral("Cannot write to %1: %2")
                     .arg(native(segmentPath(segment.number)), qt_error_string(saved));
        return false;
    }
    segment.bytes += record.size();
    ++segment.pendingEntries;
    ++m_pending;
    m_lastSequence = std::max(m_lastSequence, entry.sequence);
    m_dataDirty = true;
    // Nothing else was waiting, so reading can begin right at this record. The reader must go,
    // because readNext() compares only its segment number and would not notice the new offset.
    if (m_pending == 1) {
        m_readSegment = segment.number;
        m_readOffset = segment.bytes - record.size();
        m_reader.reset();
    }
    dropOldest();
    syncIfDue();
    return true;
}

qint64 SpoolStore::bytesOnDisk() const
{
    qint64 bytes = 0;
    for (const Segment &segment : m_segments)
        bytes += segment.bytes;
    return bytes;
}

// Moves one entry from the files to the end of m_ahead; false when none can be had now.
// m_readSegment and m_readOffset hold the place, so the reader can be dropped and opened again
// there.
bool SpoolStore::readNext()
{
    while (!m_segments.empty()) {
        // The segment to read may have been deleted meanwhile; the next higher number then takes
        // over, from its start.
        const auto segment =
            std::find_if(m_segments.begin(), m_segments.end(),
                         [this](const Segment &s) { return s.number >= m_readSegment; });
        if (segment == m_segments.end())
            return false;
        if (segment->number != m_readSegment) {
            m_readSegment = segment->number;
            m_readOffset = 0;
            m_reader.reset();
        }
        if (!m_reader || m_reader->segment() != m_readSegment) {
            m_reader = std::make_unique<SpoolSegmentReader>();
            QString error;
            if (!m_reader->open(segmentPath(m_readSegment), m_readSegment, m_readOffset, O_RDONLY,
                                &error)) {
                notice(error);
                m_reader.reset();
                return false;
            }
        }
        SpoolEntry entry;
        QString why;
        const SpoolSegmentReader::Result r = m_reader->next(&entry, &why);
        if (r == SpoolSegmentReader::Result::Ok) {
            m_reader->accept();
            m_readOffset = m_reader->offset();
            // The segment was delivered in part before a restart. Entries up to the mark were not
            // counted as pending, so they must not reach m_ahead.
            if (entry.sequence <= m_acknowledged)
                continue;
            m_ahead.push_back({std::move(entry), m_readSegment});
            return true;
        }
        const bool last = segment + 1 == m_segments.end();
        if (r == SpoolSegmentReader::Result::End && (last || m_readOffset < segment->bytes))
            return false;
        if (r != SpoolSegmentReader::Result::End) {
            // Damaged since it was written: what remains of it is lost.
            qint64 unread = segment->pendingEntries;
            // Entries of this segment already in m_ahead can still be delivered: with 5 pending
            // and 2 of them ahead, 3 are lost.
            for (const Ahead &a : m_ahead)
                unread -= a.segment == m_readSegment ? 1 : 0;
            notice(QStringLiteral("%1: %2 at byte %3; its %4 undelivered entries after it are "
                                  "lost")
                       .arg(native(segmentPath(m_readSegment)), why)
                       .arg(m_readOffset)
                       .arg(unread));
            segment->pendingEntries -= unread;
            m_pending -= unread;
            m_dropped += static_cast<quint64>(unread);
            if (last)
                return false;
        }
        m_readSegment = (segment + 1)->number;
        m_readOffset = 0;
        m_reader.reset();
    }
    return false;
}

QVector<SpoolEntry> SpoolStore::peek(int n)
{
    // Asks for no more than is pending. readNext() may still give up early, so the result can be
    // shorter than n.
    while (static_cast<qint64>(m_ahead.size()) < std::min<qint64>(n, m_pending) && readNext()) {
    }
    QVector<SpoolEntry> entries;
    const int count = std::min(n, static_cast<int>(m_ahead.size()));
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries << m_ahead[static_cast<std::size_t>(i)].entry;
    return entries;
}

void SpoolStore::acknowledgeThrough(quint64 last)
{
    // Entries are read in even if peek() never fetched them, because the entry's own sequence and
    // segment tell which count to lower. Sequences only grow, so the first one above last ends the
    // walk.
    while (m_pending > 0) {
        if (m_ahead.empty() && !readNext())
            break;
        const Ahead &front = m_ahead.front();
        if (front.entry.sequence > last)
            break;
        for (Segment &segment : m_segments) {
            if (segment.number == front.segment) {
                --segment.pendingEntries;
                break;
            }
        }
        --m_pending;
        m_acknowledged = std::max(m_acknowledged, front.entry.sequence);
        m_ackDirty = true;
        m_ahead.pop_front();
    }
    // Covers dropped sequences too, but stays within m_lastSequence: if 40 is the highest known,
    // 100 gives 40. A higher mark would make readNext() skip entries 41 to 100 once they come.
    m_acknowledged = std::max(m_acknowledged, std::min(last, m_lastSequence));
    removeDelivered();
    syncIfDue();
}

// Segments with nothing left to deliver go; the one being written too once
// it is all delivered, so that a drained spool holds no entries.
void SpoolStore::removeDelivered()
{
    while (!m_segments.empty() && m_segments.front().pendingEntries == 0) {
        const Segment &front = m_segments.front();
        // The only segment left is the one being written. With its descriptor closed the next
        // append starts a new file.
        if (m_segments.size() == 1 && m_writeFd >= 0) {
            ::close(m_writeFd);
            m_writeFd = -1;
            m_dataDirty = false;
        }
        if (m_reader && m_reader->segment() == front.number)
            m_reader.reset();
        QFile::remove(segmentPath(front.number));
        m_folderDirty = true;
        // front refers into m_segments, so the pop has to come last.
        m_segments.pop_front();
    }
}

void SpoolStore::dropOldest()
{
    // The newest segment is spared even when it alone passes the bound, as it is the one being
    // written.
    while (m_segments.size() > 1 && bytesOnDisk() > m_maxBytes) {
        const Segment &front = m_segments.front();
        m_dropped += static_cast<quint64>(front.pendingEntries);
        m_pending -= front.pendingEntries;
        // These entries are part of the count just taken off m_pending; left in m_ahead, they
        // would be taken off again by acknowledgeThrough().
        while (!m_ahead.empty() && m_ahead.front().segment == front.number)
            m_ahead.pop_front();
        if (m_reader && m_reader->segment() == front.number)
            m_reader.reset();
        if (m_readSegment == front.number && m_ahead.empty()) {
            m_readSegment = m_segments[1].number;
            m_readOffset = 0;
        }
        QFile::remove(segmentPath(front.number));
        m_folderDirty = true;
        m_segments.pop_front();
    }
}

void SpoolStore::syncIfDue()
{
    if (!isOpen() || !(m_dataDirty || m_ackDirty || m_folderDirty || !m_unsynced.empty()))
        return;
    // After a sync at 5000 ms, a change at 5400 waits for a call at 6000 or later.
    if (m_clock() - m_lastSyncMs >= SyncIntervalMs)
        sync();
}

void SpoolStore::sync()
{
    for (const int fd : m_unsynced) {
        ::fdatasync(fd);
        ::close(fd);
    }
    m_unsynced.clear();
    if (m_dataDirty && m_writeFd >= 0)
        ::fdatasync(m_writeFd);
    m_dataDirty = false;
    const QString ackPath = m_dir + QLatin1Char('/') + AckName;
    // QSaveFile would write through a link put there since open().
    const QString refusal = m_ackDirty ? notOurs(ackPath) : QString();
    if (!refusal.isEmpty()) {
        // Once, not every second.
        if (refusal != m_markRefusal)
            notice(refusal);
        m_markRefusal = refusal;
    } else if (m_ackDirty) {
        m_markRefusal.clear();
        QSaveFile file(ackPath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(AckPrefix + QByteArray::number(m_acknowledged) + '\n');
            // commit() renames the finished file over the old mark. If it fails, m_ackDirty stays
            // set and a later sync tries again.
            if (file.commit())
                m_ackDirty = false;
        }
        m_folderDirty = true;
    }
    if (m_folderDirty) {
        const int fd =
            ::open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        m_folderDirty = false;
    }
    // Set after a failed mark as well, so the next try from syncIfDue() waits a full interval.
    m_lastSyncMs = m_clock();
    ++m_syncCount;
}

void SpoolStore::close()
{
    if (!isOpen())
        return;
    // Has to come first: it still needs m_writeFd, and the mark must be written while the lock is
    // held.
    sync();
    m_reader.reset();
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    m_writeFd = -1;
    ::close(m_lockFd);
    m_lockFd = -1;
    m_segments.clear();
    m_ahead.clear();
    // The counts of one folder must not carry over to the next; m_dropped, m_syncCount and notices
    // not yet taken do live on.
    m_pending = 0;
    m_acknowledged = 0;
    m_lastSequence = 0;
    m_nextSegment = 1;
}
