#pragma once

#include "scan/scanresult.h"
#include "serial/monotonicclock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class ProbeLine;
class SerialDevice;

namespace readings {
class TransactionTracker;
struct Transaction;
} // namespace readings

struct AddressChangeSettings
{
    QString device;
    int baudRate = 9600;
    // Tried first with a measurement read; without it, or when it does not
    // answer, the address read asks the instrument.
    std::optional<int> currentAddress;
    int newAddress = 1;
    int allowanceMs = 100;
    // After the write's echo, before the first read at the new address: the
    // instrument may still be storing it.
    int settleMs = 100;
    // Measurement reads at the new address before the change counts as failed.
    int confirmTries = 3;
};

// How the instrument answered the address write.
enum class AddressEcho
{
    None,    // nothing came by the deadline
    FromOld, // the echo, sent from the old address
    FromNew, // the echo, sent from the new one
    Refused, // an exception: the instrument keeps its address
    Garbled  // something else: bad CRC, short, another frame
};

struct AddressChangeResult
{
    enum class Outcome
    {
        Changed,      // a sound read at the new address after the write
        NoInstrument, // nothing answered at the given address nor the address read
        SameAddress,  // the instrument is at the new address already; nothing written
        Refused,      // the instrument answered the write with an exception
        NotConfirmed, // no sound read at the new address after the write
        PortFailed,   // the port did not open
        PortLost,     // the device went away or took no write
        Cancelled
    };

    Outcome outcome = Outcome::Cancelled;
    // The address the instrument answered at before the write; 0 when not found.
    int presentAddress = 0;
    FoundBy foundBy = FoundBy::MeasurementRead;
    int newAddress = 0;
    // Whether the write went out, and what came back.
    bool written = false;
    AddressEcho echo = AddressEcho::None;
    quint8 exceptionCode = 0;
    bool answersAtNew = false;
    // Asked only when the new address gave no sound read.
    std::optional<bool> answersAtOld;
    // From the read that confirmed the change.
    QString temperature;
    QString humidity;
    QString error;
};

// The guided address change, free of widgets: finds the instrument's present
// address (a measurement read at the given one, else the address read
// confirmed by a read at the address it reports), writes the new address
// with the stored program's frame (OLD 06 0B 00 00 NEW + CRC), takes the echo
// from the old or the new address, and counts the change as made only once a
// measurement read at the new address is answered soundly. When that does
// not come, a read at the old address tells whether the instrument kept it.
// Only one instrument may be on the line: the address read cannot tell two
// apart.
//
// Like the scanner, every request goes through the line's tap and tracker.
class AddressChanger : public QObject
{
    Q_OBJECT
public:
    enum class Step
    {
        FindingAddress,
        Writing,
        Settling,
        Confirming,
        CheckingOld
    };

    // Takes the device, which must be closed.
    AddressChanger(SerialDevice *device, AddressChangeSettings settings, MonotonicClock clock = {},
                   QObject *parent = nullptr);
    ~AddressChanger() override;

    // Opens the port and sends the first request; false (and finished() is
    // not emitted) when the port does not open or the new address is not
    // 1 to 247.
    bool start();
    void cancel();

    bool isRunning() const { return m_running; }
    QString openError() const;
    const AddressChangeResult &result() const { return m_result; }
    const AddressChangeSettings &settings() const { return m_settings; }
    ProbeLine &line() { return *m_line; }
    readings::TransactionTracker &tracker();
    // Ends the wait after the echo now (for tests that drive their own clock).
    void settleNow();

signals:
    void stepChanged(Step step);
    void presentAddressFound(int address, FoundBy foundBy);
    // The write's transaction has closed; emitted before the wait that follows.
    void echoReceived(AddressEcho echo);
    // Once, when the procedure ends for any reason but a failed start.
    void finished(const AddressChangeResult &result);

private:
    enum class Ask
    {
        GivenAddress,
        AddressRead,
        ConfirmFound,
        Write,
        AtNew,
        AtOld
    };

    void ask(Ask what, int address = 0);
    void onAnswered(const readings::Transaction &transaction);
    void afterWrite(const readings::Transaction &transaction);
    void onSettled();
    void found(int address, FoundBy foundBy);
    void finish(AddressChangeResult::Outcome outcome, const QString &error = QString());

    AddressChangeSettings m_settings;
    ProbeLine *m_line;
    QTimer m_settle;
    AddressChangeResult m_result;
    bool m_started = false;
    bool m_running = false;
    Ask m_asked = Ask::GivenAddress;
    int m_askedAddress = 0;
    // The address the address read reported, waiting for its confirming read.
    int m_reported = 0;
    int m_triesAtNew = 0;
};
