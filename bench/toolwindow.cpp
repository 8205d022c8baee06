#include "bench/toolwindow.h"

#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "serial/tapdevice.h"

#include <QScreen>
#include <QStyle>

ToolWindow::ToolWindow(const QString &settingsDir)
    : m_device(new TapDevice(new QSerialDevice)), m_port(m_device, PortNames(settingsDir)),
      m_window(m_port, m_messages, settingsDir)
{
}

void ToolWindow::loadAndShow()
{
    m_window.load();
    m_window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, m_window.size(),
                                             m_window.screen()->availableGeometry()));
    m_window.show();
}
