#pragma once

#include "alarms/alarmevent.h"

#include <QFile>
#include <QObject>
#include <QString>

// Writes the events file: RFC 4180, UTF-8, CRLF, the header row
//   time,address,rule,state,value,threshold
// then one row per raise or clear. Events are few, so each row goes to the
// operating system whole, in one write, and is synced at once. A write that
// fails or goes out only in part is cut back off the file, which again ends
// with its last complete row; then the writer stops: failed() is true,
// errorString() says why, and the rows before stay valid. Only a regular
// file is taken: a named pipe, a device or a socket is refused at once.
class EventWriter : public QObject
{
    Q_OBJECT
public:
    explicit EventWriter(QObject *parent = nullptr);
    ~EventWriter() override;

    // append: adds to an existing events file (no second header row); a
    // missing or empty file is started as a new one. Only a file of this
    // format is added to, and a last row cut short is cut off first (notice()
    // says so). False when the file cannot be opened or its header written:
    // errorString() names the path and the reason; refused() tells a file
    // left as it was.
    bool open(const QString &path, bool append);
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    bool write(const AlarmEvent &event);

    QString path() const { return m_path; }
    quint64 rows() const { return m_rows; }
    bool failed() const { return m_failed; }
    bool refused() const { return m_refused; }
    QString errorString() const { return m_error; }
    QString notice() const { return m_notice; }

signals:
    // Once, when a write fails; the file is closed.
    void writeFailed(const QString &message);

private:
    // The message when the bytes did not all go out and reach the disk.
    QString writeSynced(const QByteArray &bytes);
    void stop(const QString &message);

    QFile m_file;
    QString m_path;
    quint64 m_rows = 0;
    bool m_failed = false;
    bool m_refused = false;
    QString m_error;
    QString m_notice;
};
