#include "readings/recordwriter.h"

#include "readings/existingrecord.h"
#include "readings/fixedtext.h"
#include "readings/regularfile.h"
#include "readings/rowfile.h"
#include "readings/timetext.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace readings {

namespace {

constexpr qint64 SyncIntervalUs = 1000000;
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

// Microseconds as seconds with three decimals, rounded to the nearest millisecond.
void appendSeconds3(QByteArray &out, qint64 us)
{
    const bool negative = us < 0;
    const qint64 ms = ((negative ? -us : us) + 500) / 1000;
    char text[32];
    char *end = text;
    if (negative && ms != 0)
        *end++ = '-';
    end = std::to_chars(end, text + sizeof text, ms / 1000).ptr;
    out.append(text, end - text);
    const int frac = int(ms % 1000);
    const char fraction[4] = {'.', char('0' + frac / 100), char('0' + frac / 10 % 10),
                              char('0' + frac % 10)};
    out.append(fraction, 4);
}

void appendNumber(QByteArray &out, int value)
{
    char text[16];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr - text);
}

void appendHex(QByteArray &out, const QByteArray &bytes)
{
    static const char Digits[] = "0123456789ABCDEF";
    const qsizetype from = out.size();
    out.resize(from + 2 * bytes.size());
    char *to = out.data() + from;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *to++ = Digits[byte >> 4];
        *to++ = Digits[byte & 0x0F];
    }
}

// A metadata line stays one line whatever was typed: CR becomes the two
// characters "\r" and LF "\n". Backslashes stay as they are, so a Windows
// device (\\.\COM12) reads as it is written.
QByteArray metadataLine(const char *key, const QString &value)
{
    QByteArray text = value.toUtf8();
    text.replace('\r', QByteArrayLiteral("\\r"));
    text.replace('\n', QByteArrayLiteral("\\n"));
    return QByteArrayLiteral("# ") + key + ": " + text + LineEnd;
}

QByteArray extraLines(const RecordHeader &h)
{
    QByteArray lines;
    for (const auto &[key, value] : h.extra)
        lines += metadataLine(key.toUtf8().constData(), value);
    return lines;
}

QByteArray metadata(const RecordHeader &h)
{
    const QString program = h.version.isEmpty() ? h.program : h.program + ' ' + h.version;
    const QString port =
        h.device.isEmpty() ? h.port : h.port + QStringLiteral(" (") + h.device + ')';
    return metadataLine("program", program) + metadataLine("port", port) +
           metadataLine("baud_rate", QString::number(h.baudRate)) +
           metadataLine("address",
                        h.addresses.isEmpty() ? QString::number(h.address) : h.addresses) +
           metadataLine("interval_ms",
                        h.intervalMs > 0 ? QString::number(h.intervalMs) : QStringLiteral("none")) +
           metadataLine("response_allowance_ms", QString::number(h.allowanceMs)) +
           metadataLine("temperature_offset", h.temperatureOffset) +
           metadataLine("humidity_offset", h.humidityOffset) +
           metadataLine("start", isoLocalTime(h.start)) + extraLines(h);
}

// What must come first so rows added to a stream start on a line of their
// own: whatever was written before may end anywhere.
QByteArray lineBreakBefore(const QString &path, qint64 size)
{
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly) || !existing.seek(std::max<qint64>(0, size - 2)))
        return LineEnd;
    const QByteArray tail = existing.read(2);
    if (tail == LineEnd)
        return QByteArray();
    return tail.endsWith('\r') ? QByteArrayLiteral("\n") : LineEnd;
}

// False with errno set when the data may not be on the medium. On POSIX a
// pipe or a device such as /dev/null has nothing to sync (EINVAL): no error.
bool syncToDisk(QFile &file)
{
#if defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0 || errno == EINVAL;
#endif
}

} // namespace

RecordWriter::RecordWriter(QObject *parent) : QObject(parent)
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_syncTimer, &QTimer::timeout, this, &RecordWriter::sync);
}

RecordWriter::~RecordWriter()
{
    close();
}

bool RecordWriter::open(const QString &path, const RecordHeader &header, bool append)
{
    return openFile(path, header, append, false);
}

bool RecordWriter::openStream(const QString &path, const RecordHeader &header)
{
    return openFile(path, header, true, true);
}

bool RecordWriter::openFile(const QString &path, const RecordHeader &header, bool append,
                            bool stream)
{
    close();
    m_path = path;
    m_file.setFileName(path);
    m_lastSyncUs.reset();
    m_syncs = 0;
    m_dirty = false;
    m_firstRequestUs = -1;
    m_rows = 0;
    m_columns = -1;
    m_failed = false;
    m_refused = false;
    m_regular = false;
    m_error.clear();
    m_notice.clear();
    m_cutBytes = 0;

    if (!openDescriptor(path, append, stream))
        return false;
    const QString name = QDir::toNativeSeparators(path);
    const qint64 size = m_regular ? m_file.size() : 0;
    QByteArray start;
    if (stream) {
        start = (size > 0 ? lineBreakBefore(path, size) : QByteArray()) + metadata(header) +
                (size > 0 ? QByteArray() : QByteArray(HeaderRow) + LineEnd);
    } else if (append && size > 0) {
        QFile existing;
        QString error;
        if (!regularfile::openForReading(existing, path, &error)) {
            stop(error);
            return false;
        }
        const ExistingRecord found = ExistingRecord::examine(
            existing, size, {HeaderRow, recordHeaderRow(PreviousColumnCount)});
        if (!found.problem.isEmpty()) {
            refuse(
                tr("Cannot append to %1: %2; the file is left as it is").arg(name, found.problem));
            return false;
        }
        if (found.completeEnd < size) {
            if (!m_file.resize(found.completeEnd)) {
                stop(tr("Cannot cut the last row of %1 back: %2").arg(name, m_file.errorString()));
                return false;
            }
            m_cutBytes = size - found.completeEnd;
            m_notice = tr("%1: its last row was cut short (%2 bytes without a line end); cut "
                          "back to the last complete row")
                           .arg(name)
                           .arg(m_cutBytes);
        }
        // An earlier format's record stays in its own columns.
        if (found.headerIndex == 1)
            m_columns = PreviousColumnCount;
        start = metadata(header);
    } else {
        if (size > 0 && !m_file.resize(0)) {
            stop(tr("Cannot open %1: %2").arg(name, m_file.errorString()));
            return false;
        }
        start = metadata(header) + HeaderRow + LineEnd;
    }
    // A failed first write is an open failure: the caller hears it from the result.
    QString error = writeAll(start);
    if (error.isEmpty())
        error = syncNow();
    if (!error.isEmpty()) {
        stop(error);
        return false;
    }
    return true;
}

bool RecordWriter::openDescriptor(const QString &path, bool append, bool stream)
{
    QString error;
    bool refused = false;
    m_regular = true;
    const bool opened = stream ? rowfile::openStream(m_file, path, &error, &m_regular)
                               : rowfile::openRegular(m_file, path, append, &error, &refused);
    if (opened)
        return true;
    if (refused)
        refuse(error);
    else
        stop(error);
    return false;
}

void RecordWriter::close()
{
    if (!m_file.isOpen())
        return;
    sync();
    m_syncTimer.stop();
    m_file.close();
}

bool RecordWriter::isOpen() const
{
    return m_file.isOpen();
}

bool RecordWriter::write(const Reading &reading)
{
    if (!m_file.isOpen() || m_failed)
        return false;
    if (m_firstRequestUs < 0)
        m_firstRequestUs = reading.monotonicUs;
    if (m_batches) {
        appendRow(m_held, reading, m_firstRequestUs, m_columns);
        m_held += LineEnd;
        m_heldEnds.push_back(m_held.size());
        return true;
    }
    // rowText() leaves room for the line end: one allocation a row.
    QByteArray row = rowText(reading, m_firstRequestUs, m_columns);
    row += LineEnd;
    const QString error = writeAll(row);
    if (!error.isEmpty()) {
        fail(error);
        return false;
    }
    ++m_rows;
    syncSoon();
    return true;
}

void RecordWriter::endBatch()
{
    if (writeHeld() && m_dirty)
        syncSoon();
}

// The rows held since the last batch, in one write; when that fails (a full
// disk), one by one as write() would have, so those that fit stay.
bool RecordWriter::writeHeld()
{
    if (m_heldEnds.empty())
        return true;
    QString error = writeAll(m_held);
    if (error.isEmpty()) {
        m_rows += m_heldEnds.size();
    } else {
        qsizetype from = 0;
        error.clear();
        for (const qsizetype end : m_heldEnds) {
            error = writeAll(m_held.mid(from, end - from));
            if (!error.isEmpty())
                break;
            ++m_rows;
            from = end;
        }
    }
    // Emptied, not freed: the next batch fills the same buffer.
    m_held.resize(0);
    m_heldEnds.clear();
    if (!error.isEmpty()) {
        fail(error);
        return false;
    }
    return true;
}

void RecordWriter::sync()
{
    if (!writeHeld())
        return;
    const QString error = syncNow();
    if (!error.isEmpty())
        fail(error);
}

// The message when the sync fails, empty otherwise.
QString RecordWriter::syncNow()
{
    m_syncTimer.stop();
    if (!m_file.isOpen() || !m_dirty)
        return QString();
    if (!syncToDisk(m_file))
        return tr("Cannot sync %1 to disk: %2")
            .arg(QDir::toNativeSeparators(m_path), qt_error_string(errno));
    m_dirty = false;
    m_lastSyncUs = m_clock();
    ++m_syncs;
    return QString();
}

QByteArray RecordWriter::rowText(const Reading &reading, qint64 firstRequestUs, int columns)
{
    QByteArray row;
    // A row is some 90 bytes; one allocation instead of one for each field.
    row.reserve(160);
    appendRow(row, reading, firstRequestUs, columns);
    return row;
}

// Straight into the text that is written: the row is made for every reading,
// so its fields come from numbers, not from Qt's general formatting.
void RecordWriter::appendRow(QByteArray &out, const Reading &reading, qint64 firstRequestUs,
                             int columns)
{
    const std::vector<RecordColumn> &all = recordColumns();
    const std::size_t n = columns < 0 ? all.size() : std::min(all.size(), std::size_t(columns));
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ',';
        switch (all[i].kind) {
        case ColumnKind::Time:
            appendIsoLocalTime(out, reading.time);
            break;
        case ColumnKind::Elapsed:
            appendSeconds3(out, reading.monotonicUs - firstRequestUs);
            break;
        case ColumnKind::Address:
            appendNumber(out, reading.address);
            break;
        case ColumnKind::Value:
            if (const std::optional<double> value = reading.value(all[i].quantity))
                appendHundredths(out, *value);
            break;
        case ColumnKind::Status:
            if (reading.status == TransactionStatus::Exception)
                out +=
                    rowfile::csvField(statusWord(reading.status, reading.exceptionCode).toUtf8());
            else
                out += plainStatusWord(reading.status);
            break;
        case ColumnKind::ResponseMs:
            if (reading.responseMs && std::isfinite(*reading.responseMs))
                appendFixed2(out, *reading.responseMs);
            break;
        case ColumnKind::ReplyHex:
            appendHex(out, reading.reply);
            break;
        }
    }
}

// The whole text in one unbuffered write; anything less is an error, told
// in the returned message (empty when all went out). What went out of a
// failed write is cut off again, so the file ends with its last whole line.
QString RecordWriter::writeAll(const QByteArray &bytes)
{
    const QString reason = rowfile::writeWhole(m_file, bytes);
    if (reason.isEmpty()) {
        m_dirty = true;
        return QString();
    }
    return tr("Cannot write to %1: %2").arg(QDir::toNativeSeparators(m_path), reason);
}

// Syncs now when the last sync is a second old, else a second after it or,
// with a grace given, no sooner than that long after the first row not yet
// synced, so that a later batch can take it instead of the timer.
void RecordWriter::syncSoon()
{
    const qint64 now = m_clock();
    const qint64 sinceUs = m_lastSyncUs ? now - *m_lastSyncUs : SyncIntervalUs;
    if (sinceUs >= SyncIntervalUs) {
        sync();
    } else if (!m_syncTimer.isActive()) {
        m_syncDueUs = std::max(now + SyncIntervalUs - std::max<qint64>(0, sinceUs),
                               now + qint64(m_syncGraceMs) * 1000);
        m_syncTimer.start(static_cast<int>((m_syncDueUs - now + 999) / 1000));
    }
}

void RecordWriter::refuse(const QString &message)
{
    stop(message);
    m_refused = true;
}

void RecordWriter::stop(const QString &message)
{
    m_held.clear();
    m_heldEnds.clear();
    m_failed = true;
    m_error = message;
    m_syncTimer.stop();
    m_file.close();
}

void RecordWriter::fail(const QString &message)
{
    if (m_failed)
        return;
    stop(message);
    emit writeFailed(message);
}

} // namespace readings
