/*
 * Turns a device scanner's signals into text: CSV lines for output(), everything else for
 * notice(), and an exit code at the end. runScanCommand() picks the settings and the device, then
 * connects the run's signals before start(), because start() itself already emits the opening
 * notice and the CSV header. After that the event loop drives the scan: the handlers here receive
 * the scanner's signals, and its end becomes a queued finished() that makes exec() return the
 * code. The timers and the last rate and phase decide which progress reports get a line.
 */
#include "logger/scanrun.h"
#include "modbus/instrumentframes.h"

#include "common/programmessage.h"
#include "common/signalwatcher.h"
#include "logger/exitcodes.h"
#include "logger/logoptions.h"
#include "serial/portproblem.h"
#include "serial/qserialdevice.h"
#include "serial/tcpdevice.h"

#include <QCoreApplication>

#include <QMetaObject>
#include <QStringList>

#include <cstdio>
#include <utility>

namespace {

QString secondsText(qint64 ms)
{
    // One decimal place: 2340 ms becomes "2.3".
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

QString ratesText(const QList<int> &rates)
{
    QStringList texts;
    for (const int rate : rates)
        texts << QString::number(rate);
    return texts.join(QStringLiteral(", "));
}

QString progressText(const ScanProgress &p)
{
    return QStringLiteral("%1/%2 tries, at most %3 s left")
        .arg(p.triesDone)
        .arg(p.triesTotal)
        .arg(secondsText(p.remainingMs));
}

} // namespace

ScanRun::ScanRun(SerialDevice *device, ScanSettings settings, QObject *parent)
    : QObject(parent), m_scanner(device, std::move(settings))
{
    connect(&m_scanner, &DeviceScanner::progress, this, &ScanRun::onProgress);
    connect(&m_scanner, &DeviceScanner::deviceFound, this, [this](const ScanHit &hit) {
        emit output(csvLine(hit));
        emit notice(QStringLiteral("found %1 baud, address %2 (%3)")
                        .arg(hit.baudRate)
                        .arg(hit.address)
                        .arg(foundByWord(hit.foundBy)));
    });
    connect(&m_scanner, &DeviceScanner::faultFound, this, [this](const ScanFault &fault) {
        emit notice(QStringLiteral("fault: ") + faultText(fault));
    });
    connect(&m_scanner, &DeviceScanner::finished, this, &ScanRun::onFinished);
}

bool ScanRun::start()
{
    const ScanSettings &s = m_scanner.settings();
    // Both timers must run before the scanner does, since onProgress() and onFinished() read them.
    m_elapsed.start();
    m_sinceProgressLine.start();
    emit notice(QStringLiteral("scanning %1 for addresses %2-%3 at %4 baud, %5 ms allowance")
                    .arg(s.device)
                    .arg(s.firstAddress)
                    .arg(s.lastAddress)
                    .arg(ratesText(m_scanner.baudRates()))
                    .arg(s.allowanceMs));
    if (s.onlyStartRate)
        emit notice(QStringLiteral("%1 is a gateway, which sets the line's rate itself: only "
                                   "addresses at %2 baud (--baud) are tried")
                        .arg(s.device)
                        .arg(s.startBaudRate));
    // A port that does not open returns before the header, so standard output stays empty; the
    // scanning notice has gone out by then.
    if (!m_scanner.start())
        return false;
    // The first request goes out from the event loop, so the header still
    // comes before any line.
    emit output(csvHeader());
    return true;
}

QString ScanRun::openError() const
{
    return m_scanner.openError();
}

void ScanRun::stop()
{
    // Without a running scan there is nothing to cancel, and a notice about an incomplete scan
    // would be wrong.
    if (!m_scanner.isRunning())
        return;
    emit notice(QStringLiteral("stopped; the scan is not complete"));
    m_scanner.cancel();
}

QString ScanRun::csvHeader()
{
    return QStringLiteral("baud,address,temperature_c,humidity_rh,found_by");
}

QString ScanRun::csvLine(const ScanHit &hit)
{
    // The three texts go in through one arg() call, so a percent sign in one of them cannot be
    // taken for a later place marker.
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(hit.baudRate)
        .arg(hit.address)
        .arg(readings::valueText(hit.reading, readings::Quantity::Temperature),
             readings::valueText(hit.reading, readings::Quantity::Humidity),
             foundByWord(hit.foundBy));
}

void ScanRun::onProgress(const ScanProgress &p)
{
    // Once all tries are done there is no time left to report; the closing summary comes from
    // onFinished().
    if (p.triesDone >= p.triesTotal)
        return;
    // Confirmations get a line however soon they follow the last one. They leave the remembered
    // rate and phase alone, so the interrupted phase is not announced again afterwards.
    if (p.confirming) {
        emit notice(QStringLiteral("%1 baud: confirming address %2 (%3)")
                        .arg(p.baudRate)
                        .arg(p.address)
                        .arg(progressText(p)));
        m_sinceProgressLine.restart();
        return;
    }
    const bool addressRead = p.address == 0;
    // m_lastRate starts at -1, so the first ordinary report opens a phase. At 9600 baud, address 0
    // gives a phase line, address 1 another one because the address read is over, and address 2
    // gives none unless 2000 ms have passed since the last line.
    const bool newPhase = p.baudRate != m_lastRate || addressRead != m_lastWasAddressRead;
    if (newPhase) {
        m_lastRate = p.baudRate;
        m_lastWasAddressRead = addressRead;
        const QString what = addressRead ? QStringLiteral("the address read")
                                         : QStringLiteral("reads at addresses %1-%2")
                                               .arg(m_scanner.settings().firstAddress)
                                               .arg(m_scanner.settings().lastAddress);
        emit notice(QStringLiteral("%1 baud: %2 (%3)").arg(p.baudRate).arg(what, progressText(p)));
    } else if (m_sinceProgressLine.elapsed() >= ProgressEveryMs) {
        emit notice(QStringLiteral("%1 baud, address %2 (%3)")
                        .arg(p.baudRate)
                        .arg(p.address)
                        .arg(progressText(p)));
    } else {
        return;
    }
    // Reached only when a line was printed. Restarting on skipped reports too would keep the
    // elapsed time short while reports come quickly, and the periodic line would never appear.
    m_sinceProgressLine.restart();
}

void ScanRun::onFinished()
{
    for (const int rate : m_scanner.refusedBaudRates())
        emit notice(
            QStringLiteral("the port refused %1 baud; that rate was not scanned").arg(rate));
    const int found = int(m_scanner.hits().size());
    int exitCode = found > 0 ? logexit::Done : logexit::NotFound;
    // A lost port decides the exit code even when instruments were found; their CSV lines have
    // already been emitted.
    if (m_scanner.outcome() == DeviceScanner::Outcome::PortLost) {
        emit notice(m_scanner.error());
        exitCode = logexit::Failure;
    }
    emit notice(QStringLiteral("scan %1: %2 found, %3 faulty answers, %4 s")
                    .arg(m_scanner.outcome() == DeviceScanner::Outcome::Done
                             ? QStringLiteral("done")
                             : QStringLiteral("ended"))
                    .arg(found)
                    .arg(int(m_scanner.faults().size()))
                    .arg(secondsText(m_elapsed.elapsed())));
    // From the event loop: this runs inside the scanner's own signal.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}

ScanSettings scanSettings(const LogOptions &options)
{
    ScanSettings s;
    s.device = options.device;
    s.startBaudRate = options.baudRate;
    // A gateway runs the line at the rate it is configured for.
    s.onlyStartRate = TcpDevice::isTcpName(options.device);
    s.firstAddress = modbus::FirstAddress;
    s.lastAddress = options.allAddresses ? modbus::LastBusAddress : modbus::LastInstrumentAddress;
    s.allowanceMs = options.allowanceMs;
    return s;
}

int runScanCommand(const LogOptions &options, SignalWatcher &signalWatcher)
{
    const auto printError = [](const QString &line) { printProgramMessage("th5061e-log", line); };
    const ScanSettings settings = scanSettings(options);
    // The casts give both branches one type, which the conditional operator needs. The run takes
    // over the new device.
    ScanRun run(settings.onlyStartRate ? static_cast<SerialDevice *>(new TcpDevice)
                                       : static_cast<SerialDevice *>(new QSerialDevice),
                settings);
    QObject::connect(&run, &ScanRun::output, [](const QString &line) {
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        // Flushed after each line, so a reader on a pipe sees an instrument when it is found and
        // not when the buffer fills.
        std::fflush(stdout);
    });
    QObject::connect(&run, &ScanRun::notice, printError);
    // With the run as receiver, the connection ends when this local object is destroyed, even if
    // the watcher lives on.
    QObject::connect(&signalWatcher, &SignalWatcher::received, &run, &ScanRun::stop);
    // exit() has no effect before exec() has started; finished() is queued, so it arrives inside
    // that loop.
    QObject::connect(&run, &ScanRun::finished, QCoreApplication::instance(),
                     [](int exitCode) { QCoreApplication::exit(exitCode); });
    if (!run.start()) {
        if (settings.onlyStartRate) {
            printError(QStringLiteral("cannot open %1: %2").arg(options.device, run.openError()));
        } else {
            PortProblem problem = diagnosePort(options.device, run.openError());
            problem.missingLink = options.missingLink;
            printError(problem.message());
        }
        return logexit::PortFailed;
    }
    // Told only once the port is open; when a serial port fails to open, the missing link is part
    // of the problem's message instead.
    if (!options.missingLink.isEmpty())
        printError(fallbackNotice(options));
    return QCoreApplication::exec();
}
