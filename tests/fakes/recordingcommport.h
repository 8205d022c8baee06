#pragma once

#include "serial/commport.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QStringList>

// A comm port for window tests: a real DeviceCommPort over a
// FakeSerialDevice, so thresholds and events behave as in the tool, with
// every call written down in order. Setters read "Name=value"
// ("CommPort=3", "Settings=9600,N,8,1", "PortOpen=true",
// "Output=01 03 00 00 00 02 C4 0B"); reads read "PortOpen?", "CommPort?",
// "CommEvent?" and "Input".
class RecordingCommPort : public CommPort
{
    Q_OBJECT
public:
    // By default the port names resolve in a folder without ports/ links,
    // so port n opens /dev/ttyS(n-1) on POSIX.
    explicit RecordingCommPort(const PortNames &names = PortNames(defaultSettingsDir()),
                               QObject *parent = nullptr);

    bool setCommPort(int port) override;
    int commPort() const override;
    bool setSettings(const QString &settings) override;
    bool portOpen() const override;
    bool setPortOpen(bool open) override;
    bool setInputMode(int mode) override;
    bool setInputLen(int len) override;
    bool setInBufferCount(int count) override;
    bool setOutBufferCount(int count) override;
    bool setSThreshold(int threshold) override;
    bool setRThreshold(int threshold) override;
    bool setOutput(const QByteArray &bytes) override;
    QByteArray input() override;
    int commEvent() const override;

    QStringList ops() const { return m_ops; }
    void clearOps() { m_ops.clear(); }
    // The ops without the reads.
    QStringList setters() const;

    FakeSerialDevice &device() { return *m_device; }
    DeviceCommPort &inner() { return *m_inner; }

    // A setter matching the full text ("PortOpen=false") or the name alone
    // ("RThreshold") is still written down but returns false without
    // reaching the inner port.
    void failOn(const QString &call) { m_failures << call; }
    void clearFailures() { m_failures.clear(); }

    static QString defaultSettingsDir() { return QStringLiteral("/nonexistent/th5061e"); }

private:
    // Writes the call down; false when it is to fail.
    bool passes(const QString &name, const QString &value);

    mutable QStringList m_ops;
    QStringList m_failures;
    FakeSerialDevice *m_device;
    DeviceCommPort *m_inner;
};
