/*
 * Runs DeviceCommPort on top of QSerialDevice against a pseudo-terminal, so opens, line settings,
 * data and hangups are real without any hardware. The port reaches the slave side through a COM<n>
 * link in a temporary folder, resolved by PortNames, while the test plays the far end on the
 * master side. Signal spies on the port and on the device show what each layer reports. The later
 * tests cover opens that must fail and a far side that goes away.
 */
#include "serial/devicecommport.h"
#include "serial/portnames.h"
#include "serial/qserialdevice.h"
#include "tests/support/pseudoterminal.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <memory>

using testsupport::processCpuMs;
using testsupport::PseudoTerminal;
using testsupport::SettingsDir;

class TestPtySerial : public QObject
{
    Q_OBJECT

private slots:
    void opensThroughLinkAsEightNOne();
    void receivesAndSends();
    void secondOpenFails_data();
    void secondOpenFails();
    void unusableTargetFailsToOpen_data();
    void unusableTargetFailsToOpen();
    void farSideClosedLosesPortOnce();
};

void TestPtySerial::opensThroughLinkAsEightNOne()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SettingsDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.link(3, pty.slaveName()));

    DeviceCommPort port(new QSerialDevice, PortNames(dir.path()));
    QVERIFY(port.setCommPort(3));
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.portOpen());

    // The line settings land on this very pseudo-terminal.
    termios line{};
    // Terminal settings belong to the terminal, not to a descriptor, so the test's own slave
    // descriptor shows what the port has set through another one.
    QCOMPARE(::tcgetattr(pty.slave(), &line), 0);
    // CSIZE masks a field of several bits, so the value has to equal CS8; testing for a single bit
    // could accept a shorter character.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // With software flow control the bytes 0x11 and 0x13 would be taken as control characters and
    // lost from binary replies.
    QCOMPARE(line.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(cfgetispeed(&line), speed_t(B9600));

    // A new rate while open goes to the device at once.
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,1")));
    QCOMPARE(::tcgetattr(pty.slave(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B19200));

    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.portOpen());
}

void TestPtySerial::receivesAndSends()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SettingsDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.link(3, pty.slaveName()));

    // The pointer is kept so the test can watch the device's own signals beside the port's events.
    auto *device = new QSerialDevice;
    DeviceCommPort port(device, PortNames(dir.path()));
    QVERIFY(port.setCommPort(3));
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(port.setInputMode(CommPort::InputModeBinary));
    // Zero makes one input() call return all that is buffered, which the comparison with the whole
    // reply relies on.
    QVERIFY(port.setInputLen(0));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.setInBufferCount(0));
    // Nine is the length of the reply: the first 4 bytes must raise no event, and the remaining 5
    // complete it and raise one.
    QVERIFY(port.setRThreshold(9));

    QSignalSpy events(&port, &CommPort::OnComm);
    QSignalSpy arrivals(device, &SerialDevice::readyRead);
    const QByteArray reply = QByteArray::fromHex("010304092917702673");

    // The first part arrives and stays below the threshold.
    QVERIFY(pty.send(reply.left(4)));
    // Waits for the device's signal first. Without it the count of zero would also hold simply
    // because nothing had arrived yet.
    QVERIFY(arrivals.wait(5000));
    QCOMPARE(events.count(), 0);

    QVERIFY(pty.send(reply.mid(4)));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, 5000);
    QCOMPARE(port.commEvent(), CommPort::EvReceive);
    QCOMPARE(port.input(), reply);

    // The request is on the line when the write returns, not only after
    // the event loop has repainted the window.
    const QByteArray request = QByteArray::fromHex("010300000002C40B");
    QVERIFY(port.setOutput(request));
    // Read with no turn of the event loop since setOutput, so bytes still queued for later writing
    // would be missed and fail this.
    QCOMPARE(pty.readNow(), request);
    // Still the one event from the reply: sending adds none.
    QCOMPARE(events.count(), 1);
}

void TestPtySerial::secondOpenFails_data()
{
    // How the second opener names the device already held.
    QTest::addColumn<QString>("how");
    QTest::newRow("same port number") << QStringLiteral("same");
    QTest::newRow("another link to it") << QStringLiteral("other link");
    QTest::newRow("its own path") << QStringLiteral("direct");
}

void TestPtySerial::secondOpenFails()
{
    QFETCH(QString, how);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SettingsDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.link(3, pty.slaveName()));
    // Two numbers lead to one device, so the refusal cannot rest on comparing port numbers or link
    // paths.
    QVERIFY(dir.link(4, pty.slaveName()));

    DeviceCommPort first(new QSerialDevice, PortNames(dir.path()));
    QVERIFY(first.setCommPort(3));
    QVERIFY(first.setPortOpen(true));

    auto *device = new QSerialDevice;
    DeviceCommPort second(device, PortNames(dir.path()));
    QSignalSpy events(&second, &CommPort::OnComm);
    bool opened = false;
    if (how == QLatin1String("direct")) {
        // Goes past the port layer, so this row shows that the device class itself refuses a
        // terminal held elsewhere.
        opened = device->open(pty.slaveName(), 9600);
    } else {
        QVERIFY(second.setCommPort(how == QLatin1String("same") ? 3 : 4));
        opened = second.setPortOpen(true);
        QVERIFY(!second.portOpen());
    }
    // The refusal shows only in the return value: the second opener stays closed, the first keeps
    // its port and no event is raised.
    QVERIFY(!opened);
    QVERIFY(!device->isOpen());
    QVERIFY(first.portOpen());
    QCOMPARE(events.count(), 0);

    // Busy, not broken: once the first lets go, the second gets it.
    QVERIFY(first.setPortOpen(false));
    if (how == QLatin1String("direct")) {
        QVERIFY(device->open(pty.slaveName(), 9600));
    } else {
        QVERIFY(second.setPortOpen(true));
        QVERIFY(second.portOpen());
    }
}

void TestPtySerial::unusableTargetFailsToOpen_data()
{
    QTest::addColumn<QString>("target");
    // Nothing in the test creates this name, so the link made to it leads nowhere.
    QTest::newRow("dangling link") << QStringLiteral("gone");
    QTest::newRow("link to a plain file") << QStringLiteral("plain");
    QTest::newRow("link to a folder") << QStringLiteral("folder");
}

void TestPtySerial::unusableTargetFailsToOpen()
{
    QFETCH(QString, target);

    SettingsDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir(dir.path()).filePath(target);
    if (target == QLatin1String("plain")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("not a tty") > 0);
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(target));
    }
    QVERIFY(dir.link(5, path));

    auto *device = new QSerialDevice;
    DeviceCommPort port(device, PortNames(dir.path()));
    // The spies are attached before the open, so a signal sent during the failed attempt is
    // counted too.
    QSignalSpy events(&port, &CommPort::OnComm);
    QSignalSpy losses(device, &SerialDevice::lost);
    QSignalSpy lineErrors(device, &SerialDevice::lineError);
    QVERIFY(port.setCommPort(5));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.portOpen());
    QVERIFY(!device->isOpen());
    QVERIFY(!port.setOutput(QByteArray::fromHex("010300000002C40B")));
    // A port that never opened cannot be lost: the failure is told by the return value, not by an
    // event or a device signal.
    QCOMPARE(events.count(), 0);
    QCOMPARE(losses.count(), 0);
    QCOMPARE(lineErrors.count(), 0);
}

void TestPtySerial::farSideClosedLosesPortOnce()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SettingsDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.link(3, pty.slaveName()));

    auto *device = new QSerialDevice;
    DeviceCommPort port(device, PortNames(dir.path()));
    QVERIFY(port.setCommPort(3));
    QVERIFY(port.setPortOpen(true));
    // At a threshold of one any received byte would raise EvReceive, so a hangup mistaken for data
    // would show up below.
    QVERIFY(port.setRThreshold(1));
    // From here on only the port holds the slave side, as with a real line.
    pty.closeSlave();

    QSignalSpy events(&port, &CommPort::OnComm);
    QSignalSpy losses(device, &SerialDevice::lost);
    // With the master gone the slave is hung up, which the port has to notice without being asked
    // to read or write.
    pty.closeMaster();

    QVERIFY(events.wait(5000));
    QCOMPARE(events.count(), 1);
    QVERIFY(port.commEvent() != CommPort::EvReceive);
    QCOMPARE(port.commEvent(), CommPort::EvDeviceLost);
    QVERIFY(!port.portOpen());
    QVERIFY(!device->isOpen());
    QCOMPARE(losses.count(), 1);

    // Quiet from now on: no further event and no busy loop behind it.
    const qint64 cpuBefore = processCpuMs();
    // Here a timeout is the wanted result; the wait also keeps the event loop running, so a
    // leftover notifier would get its chance to fire.
    QVERIFY(!events.wait(500));
    const qint64 cpuUsed = processCpuMs() - cpuBefore;
    QVERIFY2(cpuUsed < 250, qPrintable(QStringLiteral("%1 ms of CPU while idle").arg(cpuUsed)));
    QCOMPARE(losses.count(), 1);

    // Closed for good: nothing goes out. No reopen here: the freed
    // pseudo-terminal number may already belong to another program.
    QVERIFY(!port.portOpen());
    QVERIFY(!port.setOutput(QByteArray::fromHex("010300000002C40B")));
    QCOMPARE(events.count(), 1);
}

QTEST_GUILESS_MAIN(TestPtySerial)
#include "tst_ptyserial.moc"
