/*
 * Checks a serial device that is in truth a TCP client, using real loopback sockets: a QTcpServer
 * in the test plays the gateway, and its pending connection is the far end of the line. Client and
 * server share one thread, so data and disconnects show up while an event loop runs, which the
 * wait() and QTRY calls provide. open() gives its result at once and leaves the reason for a
 * failure in openError(); a loss after a good open comes as the lost signal.
 */
#include "serial/tcpdevice.h"
#include "tests/support/deaflistener.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QByteArray Request = QByteArray::fromHex("010300000002C40B");
const QByteArray Reply = QByteArray::fromHex("010304092917702673");

QString urlOf(quint16 port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// A port on 127.0.0.1 that nothing listens on (free a moment ago).
quint16 closedPort()
{
    // Listening without a port number makes the system pick a free one. The number is read before
    // probe goes out of scope and stops listening; 0 tells the caller that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

class TestTcpDevice : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void bytesPassUnchanged();
    void refusedOpen();
    void silentHostTimesOut();
    void gatewayClosingIsALoss();
    void closeIsNoLoss();
};

void TestTcpDevice::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url"); // empty: rejected
    QTest::addColumn<QString>("why");
    QTest::newRow("address") << "tcp://192.168.1.20:4001"
                             << "tcp://192.168.1.20:4001"
                             << "";
    QTest::newRow("upper case, name") << "TCP://gateway.local:502"
                                      << "tcp://gateway.local:502"
                                      << "";
    // A bare slash is dropped, while the "/x" row below is refused as a path.
    QTest::newRow("trailing slash") << "tcp://h:502/"
                                    << "tcp://h:502"
                                    << "";
    QTest::newRow("IPv6") << "tcp://[::1]:502"
                          << "tcp://[::1]:502"
                          << "";
    QTest::newRow("no port") << "tcp://h"
                             << ""
                             << "names no port";
    QTest::newRow("no host") << "tcp://:502"
                             << ""
                             << "names no host";
    QTest::newRow("port 0") << "tcp://h:0"
                            << ""
                            << "port 0";
    // 70000 exceeds the 16-bit limit of 65535 and is refused as a malformed address, whereas port
    // 0 gets a message of its own.
    QTest::newRow("port too big") << "tcp://h:70000"
                                  << ""
                                  << "not a valid address";
    QTest::newRow("user") << "tcp://u@h:502"
                          << ""
                          << "more than a host and a port";
    QTest::newRow("path") << "tcp://h:502/x"
                          << ""
                          << "more than a host and a port";
    QTest::newRow("other scheme") << "udp://h:502"
                                  << ""
                                  << "not a tcp:// address";
}

void TestTcpDevice::names()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, why);
    QString error;
    const std::optional<TcpEndpoint> endpoint = TcpDevice::parseName(name, &error);
    QCOMPARE(bool(endpoint), !url.isEmpty());
    if (endpoint) {
        QCOMPARE(endpoint->url(), url);
        // Good names end here; going on to open() would need those hosts to exist.
        return;
    }
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("allowed: tcp://HOST:PORT")), qPrintable(error));
    // A bad name fails the open with the same words, without any traffic.
    TcpDevice device;
    QVERIFY(!device.open(name, 9600));
    QCOMPARE(device.openError(), error);
}

void TestTcpDevice::bytesPassUnchanged()
{
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost));
    TcpDevice device;
    QSignalSpy readyRead(&device, &SerialDevice::readyRead);
    QVERIFY2(device.open(urlOf(gateway.serverPort()), 9600), qPrintable(device.openError()));
    QVERIFY(device.isOpen());
    // The system completes the handshake for a listening socket, so open() can succeed before the
    // server has accepted; the server side must still fetch the connection.
    QVERIFY(gateway.waitForNewConnection(5000));
    QTcpSocket *line = gateway.nextPendingConnection();
    QVERIFY(line);

    // The gateway owns the rate: a change is accepted and sends nothing.
    QVERIFY(device.setBaudRate(19200));
    QVERIFY(device.write(Request));
    QByteArray seen;
    // TCP may deliver the 8 bytes in pieces. The macro evaluates its condition repeatedly, and +=
    // keeps what earlier rounds read; a plain readAll() would lose it. The comparison afterwards
    // catches surplus bytes.
    QTRY_VERIFY_WITH_TIMEOUT((seen += line->readAll()).size() >= Request.size(), 5000);
    QCOMPARE(seen, Request);

    // The 9-byte reply goes out as 4 and 5 bytes, and the first part alone has to raise readyRead.
    // flush() hands the bytes to the system now instead of at a later event loop turn.
    line->write(Reply.left(4));
    line->flush();
    QVERIFY(readyRead.wait(5000));
    QByteArray got = device.readAll();
    line->write(Reply.mid(4));
    line->flush();
    QTRY_VERIFY_WITH_TIMEOUT((got += device.readAll()).size() >= Reply.size(), 5000);
    QCOMPARE(got, Reply);

    // Stale input is dropped on request; a second open while open is refused.
    line->write("xyz");
    line->flush();
    QVERIFY(readyRead.wait(5000));
    device.clearInput();
    QCOMPARE(device.readAll(), QByteArray());
    QVERIFY(!device.open(urlOf(gateway.serverPort()), 9600));
    QCOMPARE(device.openError(), QStringLiteral("already open"));
}

void TestTcpDevice::refusedOpen()
{
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    TcpDevice device;
    QSignalSpy lost(&device, &SerialDevice::lost);
    QVERIFY(!device.open(urlOf(port), 9600));
    QCOMPARE(device.openError(), QStringLiteral("connection refused"));
    QVERIFY(!device.isOpen());
    QVERIFY(!device.write(Request));
    // Gives a queued signal the chance to arrive: a refused open is an error, not a loss.
    QCoreApplication::processEvents();
    QCOMPARE(lost.size(), 0);
}

void TestTcpDevice::silentHostTimesOut()
{
    testsupport::DeafListener deaf;
    QVERIFY(deaf.port() != 0);
    // The second argument is the connect limit in milliseconds; 300 comes back in the message as
    // 0.3 s.
    TcpDevice device(nullptr, 300);
    QVERIFY(!device.open(urlOf(deaf.port()), 9600));
    QCOMPARE(device.openError(), QStringLiteral("no connection within 0.3 s"));
    QVERIFY(!device.isOpen());
}

void TestTcpDevice::gatewayClosingIsALoss()
{
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost));
    TcpDevice device;
    QSignalSpy lost(&device, &SerialDevice::lost);
    QVERIFY(device.open(urlOf(gateway.serverPort()), 9600));
    QVERIFY(gateway.waitForNewConnection(5000));
    QTcpSocket *first = gateway.nextPendingConnection();
    // No event loop runs between this close and lost.wait(), so the signal cannot slip by before
    // the wait begins.
    first->close();

    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("the gateway closed the connection"));
    QVERIFY(!device.isOpen());
    QVERIFY(!device.write(Request));
    // Keeps the event loop going for 20 ms so that a second report, from the socket or from the
    // failed write, would be counted.
    QTest::qWait(20);
    QCOMPARE(lost.size(), 1);

    // Open again, as the logger does every second: a new connection.
    QVERIFY2(device.open(urlOf(gateway.serverPort()), 9600), qPrintable(device.openError()));
    QVERIFY(gateway.waitForNewConnection(5000));
    QTcpSocket *second = gateway.nextPendingConnection();
    QVERIFY(device.write(Request));
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += second->readAll()).size() >= Request.size(), 5000);
    QCOMPARE(seen, Request);
    QCOMPARE(lost.size(), 1);
}

void TestTcpDevice::closeIsNoLoss()
{
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost));
    TcpDevice device;
    QSignalSpy lost(&device, &SerialDevice::lost);
    QVERIFY(device.open(urlOf(gateway.serverPort()), 9600));
    QVERIFY(gateway.waitForNewConnection(5000));
    QTcpSocket *line = gateway.nextPendingConnection();
    // Watches the far end: close() has to end the connection for the gateway too, without raising
    // the device's own lost signal.
    QSignalSpy gone(line, &QTcpSocket::disconnected);
    device.close();
    QVERIFY(!device.isOpen());
    QVERIFY(gone.wait(5000));
    QTest::qWait(20);
    QCOMPARE(lost.size(), 0);
}

QTEST_GUILESS_MAIN(TestTcpDevice)
#include "tst_tcpdevice.moc"
