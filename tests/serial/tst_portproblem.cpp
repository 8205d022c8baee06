#include "serial/portproblem.h"
#include "serial/qserialdevice.h"
#include "tests/support/heldlock.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::HeldLock;

class TestPortProblem : public QObject
{
    Q_OBJECT

private slots:
    void missing_data();
    void missing();
    void notASerialDevice_data();
    void notASerialDevice();
    void freeTerminal();
    void busyNamesTheHolder();
    void permissionDenied_data();
    void permissionDenied();
    void serialDeviceSaysWhyOpenFailed();
};

void TestPortProblem::missing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "none";
    QTest::newRow("no folder") << "folder";
    QTest::newRow("dangling link") << "dangling";
}

void TestPortProblem::missing()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("COM1"));
    const QString target = dir.filePath(QStringLiteral("pulled"));
    if (kind == QLatin1String("folder"))
        path = dir.filePath(QStringLiteral("gone/COM1"));
    if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(target, path));

    const PortProblem problem = diagnosePort(path, QStringLiteral("No such file or directory"));
    QCOMPARE(problem.kind, PortProblem::Kind::NoSuchDevice);
    const QString message = problem.message();
    QVERIFY2(message.startsWith(QStringLiteral("cannot open %1: no such device").arg(path)),
             qPrintable(message));
    QCOMPARE(message.contains(target), kind == QLatin1String("dangling"));
}

void TestPortProblem::notASerialDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("plain file") << "file"
                                << "not a serial device";
    QTest::newRow("folder") << "folder"
                            << "Is a directory";
}

void TestPortProblem::notASerialDevice()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.path();
    if (kind == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const PortProblem problem = diagnosePort(path);
    QCOMPARE(problem.kind, PortProblem::Kind::Other);
    QVERIFY2(problem.message().contains(reason), qPrintable(problem.message()));
}

void TestPortProblem::freeTerminal()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // Nothing wrong with the device itself: the failed open's own words stand.
    QCOMPARE(diagnosePort(pty.slaveName()).kind, PortProblem::Kind::None);
    const PortProblem other = diagnosePort(pty.slaveName(), QStringLiteral("Unsupported rate"));
    QCOMPARE(other.kind, PortProblem::Kind::Other);
    QCOMPARE(other.message(),
             QStringLiteral("cannot open %1: Unsupported rate").arg(pty.slaveName()));
}

void TestPortProblem::busyNamesTheHolder()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const HeldLock lock(pty.slaveName());
    QVERIFY(lock.isLocked());
    const PortProblem problem = diagnosePort(pty.slaveName());
    QCOMPARE(problem.kind, PortProblem::Kind::Busy);
    QCOMPARE(problem.holder, QStringLiteral("pid %1, tst_portproblem").arg(::getpid()));
    QVERIFY2(problem.message().contains(QLatin1String("busy, held by another process")),
             qPrintable(problem.message()));
}

void TestPortProblem::permissionDenied_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("groupMayOpen");
    QTest::newRow("mode 000") << 0000 << false;
    QTest::newRow("mode 060") << 0060 << true;
}

void TestPortProblem::permissionDenied()
{
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    QFETCH(int, mode);
    QFETCH(bool, groupMayOpen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ttyX"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    const group *own = ::getgrgid(::getegid());
    QVERIFY(own);
    const QString groupName = QString::fromLocal8Bit(own->gr_name);

    const PortProblem problem = diagnosePort(path);
    QCOMPARE(problem.kind, PortProblem::Kind::PermissionDenied);
    QCOMPARE(problem.group, groupName);
    QCOMPARE(problem.groupMayOpen, groupMayOpen);
    const QString message = problem.message();
    QVERIFY2(message.startsWith(QStringLiteral("cannot open %1: permission denied").arg(path)),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("group %1").arg(groupName)), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(groupName)),
             qPrintable(message));
    QCOMPARE(message.contains(QLatin1String("may not open it either")), !groupMayOpen);
}

void TestPortProblem::serialDeviceSaysWhyOpenFailed()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QSerialDevice device;
    QVERIFY(!device.open(QStringLiteral("/no/such/tty"), 9600));
    QVERIFY(!device.openError().isEmpty());
    {
        const HeldLock lock(pty.slaveName());
        QVERIFY(lock.isLocked());
        QVERIFY(!device.open(pty.slaveName(), 9600));
        QVERIFY2(device.openError().contains(QLatin1String("busy")),
                 qPrintable(device.openError()));
    }
    QVERIFY(device.open(pty.slaveName(), 9600));
    QVERIFY(device.openError().isEmpty());
    QVERIFY(!device.open(pty.slaveName(), 9600));
    QCOMPARE(device.openError(), QStringLiteral("already open"));
}

QTEST_GUILESS_MAIN(TestPortProblem)
#include "tst_portproblem.moc"
