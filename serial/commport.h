#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The serial component as the window uses it: the property set of the
// classic communications control, one call per property access. Every
// setter returns false when the component refuses the call; the caller
// decides whether to skip or stop.
class CommPort : public QObject
{
    Q_OBJECT
public:
    // Event codes read through CommEvent().
    static constexpr int EvReceive = 2;
    // The device went away while open (adapter pulled, far side closed).
    static constexpr int EvDeviceLost = 1100;
    // Any other line error reported by the device.
    static constexpr int EvLineError = 1101;

    static constexpr int InputModeText = 0;
    static constexpr int InputModeBinary = 1;

    using QObject::QObject;
    ~CommPort() override = default;

    virtual bool setCommPort(int port) = 0;
    virtual int commPort() const = 0;
    virtual bool setSettings(const QString &settings) = 0;
    virtual bool portOpen() const = 0;
    virtual bool setPortOpen(bool open) = 0;
    virtual bool setInputMode(int mode) = 0;
    virtual bool setInputLen(int len) = 0;
    virtual bool setInBufferCount(int count) = 0;
    virtual bool setOutBufferCount(int count) = 0;
    virtual bool setSThreshold(int threshold) = 0;
    virtual bool setRThreshold(int threshold) = 0;
    virtual bool setOutput(const QByteArray &bytes) = 0;
    // Buffered bytes, oldest first, removed from the buffer.
    virtual QByteArray input() = 0;
    virtual int commEvent() const = 0;

signals:
    // Raised on the owner's event thread; read commEvent() for the reason.
    void OnComm();
};
