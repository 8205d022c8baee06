#pragma once

#include "modbus/instrumentframes.h"
#include "readings/reading.h"
#include "scan/scanframes.h"
#include "scan/scanresult.h"
#include "serial/monotonicclock.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class ProbeLine;
class SerialDevice;
class TapDevice;

namespace readings {
class TransactionTracker;
struct Transaction;
} // namespace readings

struct ScanSettings
{
    QString device;
    // Tried first: the rate the port is set to now.
    int startBaudRate = 9600;
    // The line's rate is not ours to set (a serial-to-Ethernet gateway owns
    // it): only startBaudRate is tried, as the rate the line is said to run at.
    bool onlyStartRate = false;
    int firstAddress = modbus::FirstAddress;
    int lastAddress = modbus::LastInstrumentAddress;
    int allowanceMs = modbus::DefaultAllowanceMs;
};

// Finds the instruments on one port, at any of the four rates, without
// blocking. First the address read (FA 25) at each rate, the start rate
// first: an instrument that answers says its address at once. Then, at each
// rate where that found no instrument, a measurement read at every address.
// Each try waits for the tracker's deadline: both wire times at the rate plus
// the allowance.
//
// Nothing counts as found before a sound measurement read at its rate and
// address: an address read's answer is confirmed by a read at the address it
// gives, a read's answer by a second read. An exception, a bad CRC, a short
// answer, one from another address or for another function, and a first
// answer the confirming read does not repeat are faults, listed apart.
//
// Budget with nothing on the line (scan::silentScanUs, 50 ms allowance):
// addresses 1-35 at the four rates take 9.85 s (within 12 s), 1-247 take
// 67.9 s (within 75 s); the frame gap costs nothing then, as every silent try
// has waited past it.
//
// A rate the device refuses is left out (refusedBaudRates()). With
// onlyStartRate the scan is the address read and the sweep at that one rate.
class DeviceScanner : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        Running,
        Done,
        Cancelled,
        PortFailed, // the port did not open; see openError()
        PortLost    // the device went away or took no write; see error()
    };

    // Takes the device, which must be closed; the scan opens it and closes
    // it again when it ends.
    DeviceScanner(SerialDevice *device, ScanSettings settings, MonotonicClock clock = {},
                  QObject *parent = nullptr);
    ~DeviceScanner() override;

    // Opens the port at the start rate and queues the first try. False (and
    // finished() is not emitted) when the port does not open.
    bool start();
    // Ends the scan now and closes the port; finished() follows at once.
    void cancel();

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::Running; }
    QString openError() const;
    QString error() const { return m_error; }
    const std::vector<ScanHit> &hits() const { return m_hits; }
    const std::vector<ScanFault> &faults() const { return m_faults; }
    const ScanSettings &settings() const { return m_settings; }
    // The rates in the order they are tried.
    QList<int> baudRates() const { return m_rates; }
    QList<int> refusedBaudRates() const { return m_refusedRates; }

    // The line the scan talks on; its tracker sees every request.
    ProbeLine &line() { return *m_line; }
    readings::TransactionTracker &tracker();
    TapDevice &tap();

signals:
    // Before each try.
    void progress(const ScanProgress &progress);
    void deviceFound(const ScanHit &hit);
    void faultFound(const ScanFault &fault);
    // Once, when the scan ends for any reason but a failed start.
    void finished();

private:
    enum class Phase
    {
        AddressRead, // the address read at m_rates[m_rateIndex]
        Sweep        // a read at m_address at m_rates[m_rateIndex]
    };
    // A good first answer waiting for its confirming read.
    struct Candidate
    {
        int address = 0;
        FoundBy foundBy = FoundBy::MeasurementRead;
    };

    void sendNext();
    void onAnswered(const readings::Transaction &transaction);
    void onAddressRead(const readings::Transaction &transaction);
    void onRead(const readings::Transaction &transaction);
    void onConfirmation(const readings::Transaction &transaction);
    // Moves to the next try; false when none is left.
    bool advance();
    bool rateFound(int baudRate) const;
    bool switchTo(int baudRate);
    void addFault(ScanFault::Kind kind, int address, FoundBy askedBy,
                  const readings::Transaction &transaction);
    void emitProgress(int address);
    // Tries still to send and their worst-case time, counting the current one.
    std::pair<int, qint64> remaining() const;
    void end(Outcome outcome, const QString &error = QString());

    ScanSettings m_settings;
    ProbeLine *m_line;
    QList<int> m_rates;
    QList<int> m_refusedRates;
    Outcome m_outcome = Outcome::Running;
    bool m_started = false;
    QString m_error;
    Phase m_phase = Phase::AddressRead;
    int m_rateIndex = 0;
    int m_address = 0;
    std::optional<Candidate> m_candidate;
    int m_triesDone = 0;
    std::vector<ScanHit> m_hits;
    std::vector<ScanFault> m_faults;
};
