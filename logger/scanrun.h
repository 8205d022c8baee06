#pragma once

#include "scan/devicescanner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class SerialDevice;
class SignalWatcher;
struct LogOptions;

// th5061e-log --scan: the device scanner without a window. The instruments
// found go to output() as CSV lines (the header first), progress, faults and
// a summary to notice(). Ends with 0 when one was found, 4 when none was
// (also after stop()), 1 when the port was lost.
class ScanRun : public QObject
{
    Q_OBJECT
public:
    // At most one progress line this often between the lines for each phase.
    static constexpr int ProgressEveryMs = 2000;

    // Takes the device, which must be closed.
    ScanRun(SerialDevice *device, ScanSettings settings, QObject *parent = nullptr);

    // Opens the port and starts; false when it does not open (see openError()).
    bool start();
    QString openError() const;
    // Ends the scan early (a signal); what was found stands.
    void stop();

    static QString csvHeader();
    static QString csvLine(const ScanHit &hit);

    DeviceScanner &scanner() { return m_scanner; }

signals:
    // One line of standard output, without its line end.
    void output(const QString &line);
    // One line for standard error, without the program's name.
    void notice(const QString &line);
    // Once, queued.
    void finished(int exitCode);

private:
    void onProgress(const ScanProgress &progress);
    void onFinished();

    DeviceScanner m_scanner;
    QElapsedTimer m_elapsed;
    QElapsedTimer m_sinceProgressLine;
    int m_lastRate = -1;
    bool m_lastWasAddressRead = false;
};

// What --scan asks the scanner for.
ScanSettings scanSettings(const LogOptions &options);

// th5061e-log --scan from main(): runs the scan over a QSerialDevice, or a
// TcpDevice for a tcp:// gateway (at --baud only), in the application's
// event loop, the CSV to standard output, the rest to standard error; the
// watcher's signals end it early. Returns the exit code (3 when the port
// does not open).
int runScanCommand(const LogOptions &options, SignalWatcher &signalWatcher);
