/*
 * Checks how PortNames turns a port number into a device name and which missing link it reports,
 * without opening a serial device. The data rows pair a state of ports/COM<n> with the expected
 * answer; the test body builds that state in a fresh temporary folder and then asks for the
 * number. Two smaller tests cover a folder given relative to the current directory and numbers
 * below one.
 */
#include "serial/portnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPortNames : public QObject
{
    Q_OBJECT

private slots:
    void deviceFor_data();
    void deviceFor();
    void relativeFolderGivesAbsolutePath();
    void belowOneHasNoDevice();
};

void TestPortNames::deviceFor_data()
{
    QTest::addColumn<int>("port");
    // What lies at <dir>/ports/COM<port>: "" nothing, "link" a link to an
    // existing device, "dangling" a link to nothing, "file" a plain file.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<QString>("fallback");

#ifdef Q_OS_WIN
    QTest::newRow("port 3") << 3 << QString() << false << QStringLiteral("COM3");
    QTest::newRow("port 16") << 16 << QStringLiteral("link") << false << QStringLiteral("COM16");
#else
    // Ports count from one and the fallback devices from zero, so port n gives ttyS(n-1): 16 gives
    // ttyS15.
    QTest::newRow("1, no link") << 1 << QString() << false << QStringLiteral("/dev/ttyS0");
    QTest::newRow("3, no link") << 3 << QString() << false << QStringLiteral("/dev/ttyS2");
    QTest::newRow("16, no link") << 16 << QString() << false << QStringLiteral("/dev/ttyS15");
    QTest::newRow("255, no link") << 255 << QString() << false << QStringLiteral("/dev/ttyS254");
    QTest::newRow("3, linked") << 3 << QStringLiteral("link") << true << QString();
    QTest::newRow("16, linked") << 16 << QStringLiteral("link") << true << QString();
    // An existence check that follows links would see nothing here and fall back to ttyS4; the
    // expected answer is still the link.
    QTest::newRow("5, dangling link") << 5 << QStringLiteral("dangling") << true << QString();
    QTest::newRow("4, plain file") << 4 << QStringLiteral("file") << true << QString();
#endif
}

void TestPortNames::deviceFor()
{
    QFETCH(int, port);
    QFETCH(QString, entry);
    QFETCH(bool, viaLink);
    QFETCH(QString, fallback);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir ports(dir.path());
    QVERIFY(ports.mkdir(QStringLiteral("ports")));
    QVERIFY(ports.cd(QStringLiteral("ports")));
    const QString own = ports.filePath(QStringLiteral("COM%1").arg(port));
    if (entry == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), own));
    else if (entry == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), own));
    else if (entry == QLatin1String("file"))
        QVERIFY(QFile(own).open(QIODevice::WriteOnly));
    // Neighbours that must not be taken for this port.
    if (port != 1)
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QStringLiteral("COM1"))));
    // Ten times the port begins with the same digits, COM30 beside COM3, so a match on the prefix
    // alone would pick it up.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"),
                        ports.filePath(QStringLiteral("COM%1").arg(port * 10))));

    const PortNames names(dir.path());
    QCOMPARE(names.deviceFor(port), viaLink ? own : fallback);
#ifndef Q_OS_WIN
    // The link a message names when the fallback fails to open.
    QCOMPARE(names.missingLink(port), viaLink ? QString() : own);
#else
    QCOMPARE(names.missingLink(port), QString());
#endif
}

void TestPortNames::relativeFolderGivesAbsolutePath()
{
#ifdef Q_OS_WIN
    QSKIP("port names on Windows do not depend on the folder");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("app/ports")));
    const QString link = dir.filePath(QStringLiteral("app/ports/COM3"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString name = PortNames(QStringLiteral("app")).deviceFor(3);
    // Restored before the checks, because a failing check returns at once and would leave later
    // tests in a folder about to be deleted. It also means a relative name would no longer resolve
    // below.
    QVERIFY(QDir::setCurrent(before));
    // A relative name would be read as one under /dev by the serial layer.
    QCOMPARE(QFileInfo(name).canonicalFilePath(), QStringLiteral("/dev/null"));
    QVERIFY(QDir::isAbsolutePath(name));
    // Only the tail is compared: the current directory may come back with links in the temporary
    // path resolved.
    QVERIFY(name.endsWith(QStringLiteral("/app/ports/COM3")));
#endif
}

void TestPortNames::belowOneHasNoDevice()
{
    const PortNames names(QDir::tempPath());
    // The fallback rule would turn 0 into ttyS-1, so such numbers must give an empty name instead.
    QCOMPARE(names.deviceFor(0), QString());
    QCOMPARE(names.deviceFor(-3), QString());
}

QTEST_GUILESS_MAIN(TestPortNames)
#include "tst_portnames.moc"
