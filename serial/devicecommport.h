#pragma once

#include "serial/commport.h"
#include "serial/portnames.h"

#include <QByteArray>

class SerialDevice;

// The communications-control semantics over a raw serial device: port
// number and line settings kept while closed, a receive buffer with a
// threshold event, and one event when the device goes away.
class DeviceCommPort : public CommPort
{
    Q_OBJECT
public:
    // Takes ownership of the device.
    DeviceCommPort(SerialDevice *device, PortNames names, QObject *parent = nullptr);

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

    static constexpr int MaxPort = 255;

private:
    bool open();
    void close();
    void onReadyRead();
    void onLost();
    void onLineError();
    void raise(int event);

    SerialDevice *m_device;
    PortNames m_names;
    int m_port = 0;
    int m_baudRate = 9600;
    bool m_open = false;
    int m_inputMode = InputModeText;
    int m_inputLen = 0;
    int m_sThreshold = 0;
    int m_rThreshold = 0;
    int m_event = 0;
    QByteArray m_buffer;
};
