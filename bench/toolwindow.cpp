/*
 * Builds the window under test in one of two forms and hides the difference from its users. The
 * constructor sets the same three pointers to device, port and form either way, borrowed from the
 * shell or taken from its own objects, and later code tells the two apart by whether m_shell is
 * set.
 */
#include "bench/toolwindow.h"

#include "common/settingslocation.h"
#include "desktop/mainwindow.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "serial/tapdevice.h"

#include <QLayout>
#include <QScreen>
#include <QStyle>

// On an unknown text, *kind is left as it was.
bool ToolWindow::kindFrom(const std::string &text, Kind *kind)
{
    if (text == "shipped")
        *kind = Kind::Shipped;
    else if (text == "form")
        *kind = Kind::Form;
    else
        return false;
    return true;
}

const char *ToolWindow::kindName(Kind kind)
{
    return kind == Kind::Shipped ? "shipped" : "form";
}

ToolWindow::ToolWindow(const QString &settingsDir, Kind kind) : m_kind(kind)
{
    if (kind == Kind::Shipped) {
        // As th5061e --settings DIR builds it.
        m_shell = std::make_unique<MainWindow>(
            m_messages, SettingsLocation{settingsDir, SettingsLocation::Source::Given});
        m_device = &m_shell->tap();
        m_port = &m_shell->commPort();
        m_form = &m_shell->frmMain();
        return;
    }
    // Built from the bottom up: the port needs the device, and the form needs the port.
    m_device = new TapDevice(new QSerialDevice);
    m_ownPort = std::make_unique<DeviceCommPort>(m_device, PortNames(settingsDir));
    m_ownForm = std::make_unique<FrmMain>(*m_ownPort, m_messages, settingsDir);
    m_port = m_ownPort.get();
    m_form = m_ownForm.get();
}

ToolWindow::~ToolWindow()
{
    // The form refers to its port: it goes first.
    m_ownForm.reset();
    m_ownPort.reset();
    m_shell.reset();
}

QWidget &ToolWindow::topLevel()
{
    return m_shell ? static_cast<QWidget &>(*m_shell) : static_cast<QWidget &>(*m_form);
}

void ToolWindow::loadAndShow()
{
    QWidget &window = topLevel();
    if (m_shell) {
        m_shell->load();
        // Applies the pending layout now, so that the size used for centring below is the laid-out
        // one.
        m_shell->layout()->activate();
    } else {
        m_form->load();
    }
    // Placed before show(), within the screen area that the desktop leaves free.
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
}
