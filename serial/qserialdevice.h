#pragma once

#include "serial/serialdevice.h"

#include <QSerialPort>

#include <functional>

// A serial device over QSerialPort: 8N1, no flow control, exclusive access.
// Never blocks: a write goes to the line at once as far as the device takes
// it (straight to the descriptor when nothing is queued), and the rest from
// the event loop.
class QSerialDevice : public SerialDevice
{
    Q_OBJECT
public:
    explicit QSerialDevice(QObject *parent = nullptr);
    ~QSerialDevice() override;

    bool open(const QString &name, int baudRate) override;
    void close() override;
    bool isOpen() const override;
    bool setBaudRate(int baudRate) override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    void clearInput() override;
    void clearOutput() override;
    QString openError() const override { return m_openError; }

    // For a loop of the owner's own (poll() on descriptor()), on the thread
    // the device lives on, which runs no Qt event loop: the bytes are read in
    // readDescriptor(), and a loss is closed through post, not Qt's queue.
    void setOwnLoop(std::function<void(std::function<void()>)> post);
    // The open port's descriptor, -1 when closed or lost.
    int descriptor() const;
    // How many times the port was opened: a port opened again may get the
    // same descriptor, which a loop waiting on it must take as a new one.
    quint64 opens() const { return m_session; }
    // Reads what the descriptor holds (readyRead when bytes came, unless the
    // caller takes them with readAll() itself right after); a failed read,
    // or a hang-up with nothing to read, loses the port.
    void readDescriptor(bool hangUp, bool signalReady = true);

private:
    void loseLine(const QString &reason);

    void onError(QSerialPort::SerialPortError error);
    void dropLine(quint64 session, const QString &reason);

    QSerialPort *m_port;
    // Whether the port is open, and its descriptor (-1 closed; Unix), kept so
    // that a request and its reply ask nothing of QSerialPort unless it holds
    // bytes of a write.
    bool m_open = false;
    int m_fd = -1;
    // Bytes were handed to QSerialPort's own queue and may still be there.
    bool m_queued = false;
    // Counts opens, so that a loss scheduled for an earlier session is ignored.
    quint64 m_session = 0;
    bool m_losing = false;
    // Errors raised inside one of our own calls are reported by its result.
    int m_callDepth = 0;
    QString m_openError;
    std::function<void(std::function<void()>)> m_post;
    // Read from the descriptor in the own loop's mode, not yet taken.
    QByteArray m_pending;
};
