/*
 * Creates the serial port, the message seam and the window, runs the startup sequence, then
 * centres and shows the window.
 */
#include "app/dialogmessages.h"
#include "app/frmmain.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();

    // Port and messages are declared before the window, which holds references to them, so they
    // are destroyed after it.
    DeviceCommPort port(new QSerialDevice, PortNames(dir));
    DialogMessages messages;
    FrmMain window(port, messages, dir);
    messages.setParent(&window);
    window.load();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    return app.exec();
}
