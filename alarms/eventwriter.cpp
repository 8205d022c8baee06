/*
 * Keeps an events file that gains one synced row per event. open() either starts the file with a
 * header or checks an existing one and trims an unfinished last row; after that write() adds rows.
 * Failures end in stop(), which closes the file and sets the flag that makes later writes return
 * false until open() is called again.
 */
#include "alarms/eventwriter.h"

#include "readings/existingrecord.h"
#include "readings/regularfile.h"
#include "readings/rowfile.h"

#include <QDir>

#include <cerrno>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");

bool syncToDisk(QFile &file)
{
#if defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

EventWriter::EventWriter(QObject *parent) : QObject(parent) {}

EventWriter::~EventWriter()
{
    close();
}

bool EventWriter::open(const QString &path, bool append)
{
    // Everything from an earlier file is reset first, so the writer can be reused after a failure.
    close();
    m_path = path;
    m_rows = 0;
    m_failed = false;
    m_refused = false;
    m_error.clear();
    m_notice.clear();

    QString error;
    if (!rowfile::openRegular(m_file, path, append, &error, &m_refused)) {
        m_failed = true;
        m_error = error;
        return false;
    }
    const QString name = QDir::toNativeSeparators(path);
    const qint64 size = m_file.size();
    QByteArray start;
    if (append && size > 0) {
        QFile existing;
        if (!regularfile::openForReading(existing, path, &error)) {
            stop(error);
            return false;
        }
        // The existing content is examined through a second, read-only handle, and must carry the
        // very header this writer would write.
        const readings::ExistingRecord found =
            readings::ExistingRecord::examine(existing, size, {QByteArray(alarmevent::HeaderRow)});
        if (!found.problem.isEmpty()) {
            stop(tr("Cannot append to %1: %2; the file is left as it is").arg(name, found.problem));
            m_refused = true;
            return false;
        }
        // With 120 bytes of which the last complete row ends at 100, the file is cut to 100 and
        // the notice speaks of 20 bytes. Otherwise the next row would be joined to the fragment.
        if (found.completeEnd < size) {
            if (!m_file.resize(found.completeEnd)) {
                stop(tr("Cannot cut the last row of %1 back: %2").arg(name, m_file.errorString()));
                return false;
            }
            m_notice = tr("%1: its last row was cut short (%2 bytes without a line end); cut "
                          "back to the last complete row")
                           .arg(name)
                           .arg(size - found.completeEnd);
        }
        return true;
    }
    // A file with content gets this far only when not appending, so its old rows are dropped
    // before the header goes in.
    if (size > 0 && !m_file.resize(0)) {
        stop(tr("Cannot open %1: %2").arg(name, m_file.errorString()));
        return false;
    }
    error = writeSynced(QByteArray(alarmevent::HeaderRow) + LineEnd);
    if (!error.isEmpty()) {
        stop(error);
        return false;
    }
    return true;
}

void EventWriter::close()
{
    m_file.close();
}

bool EventWriter::write(const AlarmEvent &event)
{
    // A closed or failed writer returns false without a signal, so writeFailed is emitted once per
    // failure and not for each later event.
    if (!m_file.isOpen() || m_failed)
        return false;
    const QString error = writeSynced(alarmevent::csvRow(event) + LineEnd);
    if (!error.isEmpty()) {
        stop(error);
        emit writeFailed(error);
        return false;
    }
    // Counts rows written since open(), not those already in the file.
    ++m_rows;
    return true;
}

QString EventWriter::writeSynced(const QByteArray &bytes)
{
    const QString name = QDir::toNativeSeparators(m_path);
    const QString reason = rowfile::writeWhole(m_file, bytes);
    if (!reason.isEmpty())
        return tr("Cannot write to %1: %2").arg(name, reason);
    // errno is read straight after the failed sync, before another call can change it.
    if (!syncToDisk(m_file))
        return tr("Cannot sync %1 to disk: %2").arg(name, qt_error_string(errno));
    return QString();
}

void EventWriter::stop(const QString &message)
{
    m_failed = true;
    m_error = message;
    m_file.close();
}
