/*
 * Checks what diagnosePort concludes about a path that did not open, and the text message() builds
 * from that result. The tests put a real file, pipe, link or pseudo-terminal into the wanted
 * state, then compare the kind, the detail fields and the wording. Refusals depend on who asks, so
 * the two permission tests first deal with being run as root. The last test goes through
 * QSerialDevice and expects the same kind of reason in openError().
 */
#include "serial/portproblem.h"
#include "serial/qserialdevice.h"
#include "tests/support/heldlock.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rootdevice.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using testsupport::HeldLock;

// Lets the enum travel inside a QVariant, which the "what" data column and its QFETCH need.
Q_DECLARE_METATYPE(PortProblem::Thing)

namespace {

} // namespace

class TestPortProblem : public QObject
{
    Q_OBJECT

private slots:
    void missing_data();
    void missing();
    void fallbackNamesTheMissingLink();
    void notASerialDevice_data();
    void notASerialDevice();
    void freeTerminal();
    void busyNamesTheHolder();
    void permissionDenied_data();
    void permissionDenied();
    void rootOnlyDevice_data();
    void rootOnlyDevice();
    void serialDeviceSaysWhyOpenFailed();
};

void TestPortProblem::missing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "none";
    QTest::newRow("no folder") << "folder";
    // Here the link itself exists and only its target is absent, so the message has one more thing
    // to name.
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

    // The text handed in is the failed open's own wording. The path's state outranks it: the
    // message says "no such device" instead.
    const PortProblem problem = diagnosePort(path, QStringLiteral("No such file or directory"));
    QCOMPARE(problem.kind, PortProblem::Kind::NoSuchDevice);
    const QString message = problem.message();
    QVERIFY2(message.startsWith(QStringLiteral("cannot open %1: no such device").arg(path)),
             qPrintable(message));
    // Compares two booleans, so it works both ways: the target must be named for the dangling link
    // and must not appear in the other two rows.
    QCOMPARE(message.contains(target), kind == QLatin1String("dangling"));
}

void TestPortProblem::fallbackNamesTheMissingLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Stands in for /dev/ttyS98, which COM99 opens without its link.
    const QString device = dir.filePath(QStringLiteral("ttyS98"));
    const QString link = dir.filePath(QStringLiteral("ports/COM99"));
    PortProblem problem = diagnosePort(device, QStringLiteral("No such file or directory"));
    QCOMPARE(problem.kind, PortProblem::Kind::NoSuchDevice);
    QCOMPARE(problem.message(), QStringLiteral("cannot open %1: no such device").arg(device));
    // diagnosePort sees only the device path, so the link is filled in afterwards by its caller.
    // message() builds its text on each call, hence the same object now gives the longer form. The
    // link is never created here; its last part supplies the name COM99.
    problem.missingLink = link;
    QCOMPARE(problem.message(),
             QStringLiteral("cannot open %1 (COM99 falls back to it: no link %2): no such device")
                 .arg(device, link));
}

void TestPortProblem::notASerialDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<PortProblem::Thing>("what");
    QTest::addColumn<QString>("reason");
    using T = PortProblem::Thing;
    QTest::newRow("plain file") << "file" << T::RegularFile
                                << "not a serial device (a regular file)";
    QTest::newRow("folder") << "folder" << T::Folder << "not a serial device (a folder)";
    QTest::newRow("named pipe") << "fifo" << T::NamedPipe << "not a serial device (a named pipe)";
    QTest::newRow("/dev/null") << "null" << T::OtherCharacterDevice
                               << "not a serial device (a device that is not a terminal)";
}

void TestPortProblem::notASerialDevice()
{
    QFETCH(QString, kind);
    QFETCH(PortProblem::Thing, what);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder itself serves the "folder" row; the other rows replace the path.
    QString path = dir.path();
    if (kind == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("fifo")) {
        // Nobody holds the other end of this pipe, so a blocking open for reading would wait
        // forever. The diagnosis has to return without that.
        path = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("null")) {
        // A character device like a real port, so the file type alone cannot settle it; what it
        // lacks is being a terminal.
        path = QStringLiteral("/dev/null");
    }
    const PortProblem problem = diagnosePort(path);
    QCOMPARE(problem.kind, PortProblem::Kind::NotSerialDevice);
    QCOMPARE(problem.what, what);
    QCOMPARE(problem.message(), QStringLiteral("cannot open %1: %2").arg(path, reason));
}

void TestPortProblem::freeTerminal()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // Nothing wrong with the device itself: the failed open's own words stand.
    QCOMPARE(diagnosePort(pty.slaveName()).kind, PortProblem::Kind::None);
    // The same healthy device gives None without a text and Other with one, and the text is then
    // quoted unchanged.
    const PortProblem other = diagnosePort(pty.slaveName(), QStringLiteral("Unsupported rate"));
    QCOMPARE(other.kind, PortProblem::Kind::Other);
    QCOMPARE(other.message(),
             QStringLiteral("cannot open %1: Unsupported rate").arg(pty.slaveName()));
}

void TestPortProblem::busyNamesTheHolder()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // Must stay in scope until diagnosePort has run, since the terminal is busy only while the
    // lock is held.
    const HeldLock lock(pty.slaveName());
    QVERIFY(lock.isLocked());
    const PortProblem problem = diagnosePort(pty.slaveName());
    QCOMPARE(problem.kind, PortProblem::Kind::Busy);
    // The test process holds the lock itself, so the holder is its own pid. The name after it is
    // that of the test program: renaming the executable breaks this check.
    QCOMPARE(problem.holder, QStringLiteral("pid %1, tst_portproblem").arg(::getpid()));
    QVERIFY2(problem.message().contains(QLatin1String("busy, held by another process")),
             qPrintable(problem.message()));
}

void TestPortProblem::permissionDenied_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("groupMayOpen");
    QTest::newRow("mode 000") << 0000 << false;
    // Octal 060 gives the group read and write and the owner nothing. The owner's bits are the
    // ones that apply to the owner, so the test's user is refused although its group would be let
    // in.
    QTest::newRow("mode 060") << 0060 << true;
}

void TestPortProblem::permissionDenied()
{
    // Root is not held back by mode bits, so under root neither row would produce a refusal.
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
    // getgrgid returns static storage that a later group lookup may overwrite, so the name is
    // copied before diagnosePort runs.
    const QString groupName = QString::fromLocal8Bit(own->gr_name);

    // The path is a regular file, yet the refusal is what must be reported, not NotSerialDevice.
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
    // With mode 000 joining the group would not be enough, so the message must add this remark;
    // with 060 it must leave it out.
    QCOMPARE(message.contains(QLatin1String("may not open it either")), !groupMayOpen);
    // Nobody can open a file of mode 000 by its bits, but it does not belong to root, so it must
    // not count as root's alone.
    QVERIFY(!problem.rootOnly);
}

void TestPortProblem::rootOnlyDevice_data()
{
    QTest::addColumn<int>("mode");
    // "root", or "dialout" (a group other than root's own).
    QTest::addColumn<QString>("group");
    QTest::newRow("root:root 0600, as /dev/ttyS0 can be") << 0600 << "root";
    // Root's group may open it: joining root is still never the advice.
    QTest::newRow("root:root 0660") << 0660 << "root";
    // The group is one users can join, but 0600 gives it no access, so this still counts as root
    // only.
    QTest::newRow("root:dialout 0600") << 0600 << "dialout";
}

void TestPortProblem::rootOnlyDevice()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    // Only root can give a device to root, only another user is refused it:
    // root makes it, and the test goes on as nobody with its name.
    if (::geteuid() == 0) {
        // The keyword struct is needed because the local variable group hides the type of the same
        // name. The dialout group does not exist on every system, hence the skip.
        const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
        if (!entry)
            QSKIP("no such group on this system");
        TH_RERUN_WITH_ROOT_DEVICE(entry->gr_gid, mode_t(mode));
    }
    const QString path = testsupport::rootDevice();
    if (path.isEmpty())
        QSKIP("needs root, to make a device owned by root");

    const PortProblem problem = diagnosePort(path);
    QCOMPARE(problem.kind, PortProblem::Kind::PermissionDenied);
    QVERIFY(problem.rootOnly);
    QCOMPARE(problem.owner, QStringLiteral("root"));
    QCOMPARE(problem.group, group);
    // The mode is printed in octal with three digits after a literal 0, so 0600 reads "0600" and
    // not 384. The advice names dialout in all rows, whatever group the device has now.
    QCOMPARE(problem.message(),
             QStringLiteral("cannot open %1: permission denied; only root may open it (owner "
                            "root, group %2, mode 0%3), and joining a group alone will not help: "
                            "let users in with a udev rule, TAG+=\"uaccess\" as the package's "
                            "70-th5061e-serial.rules has for common USB adapters, or "
                            "GROUP=\"dialout\", MODE=\"0660\" and then sudo usermod -aG "
                            "dialout $USER and log in again")
                 .arg(path, group)
                 .arg(mode, 3, 8));
    QVERIFY2(!problem.message().contains(QLatin1String("usermod -aG root")),
             qPrintable(problem.message()));
}

void TestPortProblem::serialDeviceSaysWhyOpenFailed()
{
    testsupport::PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // One device object goes through every step, so each attempt has to replace the reason left by
    // the one before.
    QSerialDevice device;
    QVERIFY(!device.open(QStringLiteral("/no/such/tty"), 9600));
    QVERIFY(!device.openError().isEmpty());
    {
        // The inner block ends the lock's life; the successful open after it depends on that.
        const HeldLock lock(pty.slaveName());
        QVERIFY(lock.isLocked());
        QVERIFY(!device.open(pty.slaveName(), 9600));
        QVERIFY2(device.openError().contains(QLatin1String("busy")),
                 qPrintable(device.openError()));
    }
    QVERIFY(device.open(pty.slaveName(), 9600));
    // A successful open clears the old "busy" text.
    QVERIFY(device.openError().isEmpty());
    // Opening twice is refused on the same object even though it holds the device itself, and the
    // reason differs from "busy".
    QVERIFY(!device.open(pty.slaveName(), 9600));
    QCOMPARE(device.openError(), QStringLiteral("already open"));
}

QTEST_GUILESS_MAIN(TestPortProblem)
#include "tst_portproblem.moc"
