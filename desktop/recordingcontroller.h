#pragma once

#include "readings/reading.h"
#include "readings/readingsink.h"
#include "readings/recordwriter.h"

#include <QObject>
#include <QString>

class MessageSeam;

// Writes a record row for every reading it is given while recording, until
// stopped or a write fails. The window gives it each measurement
// transaction's reading, decoded once for the record and the trend alike.
class RecordingController : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    explicit RecordingController(MessageSeam &messages, QObject *parent = nullptr);
    ~RecordingController() override;

    // Stops any recording under way, then opens path; append adds to an
    // existing record of this format. False, with a message box, when it
    // cannot be opened, is not a regular file or is another kind of file.
    bool start(const QString &path, const readings::RecordHeader &header, bool append);
    // As a sink it is started by start() above, not by the run.
    using readings::ReadingSink::start;
    void stop();
    // One row, while recording.
    void add(const readings::Reading &reading);
    void take(const readings::Reading &reading) override { add(reading); }

    bool isRecording() const { return m_recording; }
    QString path() const { return m_writer.path(); }
    // Rows written since the last start.
    quint64 rows() const { return m_writer.rows(); }
    // Why recording last stopped by itself; empty after a start or a stop.
    QString failure() const { return m_failure; }

signals:
    void recordingChanged(bool recording);
    void rowWritten(quint64 rows);
    // Recording stopped on a write error (what was written of the failed
    // row is cut off again): the text for a box that does not hold the
    // window. Recording stays off until started again.
    void failed(const QString &message);
    // What the start did to an existing file besides, e.g. a cut last row
    // taken off, for the status bar.
    void notice(const QString &message);

private:
    void onWriteFailed(const QString &message);

    MessageSeam &m_messages;
    readings::RecordWriter m_writer;
    bool m_recording = false;
    QString m_failure;
};
