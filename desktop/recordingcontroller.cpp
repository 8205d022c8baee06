/*
 * Keeps one record file open between start and stop and passes readings to the writer while the
 * recording flag is set. The flag guards add, stop and the failure handler alike, so a recording
 * ends once, by either a stop or a failed write.
 */
#include "desktop/recordingcontroller.h"

#include "app/messageseam.h"

#include <QDir>
#include <QFileInfo>

RecordingController::RecordingController(MessageSeam &messages, QObject *parent)
    : QObject(parent), m_messages(messages)
{
    connect(&m_writer, &readings::RecordWriter::writeFailed, this,
            &RecordingController::onWriteFailed);
}

RecordingController::~RecordingController()
{
    stop();
}

bool RecordingController::start(const QString &path, const readings::RecordHeader &header,
                                bool append)
{
    stop();
    m_failure.clear();
    const bool opened = m_writer.open(path, header, append);
    // Told before the result is checked, so a cut is reported even when the open then fails.
    if (m_writer.cutBytes() > 0)
        emit notice(tr("记录文件 %1 的最后一行不完整，已截去 %2 字节")
                        .arg(QFileInfo(path).fileName())
                        .arg(m_writer.cutBytes()));
    if (!opened) {
        m_messages.show(tr("无法打开记录文件：\n%1\n%2")
                            .arg(QDir::toNativeSeparators(path), m_writer.errorString()),
                        MessageIcon::Exclamation, tr("记录"));
        return false;
    }
    m_recording = true;
    emit recordingChanged(true);
    return true;
}

void RecordingController::stop()
{
    if (!m_recording)
        return;
    // Cleared before closing, so a write failure signalled during the close is ignored by
    // onWriteFailed.
    m_recording = false;
    m_writer.close();
    emit recordingChanged(false);
}

void RecordingController::add(const readings::Reading &reading)
{
    if (!m_recording)
        return;
    // A failed write reports through writeFailed, which ends the recording.
    if (m_writer.write(reading))
        emit rowWritten(m_writer.rows());
}

void RecordingController::onWriteFailed(const QString &message)
{
    if (!m_recording)
        return;
    m_recording = false;
    m_failure = message;
    // Read before the signal, since a slot on recordingChanged could start another recording and
    // change the path.
    const QString path = m_writer.path();
    emit recordingChanged(false);
    // Not through the message seam: its modal box would hold the polling
    // until OK is pressed, and the window is to go on measuring.
    emit failed(
        tr("写入记录文件出错，记录已停止：\n%1\n%2").arg(QDir::toNativeSeparators(path), message));
}
