// th5061e-demo: the tool's window driven by its own buttons, for machines
// without a display and for the README's screenshot.
#include "app/frmmain.h"
#include "demo/demoscript.h"
#include "demo/printedmessages.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

// Builds the port, the window and the script, runs the event loop until the script has finished,
// and returns the script's result as the exit code. With the default polling time the script's
// timers add up to 300 + 500 + 3000 + 300 = 4100 ms.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the th5061e window against the port in DIR/comm.set, presses its "
                       "buttons, saves a screenshot and prints what the window shows."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"),
                                       QStringLiteral("Folder of comm.set and ports/."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption shotOption(QStringLiteral("shot"),
                                        QStringLiteral("Save a screenshot to FILE."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption pollOption(QStringLiteral("poll-ms"),
                                        QStringLiteral("How long to poll (default 3000)."),
                                        QStringLiteral("MS"), QStringLiteral("3000"));
    parser.addOptions({dirOption, shotOption, pollOption});
    // Ends the process itself for --help or an unknown option, so no window or port is made then.
    parser.process(app);

    const QString dir = parser.value(dirOption).isEmpty() ? QCoreApplication::applicationDirPath()
                                                          : parser.value(dirOption);
    DeviceCommPort port(new QSerialDevice, PortNames(dir));
    PrintedMessages messages;
    // The script keeps references to the window and the messages, so both are declared before it
    // and outlive it.
    FrmMain window(port, messages, dir);
    window.load();
    window.show();

    // toInt() gives 0 for text that is not a number, which the bounds turn into 200 ms; the
    // longest polling time is ten minutes.
    DemoScript script(window, messages, parser.value(shotOption),
                      qBound(200, parser.value(pollOption).toInt(), 600000));
    QObject::connect(&script, &DemoScript::finished, &app, &QApplication::quit);
    // Give the window a moment to be painted before the first click.
    QTimer::singleShot(300, &script, &DemoScript::start);
    app.exec();
    return script.result();
}
