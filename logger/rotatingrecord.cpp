#include "logger/rotatingrecord.h"

#include "logger/recordfilename.h"

#include <utility>

namespace {

// Standard output opened again by name, so that the writer's one write per
// row reaches it unbuffered; in append mode, so that a shell's >> is honoured
// and nothing written before is truncated.
const char *const StandardOutput = "/dev/stdout";

} // namespace

RotatingRecord::RotatingRecord(QString output, Rotation rotation, bool append, QObject *parent)
    : QObject(parent), m_output(std::move(output)), m_rotation(rotation), m_append(append)
{
    connect(this, &RotatingRecord::writeFailed, this, [this](const QString &message) {
        if (failed)
            failed(message);
    });
    connect(&m_writer, &readings::RecordWriter::writeFailed, this, &RotatingRecord::fail);
}

bool RotatingRecord::open(const readings::RecordHeader &header)
{
    m_header = header;
    if (m_output.isEmpty()) {
        if (m_writer.openStream(QString::fromLatin1(StandardOutput), m_header))
            return true;
        fail(m_writer.errorString());
        return false;
    }
    return openFile(recordFileName(m_output, m_rotation, header.start),
                    m_append || m_rotation != Rotation::None);
}

bool RotatingRecord::write(const readings::Reading &reading)
{
    if (m_failed)
        return false;
    if (m_rotation != Rotation::None && !m_output.isEmpty()) {
        const QString name = recordFileName(m_output, m_rotation, reading.time);
        if (name != m_writer.path()) {
            // Rows held for a batch go to the old file as it closes; when
            // they do not fit, the record stops there, no new file begun.
            m_writer.close();
            if (m_failed)
                return false;
            // Each file's metadata starts with its own first row.
            m_header.start = reading.time;
            if (!openFile(name, true))
                return false;
        }
    }
    return m_writer.write(reading);
}

void RotatingRecord::close()
{
    m_writer.close();
}

bool RotatingRecord::openFile(const QString &path, bool append)
{
    const bool opened = m_writer.open(path, m_header, append);
    if (!m_writer.notice().isEmpty())
        emit notice(m_writer.notice());
    if (opened)
        return true;
    m_refused = m_writer.refused();
    fail(m_writer.errorString());
    return false;
}

void RotatingRecord::fail(const QString &message)
{
    if (m_failed)
        return;
    m_failed = true;
    m_error = message;
    emit writeFailed(message);
}
