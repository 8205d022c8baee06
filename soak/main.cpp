// th5061e-soak: polling through the window against the simulator for a long
// time with reply faults switched in and out; reports what was lost.
#include "app/frmmain.h"
#include "app/messageseam.h"
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "serial/tapdevice.h"
#include "soak/soakrun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A box would stop a headless run; none is expected, so any is a failure.
class CountedMessages : public MessageSeam
{
public:
    int count = 0;

protected:
    void present(const QString &text, MessageIcon, const QString &) override
    {
        ++count;
        std::printf("soak: message box: %s\n", text.toUtf8().constData());
    }
};

} // namespace

// Starts the simulator, prepares a folder with the port settings, lets a SoakRun drive the window
// and turns the outcome into an exit code: 0 for a clean run, 1 for a failed check or a message
// box, 2 when the set-up failed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption simOption(QStringLiteral("sim"), QStringLiteral("th5061e-sim path."),
                                       QStringLiteral("PATH"));
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
                                           QStringLiteral("Duration (default 10)."),
                                           QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption phaseOption(QStringLiteral("phase-ms"),
                                         QStringLiteral("Fault switching period (default 60000)."),
                                         QStringLiteral("MS"), QStringLiteral("60000"));
    parser.addOptions({simOption, minutesOption, phaseOption});
    parser.process(app);

    // Declared first, so it is destroyed after the process and the window that use the files in
    // it.
    QTemporaryDir dir;
    QProcess sim;
    // Only the error channel is passed on; standard output stays readable here, because the run
    // takes the counters from it.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(parser.value(simOption),
              {QStringLiteral("--link"), dir.filePath(QStringLiteral("ports/COM1")),
               QStringLiteral("--baud"), QStringLiteral("19200")});
    // The first output is the sign that the pseudo-terminal is open, so the window must not look
    // for the port before it.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "soak: the simulator did not start\n");
        return 2;
    }
    sim.readAllStandardOutput();
    QFile commSet(dir.filePath(QStringLiteral("comm.set")));
    // Seven characters and the line end make 9 bytes, so a short write also counts as a failure.
    // The rate has to match the --baud given above.
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1,19200\r\n") != 9)
        return 2;
    // Closing flushes the buffered text to disk before the window loads its settings.
    commSet.close();

    auto *device = new TapDevice(new QSerialDevice);
    DeviceCommPort port(device, PortNames(dir.path()));
    CountedMessages messages;
    FrmMain window(port, messages, dir.path());
    window.load();

    // Text that is no number converts to 0, so it ends up as the minimum of 1 minute or 1000 ms,
    // as do zero and negative values.
    SoakRun run(window, *device, sim, qMax(1, parser.value(minutesOption).toInt()),
                qMax(1000, parser.value(phaseOption).toInt()));
    QObject::connect(&run, &SoakRun::finished, &app, &QApplication::quit);
    run.start();
    app.exec();

    // The simulator gets the chance to end by itself; a QProcess destroyed while still running
    // kills its child.
    sim.write("quit\n");
    sim.waitForFinished(5000);
    return run.result() == 0 && messages.count == 0 ? 0 : 1;
}
