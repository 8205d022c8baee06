#pragma once

#include "logger/logoptions.h"
#include "readings/readingsink.h"
#include "readings/recordwriter.h"

#include <QObject>
#include <QString>

// The logger's record: one file, a file per hour or day, or standard
// output, each written through a RecordWriter. Files are regular files;
// standard output is whatever the shell made it. A rotated record opens the
// next file when a row's request time falls into a new hour or day; a file
// of that name that exists already is added to, so a restarted logger goes
// on in it.
class RotatingRecord : public QObject, public readings::ReadingSink
{
    Q_OBJECT
public:
    // An empty output is standard output.
    RotatingRecord(QString output, Rotation rotation, bool append, QObject *parent = nullptr);

    // Opens the file for the header's start time.
    bool open(const readings::RecordHeader &header);
    bool write(const readings::Reading &reading);
    void close();

    // As a sink: start opens, take writes, flush syncs, batchEnded ends a
    // batch (see setBatches), finish closes; a write that fails tells
    // failed() as well as writeFailed.
    bool start(const readings::RecordHeader &run) override { return open(run); }
    void take(const readings::Reading &reading) override { write(reading); }
    void flush() override { m_writer.sync(); }
    void batchEnded() override { m_writer.endBatch(); }
    void finish() override { close(); }

    QString errorString() const override { return m_error; }
    // The file was left as it was: not a regular file, or not a record of
    // this format to add to.
    bool refused() const { return m_refused; }
    // See RecordWriter::setBatches: for rows handed over in batches.
    void setBatches(int syncGraceMs) { m_writer.setBatches(syncGraceMs); }
    // The file written now.
    QString path() const { return m_writer.path(); }

signals:
    // Once; nothing is written after it.
    void writeFailed(const QString &message);
    // What opening a file did besides, e.g. a cut last row taken off.
    void notice(const QString &message);

private:
    bool openFile(const QString &path, bool append);
    void fail(const QString &message);

    readings::RecordWriter m_writer;
    QString m_output;
    Rotation m_rotation;
    bool m_append;
    readings::RecordHeader m_header;
    bool m_failed = false;
    bool m_refused = false;
    QString m_error;
};
