#pragma once

#include "app/frmmain.h"
#include "bench/recordedmessages.h"
#include "serial/devicecommport.h"

class TapDevice;

// The tool's window over the real serial stack, put together as the tool's
// own start-up does, with the timing decorator between the comm port and
// the QSerialPort device.
class ToolWindow
{
public:
    explicit ToolWindow(const QString &settingsDir);

    // The Load event, then shown centred on the screen.
    void loadAndShow();

    FrmMain &window() { return m_window; }
    DeviceCommPort &port() { return m_port; }
    TapDevice &device() { return *m_device; }
    RecordedMessages &messages() { return m_messages; }

private:
    TapDevice *m_device;
    DeviceCommPort m_port;
    RecordedMessages m_messages;
    FrmMain m_window;
};
