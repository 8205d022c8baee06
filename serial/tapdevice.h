#pragma once

#include "serial/monotonicclock.h"
#include "serial/serialdevice.h"

#include <atomic>

// A serial device that passes everything through to another one and reports
// every chunk written and read, with its monotonic time, plus the line's
// openings, rate changes and closings. The transaction tracker and the
// benchmark listen to it; the device above notices nothing.
class TapDevice : public SerialDevice
{
    Q_OBJECT
public:
    // Takes ownership of the inner device. The clock defaults to monotonicUs().
    explicit TapDevice(SerialDevice *inner, MonotonicClock clock = {}, QObject *parent = nullptr);

    bool open(const QString &name, int baudRate) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baudRate) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    void clearInput() override;
    void clearOutput() override;
    QString openError() const override;

    qint64 now() const { return m_clock(); }
    const MonotonicClock &clock() const { return m_clock; }
    // The device name and rate of the last good open.
    QString deviceName() const { return m_name; }
    int baudRate() const { return m_baudRate; }

    // Monotonic microseconds, 0 before the first time.
    qint64 lastWriteUs() const { return m_lastWriteUs; }
    qint64 lastReadUs() const { return m_lastReadUs; }
    qint64 writes() const { return m_writes; }

    // What the tap reports, as plain calls made before its signals, for one
    // listener on the tap's own thread whose every request and reply is on a
    // line thread's hot path, where each signal's dispatch shows.
    class Listener
    {
    public:
        virtual void tapWritten(const QByteArray &bytes, qint64 atUs) = 0;
        virtual void tapReceived(const QByteArray &bytes, qint64 atUs) = 0;

    protected:
        ~Listener() = default;
    };
    // nullptr: none.
    void setListener(Listener *listener) { m_listener = listener; }
    Listener *listener() const { return m_listener; }

signals:
    void opened(const QString &name, int baudRate, qint64 atUs);
    void baudRateChanged(int baudRate);
    // A write the device took, stamped from before the call.
    void written(const QByteArray &bytes, qint64 atUs);
    void received(const QByteArray &bytes, qint64 atUs);
    // Closed by the owner or lost (lost() follows in that case).
    void closed(qint64 atUs);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    // Receivers of written and received: with none (the logger's line, fed
    // through its Listener), a chunk costs no signal's dispatch.
    std::atomic<int> m_writtenReceivers{0};
    std::atomic<int> m_receivedReceivers{0};

    SerialDevice *m_inner;
    MonotonicClock m_clock;
    Listener *m_listener = nullptr;
    QString m_name;
    int m_baudRate = 0;
    qint64 m_lastWriteUs = 0;
    qint64 m_lastReadUs = 0;
    qint64 m_writes = 0;
};
