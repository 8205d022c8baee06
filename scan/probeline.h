#pragma once

#include "readings/transactiontracker.h"
#include "serial/monotonicclock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class SerialDevice;
class TapDevice;

// One request at a time on a line: the device under a tap with a
// transaction tracker on it, so that every frame sent is a transaction others
// can watch (connect to tracker().transactionClosed). A request goes out
// once the line has been quiet for a frame gap after the last byte either
// way and after a rate change; its answer is the transaction the tracker
// closes for it, at the tracker's deadline at the latest.
//
// Nothing blocks: send() queues, the event loop writes. Tests that drive a
// clock of their own call poll() to write a queued request once its time has
// come, and tracker().expire() to close a silent one.
class ProbeLine : public QObject
{
    Q_OBJECT
public:
    // Takes the device, which must be closed.
    explicit ProbeLine(SerialDevice *device, MonotonicClock clock = {}, QObject *parent = nullptr);
    ~ProbeLine() override;

    bool open(const QString &name, int baudRate);
    QString openError() const;
    // Drops what is queued; an unanswered request is not reported by answered().
    void close();
    bool isOpen() const;
    // Drops what is queued and what came in; false when the device refuses the rate.
    bool setBaudRate(int baudRate);
    int baudRate() const;
    void setAllowanceMs(int ms);

    // Queues the request; false while another is queued or unanswered.
    bool send(const QByteArray &request);
    bool isBusy() const { return m_queued || m_waiting; }
    // When the queued request may go out, monotonic µs; 0 when none is queued.
    qint64 queuedForUs() const { return m_queued ? m_earliestUs : 0; }
    // Writes the queued request if its time has come, else re-arms the timer.
    void poll();

    qint64 now() const;
    TapDevice &tap() { return *m_tap; }
    readings::TransactionTracker &tracker() { return m_tracker; }

signals:
    // The transaction of the request sent last, closed.
    void answered(const readings::Transaction &transaction);
    // The device took no write; nothing is open.
    void writeFailed();
    // The device went away; it has been closed, and an open request closed
    // as port_closed first.
    void lost(const QString &reason);

private:
    void onClosed(const readings::Transaction &transaction);

    TapDevice *m_tap;
    readings::TransactionTracker m_tracker;
    QTimer m_sendTimer;
    QByteArray m_request;
    bool m_queued = false;
    bool m_waiting = false;
    quint64 m_sequence = 0;
    // Before this the line is not yet quiet.
    qint64 m_earliestUs = 0;
    qint64 m_quietFromUs = 0;
};
