#pragma once

#include "app/frmmain.h"
#include "bench/recordedmessages.h"
#include "serial/devicecommport.h"

#include <memory>
#include <string>

class MainWindow;
class QWidget;
class TapDevice;

// The tool's window over the real serial stack with the timing decorator
// between the comm port and the QSerialPort device: either the program users
// run (the stored form in its shell, menus, status bar, recording, alarms,
// diagnostics and trend collecting, put together as desktop/main.cpp does
// it), or the stored form alone as the floor the shell is measured against.
class ToolWindow
{
public:
    enum class Kind
    {
        Shipped,
        Form
    };
    // "shipped" or "form"; false for anything else.
    static bool kindFrom(const std::string &text, Kind *kind);
    static const char *kindName(Kind kind);

    ToolWindow(const QString &settingsDir, Kind kind);
    ~ToolWindow();

    // The Load event, then shown centred on the screen.
    void loadAndShow();

    Kind kind() const { return m_kind; }
    // The stored form, inside the shell or on its own.
    FrmMain &form() { return *m_form; }
    // What the window system shows: the shell, or the form itself.
    QWidget &topLevel();
    DeviceCommPort &port() { return *m_port; }
    TapDevice &device() { return *m_device; }
    RecordedMessages &messages() { return m_messages; }

private:
    Kind m_kind;
    RecordedMessages m_messages;
    std::unique_ptr<MainWindow> m_shell;
    // The form alone owns its port and device; the shell owns its own.
    std::unique_ptr<DeviceCommPort> m_ownPort;
    std::unique_ptr<FrmMain> m_ownForm;
    TapDevice *m_device = nullptr;
    DeviceCommPort *m_port = nullptr;
    FrmMain *m_form = nullptr;
};
