#pragma once

#include "readings/reading.h"
#include "readings/recordwriter.h"

#include <QObject>
#include <QString>

#include <functional>

class MessageSeam;
class TransactionTracker;
struct Transaction;

// Writes a record row for every measurement transaction the tracker closes,
// whichever button or tick sent it, until stopped or a write fails. Values
// are decoded with the settings the window's boxes hold when the
// transaction closes, so a row shows what the boxes show.
class RecordingController : public QObject
{
    Q_OBJECT
public:
    using DecodeSource = std::function<DecodeSettings()>;

    RecordingController(TransactionTracker &tracker, MessageSeam &messages,
                        DecodeSource decodeSettings, QObject *parent = nullptr);
    ~RecordingController() override;

    // Stops any recording under way, then opens path; append adds to an
    // existing record. False, with a message box, when it cannot be opened.
    bool start(const QString &path, const RecordHeader &header, bool append);
    void stop();

    bool isRecording() const { return m_recording; }
    QString path() const { return m_writer.path(); }
    // Rows written since the last start.
    quint64 rows() const { return m_writer.rows(); }
    // Why recording last stopped by itself; empty after a start or a stop.
    QString failure() const { return m_failure; }

signals:
    void recordingChanged(bool recording);
    void rowWritten(quint64 rows);
    // Recording stopped on a write error; the box follows from the event loop.
    void failed(const QString &message);

private:
    void onTransactionClosed(const Transaction &transaction);
    void onWriteFailed(const QString &message);

    MessageSeam &m_messages;
    DecodeSource m_decodeSettings;
    RecordWriter m_writer;
    bool m_recording = false;
    QString m_failure;
};
