/*
 * Plays one instrument on a tapped serial line and steps a ProbeLine through its work on the
 * test's clock. A write seen by the tap is recorded, handed to answer(), and any reply is posted
 * to the event loop, which feeds it to the device. driveLine() delivers those posts before it
 * looks at deadlines. answer() also changes state: an address write can move the instrument or
 * silence it, so replies depend on the requests before.
 */
#include "fakeinstrument.h"

#include "scan/probeline.h"
#include "serial/tapdevice.h"
#include "testcrc.h"
#include "tests/fakes/fakeserialdevice.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace {

QByteArray spoiled(QByteArray frame)
{
    // Only the checksum at the end is damaged; the address, function and data still look right.
    frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0xFF);
    return frame;
}

QByteArray exceptionFrom(quint8 address, quint8 function, quint8 code)
{
    // An exception reply repeats the function with its top bit set, so 0x03 comes back as 0x83.
    return testcrc::framed(bytesOf({address, function | 0x80, code}));
}

} // namespace

FakeInstrument::FakeInstrument(int baudRate, int address, Mode mode, QObject *parent)
    : QObject(parent), m_baudRate(baudRate), m_address(address), m_mode(mode)
{
}

void FakeInstrument::attach(TapDevice *tap, FakeSerialDevice *device)
{
    m_device = device;
    connect(tap, &TapDevice::written, this, [this](const QByteArray &bytes, qint64) {
        if (!m_device)
            return;
        // Recorded before the rate is compared, so heard() also shows requests sent at a rate the
        // instrument can't read.
        m_heard.append({m_device->baudRate(), bytes});
        if (m_device->baudRate() != m_baudRate)
            return;
        const QByteArray reply = answer(bytes);
        if (reply.isEmpty())
            return;
        // The reply runs later, when the device may be gone; the guarded pointer is then null and
        // the reply is dropped.
        const QPointer<FakeSerialDevice> device = m_device;
        QMetaObject::invokeMethod(
            this,
            [device, reply] {
                if (device)
                    device->feed(reply);
            },
            Qt::QueuedConnection);
    });
}

QList<QByteArray> FakeInstrument::writes() const
{
    QList<QByteArray> found;
    for (const Heard &h : m_heard)
        if (h.request.size() > 1 && static_cast<quint8>(h.request.at(1)) == 0x06)
            found << h.request;
    return found;
}

QByteArray FakeInstrument::answer(const QByteArray &request)
{
    if (m_mode == Mode::Absent || request.size() != 8 ||
        testcrc::framed(request.left(6)) != request)
        return {};
    const auto byte = [&request](int i) { return static_cast<quint8>(request.at(i)); };
    const quint8 to = byte(0);
    const quint8 function = byte(1);

    // Checked before the instrument's own address, because 0xFA reaches it whatever its address
    // is.
    if (to == 0xFA && function == 0x25) {
        switch (m_mode) {
        case Mode::Good:
        case Mode::AddressReadOnly:
            return testcrc::framed(bytesOf({0xFA, 0x25, 0x02, 0x00, m_address}));
        case Mode::BadCrc:
            return spoiled(testcrc::framed(bytesOf({0xFA, 0x25, 0x02, 0x00, m_address})));
        case Mode::Exceptions:
            return exceptionFrom(0xFA, 0x25, 0x02);
        default:
            return {};
        }
    }
    if (to != m_address)
        return {};
    if (m_mode == Mode::Exceptions)
        return exceptionFrom(to, function, 0x02);

    if (function == 0x03) {
        // Each value goes high byte first: 2345 is sent as 09 29.
        const QByteArray body = bytesOf(
            {to, 0x03, 0x04, temperature >> 8, temperature & 0xFF, humidity >> 8, humidity & 0xFF});
        switch (m_mode) {
        case Mode::Good:
        case Mode::NoAddressRead:
            return testcrc::framed(body);
        case Mode::BadCrc:
            return spoiled(testcrc::framed(body));
        case Mode::AnswersOnce:
            // The count is raised after the comparison, so only the first read finds 0.
            return m_readsAnswered++ == 0 ? testcrc::framed(body) : QByteArray();
        default:
            return {};
        }
    }
    if (function == 0x06 && byte(2) == 0x0B && byte(3) == 0x00) {
        const int next = byte(5);
        QByteArray reply;
        switch (echo) {
        case Echo::FromOld:
            reply = request;
            m_address = next;
            break;
        case Echo::FromNew:
            // The checksum covers the address byte, so the frame is built anew from the five bytes
            // after it.
            reply = testcrc::framed(QByteArray(1, char(next)) + request.mid(1, 5));
            m_address = next;
            break;
        case Echo::None:
            m_address = next;
            break;
        case Echo::Refuse:
            reply = exceptionFrom(to, 0x06, 0x03);
            break;
        case Echo::Ignore:
            break;
        }
        // Set once the reply is made, so the echo still goes out and silence begins with the next
        // request.
        if (silentAfterWrite)
            m_mode = Mode::Absent;
        return reply;
    }
    return exceptionFrom(to, function, 0x01);
}

bool driveLine(ProbeLine &line, TestClock &clock, const std::function<bool()> &done, int maxSteps)
{
    for (int step = 0; step < maxSteps; ++step) {
        // Timers that are due, then every answer posted meanwhile, so that no
        // answer on its way is taken for silence.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        if (done())
            return true;
        if (const std::optional<qint64> deadline = line.tracker().deadlineUs()) {
            // The clock never moves back, even when the deadline has already passed.
            clock.nowUs = std::max(clock.nowUs, *deadline);
            line.tracker().expire(clock.nowUs);
        } else if (const qint64 due = line.queuedForUs()) {
            clock.nowUs = std::max(clock.nowUs, due);
            line.poll();
        } else {
            // Nothing is waiting for an answer or queued, so 1 ms passes for other waits to run
            // out.
            clock.nowUs += 1000;
        }
    }
    return done();
}
