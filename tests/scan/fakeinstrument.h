#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <initializer_list>

// Bytes from numbers: bytesOf({0x07, 0x03}).
inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

class FakeSerialDevice;
class ProbeLine;
class TapDevice;

// One instrument behind a FakeSerialDevice. It hears what the tap writes and
// answers from the event loop, as a line would, and only while the device is
// at its rate. Replies are framed with the tests' own CRC.
class FakeInstrument : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        Absent,          // nothing on the line
        Good,            // answers the address read and reads
        NoAddressRead,   // answers reads only
        Exceptions,      // answers everything with exception 02
        BadCrc,          // answers with the last byte spoiled
        AddressReadOnly, // answers the address read, never a read
        AnswersOnce      // answers its first read only, no address read
    };
    enum class Echo
    {
        FromOld,
        FromNew,
        None,   // takes the address, sends nothing
        Refuse, // exception 03, keeps its address
        Ignore  // sends nothing and keeps its address
    };

    struct Heard
    {
        int baudRate = 0;
        QByteArray request;
    };

    FakeInstrument(int baudRate, int address, Mode mode, QObject *parent = nullptr);

    // Listens to the tap over the device (both the scan's, alive while it runs).
    void attach(TapDevice *tap, FakeSerialDevice *device);

    Echo echo = Echo::FromOld;
    // Stops answering anything once it has handled an address write.
    bool silentAfterWrite = false;
    quint16 temperature = 2345;
    quint16 humidity = 5678;

    int address() const { return m_address; }
    const QList<Heard> &heard() const { return m_heard; }
    // Requests written with function 06.
    QList<QByteArray> writes() const;

private:
    QByteArray answer(const QByteArray &request);

    int m_baudRate;
    int m_address;
    Mode m_mode;
    int m_readsAnswered = 0;
    QPointer<FakeSerialDevice> m_device;
    QList<Heard> m_heard;
};

// A monotonic clock the test moves: 1 s at the start.
struct TestClock
{
    qint64 nowUs = 1000000;
    std::function<qint64()> function()
    {
        return [this] { return nowUs; };
    }
};

// Runs the line on the test's clock until done() or maxSteps: delivers what
// is queued, moves the clock to a queued request's time and writes it, and
// closes an unanswered request at its deadline.
bool driveLine(ProbeLine &line, TestClock &clock, const std::function<bool()> &done,
               int maxSteps = 200000);
