/*
 * Checks the folder path that spoolfolder::path builds from a root, an output name, a port and a
 * target. One test pins the readable start of the path for several forms of port and the shape of
 * the hash after it. The other checks that equal arguments give the same path and that a change of
 * port, target or output gives another. Only strings are compared; the test opens no folder.
 */
#include "logger/spoolfolder.h"

#include <QtTest>

class TestSpoolFolder : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void eachLineAndServerItsOwn();
};

void TestSpoolFolder::names_data()
{
    QTest::addColumn<QString>("port");
    // The folder's name up to its hash.
    QTest::addColumn<QString>("start");

    QTest::newRow("device") << "/dev/ttyUSB0"
                            << "/r/spool/mqtt-ttyUSB0-";
    QTest::newRow("COMn") << "COM3"
                          << "/r/spool/mqtt-COM3-";
    QTest::newRow("gateway") << "tcp://192.168.1.20:4001"
                             << "/r/spool/mqtt-192.168.1.20_4001-";
    // The readable part ends after 40 characters, here inside "port0", and the hash follows the
    // cut.
    QTest::newRow("by-id, cut") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                                << "/r/spool/mqtt-usb-FTDI_FT232R_USB_UART_A50285BI-if00-p-";
    // The last path part is just dots; "line" is put before it, so the name does not consist of
    // dots alone.
    QTest::newRow("dot name") << "/x/.."
                              << "/r/spool/mqtt-line..-";
    QTest::newRow("trailing slash") << "/dev/"
                                    << "/r/spool/mqtt-line-";
}

void TestSpoolFolder::names()
{
    QFETCH(QString, port);
    QFETCH(QString, start);
    const QString path = spoolfolder::path(QStringLiteral("/r"), QStringLiteral("mqtt"), port,
                                           QStringLiteral("broker:1883/lab"));
    QVERIFY2(path.startsWith(start), qPrintable(path));
    // Eight hex digits of hash, no other separator.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$"))
                 .match(path.mid(start.size()))
                 .hasMatch(),
             qPrintable(path));
}

void TestSpoolFolder::eachLineAndServerItsOwn()
{
    const QString root = QStringLiteral("/r");
    const auto path = [&](const char *output, const char *port, const char *target) {
        return spoolfolder::path(root, QLatin1String(output), QLatin1String(port),
                                 QLatin1String(target));
    };
    const QString one = path("mqtt", "/dev/ttyUSB0", "broker:1883/lab");
    // Started again, a logger finds its own spool.
    QCOMPARE(path("mqtt", "/dev/ttyUSB0", "broker:1883/lab"), one);
    // The second and third of these share the readable part "mqtt-ttyUSB0-" with the first path,
    // so only the hash can keep them apart.
    const QStringList others{path("mqtt", "/dev/ttyUSB1", "broker:1883/lab"),
                             path("mqtt", "/dev/serial/ttyUSB0", "broker:1883/lab"),
                             path("mqtt", "/dev/ttyUSB0", "broker:1883/lab2"),
                             path("influx", "/dev/ttyUSB0", "broker:1883/lab")};
    for (const QString &other : others)
        QVERIFY2(other != one, qPrintable(other));
}

QTEST_APPLESS_MAIN(TestSpoolFolder)
#include "tst_spoolfolder.moc"
