/*
 * Checks how PortLinks makes, replaces and removes the COMn symlinks in the ports folder under the
 * settings, in a temporary tree. Lab supplies the devices: it fills a fake dev folder, lists the
 * same devices through a FakeEnumerator and lets a PortCatalog describe them. The tests pass such
 * a description to assign(), or a bare port number to remove(), and compare both the returned
 * PortLinkResult and what is really on disk afterwards. Much of the checking concerns what must
 * stay untouched: neighbouring links, files and folders in the way, and targets outside the
 * settings.
 */
#include "serial/portcatalog.h"
#include "serial/portlinks.h"
#include "serial/portnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Needed for the addColumn and QFETCH calls with these enums, as QTest stores the cells in
// QVariant.
Q_DECLARE_METATYPE(PortLinkResult::Status)
Q_DECLARE_METATYPE(PortLinkResult::Occupant)

namespace {

// Returns whatever the list holds at the time of the call. Lab fills it before handing the object
// to the catalog and doesn't change it later.
class FakeEnumerator : public PortEnumerator
{
public:
    QList<Port> list;
    QList<Port> ports() const override { return list; }
};

// Gives the stored link text without following it, so a test can tell a link to a by-id name from
// one to the device itself. The result is empty when the path is missing or not a link.
QString readLink(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

// lstat() looks at the entry itself, so a dangling link counts as a link. QFileInfo::exists()
// would follow it and report nothing there.
bool isLink(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Stores the target as given, relative or absolute, and doesn't care whether it exists. It fails
// when something is already at the path, so it can't silently replace an entry.
bool makeLink(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
           0;
}

// A fake /dev with two FT232R alike in serial number (ttyUSB0, ttyUSB1: one
// by-id link, held by ttyUSB1), a CH340 with both names (ttyUSB2), a device
// with a by-path name only (ttyUSB3) and a built-in port with none (ttyS0).
class Lab
{
public:
    // Makes the folders first, then each device with its links and its enumerator entry in one
    // step, and builds the catalog last. The ports folder is left to the tests.
    Lab()
    {
        QDir root(m_dir.path());
        m_ok = root.mkpath(QStringLiteral("dev/serial/by-id")) &&
               root.mkpath(QStringLiteral("dev/serial/by-path")) &&
               root.mkpath(QStringLiteral("settings"));
        auto enumerator = std::make_unique<FakeEnumerator>();
        // An empty byId or byPath means no such link. Each step stands to the left of && m_ok, so
        // it runs even after an earlier failure and the failure is still remembered.
        const auto add = [&](const QString &tty, const QString &serial, quint16 vid, quint16 pid,
                             const QString &byId, const QString &byPath) {
            m_ok = QFile(dev(tty)).open(QIODevice::WriteOnly) && m_ok;
            if (!byId.isEmpty())
                m_ok =
                    makeLink(QStringLiteral("../../") + tty, name(QStringLiteral("by-id"), byId)) &&
                    m_ok;
            if (!byPath.isEmpty())
                m_ok = makeLink(QStringLiteral("../../") + tty,
                                name(QStringLiteral("by-path"), byPath)) &&
                       m_ok;
            PortEnumerator::Port p;
            p.device = dev(tty);
            p.serialNumber = serial;
            // A vendor id of 0 stands for a port without identifiers, as for ttyS0; both flags
            // then become false.
            p.hasVendorId = p.hasProductId = vid != 0;
            p.vendorId = vid;
            p.productId = pid;
            enumerator->list.append(p);
        };
        // Only ttyUSB1 is given this name, though ttyUSB0 has the same serial number. That is the
        // case in which a by-id link could lead to the other device after a replug.
        const QString twinId = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1QZ-if00-port0");
        add(QStringLiteral("ttyUSB0"), QStringLiteral("A10K1QZ"), 0x0403, 0x6001, QString(),
            QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0"));
        add(QStringLiteral("ttyUSB1"), QStringLiteral("A10K1QZ"), 0x0403, 0x6001, twinId,
            QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"));
        add(QStringLiteral("ttyUSB2"), QString(), 0x1a86, 0x7523,
            QStringLiteral("usb-1a86_USB_Serial-if00-port0"),
            QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"));
        // It has a serial number but no by-id link, so by-path is the best name left.
        add(QStringLiteral("ttyUSB3"), QStringLiteral("P1"), 0x067b, 0x2303, QString(),
            QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0"));
        add(QStringLiteral("ttyS0"), QString(), 0, 0, QString(), QString());
        m_catalog = std::make_unique<PortCatalog>(std::move(enumerator),
                                                  m_dir.filePath(QStringLiteral("dev")),
                                                  m_dir.filePath(QStringLiteral("sys")));
    }

    bool ok() const { return m_dir.isValid() && m_ok; }
    QString dev(const QString &tty) const { return m_dir.filePath(QStringLiteral("dev/") + tty); }
    // Only puts the path together; nothing has to exist there, and one test uses it for the name
    // of an adapter that is gone.
    QString name(const QString &folder, const QString &link) const
    {
        return dev(QStringLiteral("serial/") + folder + QLatin1Char('/') + link);
    }
    QString settings() const { return m_dir.filePath(QStringLiteral("settings")); }
    // Without an argument this is the ports folder itself. It creates nothing, so a test can check
    // that the folder is absent or put something else in its place.
    QString ports(const QString &entry = QString()) const
    {
        const QString folder = settings() + QStringLiteral("/ports");
        return entry.isEmpty() ? folder : folder + QLatin1Char('/') + entry;
    }
    // A name that isn't listed gives a default Device, so a mistyped tty would not fail here but
    // later, in the checks of the caller.
    PortCatalog::Device device(const QString &tty) const
    {
        const QList<PortCatalog::Device> all = m_catalog->devices();
        for (const PortCatalog::Device &d : all) {
            if (d.device == dev(tty))
                return d;
        }
        return PortCatalog::Device();
    }
    // Every entry in ports/, hidden ones too, so a stray temporary shows.
    QStringList portEntries() const
    {
        // QDir::System is needed for dangling links, which Qt leaves out otherwise; several tests
        // have such links in ports/. Names are sorted as text, which puts COM12 before COM2.
        return QDir(ports()).entryList(
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    // Destroyed after the catalog because it is declared before it, so the tree outlives the
    // object that reads it.
    QTemporaryDir m_dir;
    bool m_ok = true;
    std::unique_ptr<PortCatalog> m_catalog;
};

} // namespace

// Each test builds its own Lab, so links made in one row can't influence the next.
class TestPortLinks : public QObject
{
    Q_OBJECT

private slots:
    void assignNamesTheStableName_data();
    void assignNamesTheStableName();
    void replacesOnlyItsOwnLink();
    void refusals_data();
    void refusals();
    void remove_data();
    void remove();
};

// The expected column holds a folder and a link name joined by a slash, which the test splits
// again, or "dev" for the plain device path.
void TestPortLinks::assignNamesTheStableName_data()
{
    QTest::addColumn<QString>("tty");
    QTest::addColumn<int>("port");
    // "by-id/<name>", "by-path/<name>" or "dev".
    QTest::addColumn<QString>("expected");

    QTest::newRow("twin without the by-id link")
        << "ttyUSB0" << 1 << "by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    QTest::newRow("twin holding the by-id link: it would move on replug")
        << "ttyUSB1" << 2 << "by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    // Port 16 is the highest one assign() accepts, so this row covers the upper limit as well.
    QTest::newRow("by-id name of its own")
        << "ttyUSB2" << 16 << "by-id/usb-1a86_USB_Serial-if00-port0";
    QTest::newRow("by-path name only") << "ttyUSB3" << 7 << "by-path/pci-0000:00:14.0-usb-0:4:1.0";
    QTest::newRow("no stable name") << "ttyS0" << 3 << "dev";
}

// Assigns a port in an empty settings folder and follows the result from the returned fields over
// the link on disk to the device that PortNames then finds.
void TestPortLinks::assignNamesTheStableName()
{
    QFETCH(QString, tty);
    QFETCH(int, port);
    QFETCH(QString, expected);

    Lab lab;
    QVERIFY(lab.ok());
    // No ports/ yet: assigning makes it.
    QVERIFY(!QFileInfo::exists(lab.ports()));
    const PortCatalog::Device device = lab.device(tty);
    // Makes sure the catalog knew the device, so that assign() isn't tried with an empty
    // description.
    QCOMPARE(device.device, lab.dev(tty));

    const PortLinkResult r = PortLinks(lab.settings()).assign(port, device);
    QVERIFY2(r.ok(), qPrintable(r.message()));
    QVERIFY(r.changed);
    const QString link = lab.ports(QStringLiteral("COM%1").arg(port));
    QCOMPARE(r.linkPath, link);
    // "by-path/pci-..." splits into the folder "by-path" and the link name after the slash; the
    // link names contain no slash of their own.
    const QString target = expected == QLatin1String("dev")
                               ? lab.dev(tty)
                               : lab.name(expected.section(QLatin1Char('/'), 0, 0),
                                          expected.section(QLatin1Char('/'), 1));
    QCOMPARE(r.target, target);
    // The link must hold the stable name itself and not the ttyUSBn it leads to now. A link to
    // ttyUSBn could reach another adapter after a replug.
    QCOMPARE(readLink(link), target);
    // Exactly one entry: a temporary name used while making the link would show up here.
    QCOMPARE(lab.portEntries(), QStringList{QStringLiteral("COM%1").arg(port)});
    // The window's port n now opens this device.
    QCOMPARE(QFileInfo(PortNames(lab.settings()).deviceFor(port)).canonicalFilePath(),
             QFileInfo(lab.dev(tty)).canonicalFilePath());
    QVERIFY(r.message().contains(link));
    QVERIFY(r.message().contains(target));
}

// Replaces COM2 twice beside two foreign links and checks that these are neither changed nor made
// anew.
void TestPortLinks::replacesOnlyItsOwnLink()
{
    Lab lab;
    QVERIFY(lab.ok());
    QVERIFY(QDir().mkpath(lab.ports()));
    const QString old = lab.name(QStringLiteral("by-id"), QStringLiteral("usb-Gone-if00-port0"));
    const QString unrelated = QStringLiteral("/dev/ttyACM3");
    // COM2 starts as a dangling link, so replacing has to work although the old target no longer
    // exists.
    QVERIFY(makeLink(old, lab.ports(QStringLiteral("COM2"))));
    QVERIFY(makeLink(unrelated, lab.ports(QStringLiteral("COM5"))));
    // A relative, dangling target would show if the neighbours were resolved or rewritten.
    QVERIFY(makeLink(QStringLiteral("relative/target"), lab.ports(QStringLiteral("COM12"))));
    struct stat before
    {
    };
    // lstat() gives the inode of the link itself. The target need not exist, and with stat() the
    // call would fail or describe the wrong file.
    QCOMPARE(::lstat(QFile::encodeName(lab.ports(QStringLiteral("COM5"))).constData(), &before), 0);

    const PortLinks links(lab.settings());
    const PortLinkResult r = links.assign(2, lab.device(QStringLiteral("ttyUSB2")));
    QVERIFY2(r.ok(), qPrintable(r.message()));
    QCOMPARE(readLink(lab.ports(QStringLiteral("COM2"))),
             lab.name(QStringLiteral("by-id"), QStringLiteral("usb-1a86_USB_Serial-if00-port0")));
    // Nothing else changed and nothing was left behind.
    QCOMPARE(readLink(lab.ports(QStringLiteral("COM5"))), unrelated);
    QCOMPARE(readLink(lab.ports(QStringLiteral("COM12"))), QStringLiteral("relative/target"));
    struct stat after
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(lab.ports(QStringLiteral("COM5"))).constData(), &after), 0);
    // The same text could also come from removing and recreating the link; an equal inode number
    // speaks for the entry having been left in place.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(lab.portEntries(), QStringList({"COM12", "COM2", "COM5"}));

    // Again, to another device: the same link, now pointing elsewhere.
    QVERIFY(links.assign(2, lab.device(QStringLiteral("ttyUSB3"))).ok());
    // This time a valid link is replaced, and the new target comes from by-path because ttyUSB3
    // has no by-id name.
    QCOMPARE(readLink(lab.ports(QStringLiteral("COM2"))),
             lab.name(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0")));
    QCOMPARE(lab.portEntries(), QStringList({"COM12", "COM2", "COM5"}));
}

// Covers the ways assign() declines. The words column need only be contained in the message, which
// also names the path in the way.
void TestPortLinks::refusals_data()
{
    QTest::addColumn<int>("port");
    // What is put in the way: "folder" or "file" at ports/COMn, "ports file"
    // in place of the ports folder, "ports link" (to a folder elsewhere) or
    // "ports dangling" (a link to where a folder could be made), or nothing.
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<PortLinkResult::Status>("status");
    QTest::addColumn<PortLinkResult::Occupant>("occupant");
    QTest::addColumn<QString>("words");

    using S = PortLinkResult::Status;
    using O = PortLinkResult::Occupant;
    QTest::newRow("folder at the link")
        << 3 << "folder" << S::Occupied << O::Folder << "is a folder, not a link; left alone";
    QTest::newRow("regular file at the link") << 4 << "file" << S::Occupied << O::RegularFile
                                              << "is a regular file, not a link; left alone";
    QTest::newRow("file in place of ports/")
        << 5 << "ports file" << S::Occupied << O::RegularFile
        << "is a regular file, not a folder for port links; left alone";
    // Links are never made through a link: it could lead anywhere.
    QTest::newRow("link to a folder in place of ports/")
        << 6 << "ports link" << S::Occupied << O::SymbolicLink
        << "is a symbolic link; port links are never made or removed through a link; left alone";
    QTest::newRow("dangling link in place of ports/")
        << 7 << "ports dangling" << S::Occupied << O::SymbolicLink
        << "is a symbolic link; port links are never made or removed through a link; left alone";
    // 0 and 17 are the values just outside the accepted range of 1 to 16. No obstacle is set up,
    // so the occupant is None.
    QTest::newRow("port 0") << 0 << QString() << S::PortOutOfRange << O::None
                            << "port 0 is out of range: a link can be made for COM1 to COM16";
    QTest::newRow("port 17") << 17 << QString() << S::PortOutOfRange << O::None
                             << "port 17 is out of range: a link can be made for COM1 to COM16";
    QTest::newRow("port -1") << -1 << QString() << S::PortOutOfRange << O::None
                             << "port -1 is out of range";
}

// Puts the obstacle in place, tries to assign the port, and then checks that the obstacle is
// unchanged. inTheWay is the path that the result must name; it stays empty for the out-of-range
// rows.
void TestPortLinks::refusals()
{
    QFETCH(int, port);
    QFETCH(QString, obstacle);
    QFETCH(PortLinkResult::Status, status);
    QFETCH(PortLinkResult::Occupant, occupant);
    QFETCH(QString, words);

    Lab lab;
    QVERIFY(lab.ok());
    const QString link = lab.ports(QStringLiteral("COM%1").arg(port));
    // A separate temporary folder, so the links in place of ports/ lead out of the settings and
    // anything made through them would be found there.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString away = outside.filePath(QStringLiteral("away"));
    QString inTheWay;
    if (obstacle.startsWith(QLatin1String("ports "))) {
        inTheWay = lab.ports();
        // Only "ports link" gets a real folder at the other end. For "ports dangling" it stays
        // missing, so the test can see whether assign() would create it through the link.
        if (obstacle == QLatin1String("ports link"))
            QVERIFY(QDir().mkpath(away));
        if (obstacle != QLatin1String("ports file"))
            QVERIFY(makeLink(away, inTheWay));
    }
    if (obstacle == QLatin1String("ports file")) {
        inTheWay = lab.ports();
        QFile file(inTheWay);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep"), qint64(4));
    } else if (obstacle == QLatin1String("folder")) {
        inTheWay = link;
        // The inner folder keeps COMn from being empty. If the refused call had removed and remade
        // COMn, "inside" would be missing afterwards.
        QVERIFY(QDir().mkpath(link + QStringLiteral("/inside")));
    } else if (obstacle == QLatin1String("file")) {
        inTheWay = link;
        QVERIFY(QDir().mkpath(lab.ports()));
        // The file is closed at the end of the block, so the four bytes are written before
        // assign() runs and can be compared later.
        QFile file(link);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep"), qint64(4));
    }

    const PortLinkResult r =
        PortLinks(lab.settings()).assign(port, lab.device(QStringLiteral("ttyUSB2")));
    QCOMPARE(r.status, status);
    QCOMPARE(r.occupant, occupant);
    QVERIFY2(r.message().contains(words), qPrintable(r.message()));
    if (!inTheWay.isEmpty()) {
        // linkPath names what is in the way: the ports folder when that is the obstacle, otherwise
        // the COMn entry.
        QCOMPARE(r.linkPath, inTheWay);
        QVERIFY2(r.message().contains(inTheWay), qPrintable(r.message()));
    }

    // Left as it was, with no temporary link beside it.
    if (obstacle == QLatin1String("ports link") || obstacle == QLatin1String("ports dangling")) {
        // Checked without following the link, since the dangling one would seem not to exist.
        QVERIFY(isLink(inTheWay));
        QCOMPARE(readLink(inTheWay), away);
        // Nothing was made where the link leads.
        if (obstacle == QLatin1String("ports link"))
            QCOMPARE(QDir(away).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                          QDir::NoDotAndDotDot),
                     QStringList());
        else
            QVERIFY(!QFileInfo::exists(away));
    } else if (obstacle == QLatin1String("folder")) {
        QVERIFY(QFileInfo(link + QStringLiteral("/inside")).isDir());
        QCOMPARE(lab.portEntries(), QStringList{QStringLiteral("COM%1").arg(port)});
    } else if (!obstacle.isEmpty()) {
        // Two obstacles are left for this branch, the file at COMn and the file in place of
        // ports/. In both cases the content must still be "keep".
        QFile file(inTheWay);
        QVERIFY(!isLink(inTheWay));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    } else {
        // A port out of range is refused before anything is made, so not even the ports folder
        // appears.
        QVERIFY(!QFileInfo::exists(lab.ports()));
    }
    // The entries can be listed here because ports/ is a real folder; with "ports file" there is
    // no folder to look into.
    if (obstacle == QLatin1String("file"))
        QCOMPARE(lab.portEntries(), QStringList{QStringLiteral("COM%1").arg(port)});
}

// The stays column tells whether something is still at ports/COMn after the call. It differs from
// changed: with nothing there, both are false.
void TestPortLinks::remove_data()
{
    QTest::addColumn<int>("port");
    // At ports/COMn: "link", "dangling", "folder" or nothing.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<PortLinkResult::Status>("status");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("stays");

    using S = PortLinkResult::Status;
    QTest::newRow("a link") << 3 << "link" << S::Done << true << false;
    QTest::newRow("a link to a pulled adapter") << 4 << "dangling" << S::Done << true << false;
    // Removing reaches further than assigning: port 20 is accepted here, while assign() refuses
    // 17.
    QTest::newRow("a link made by hand above 16") << 20 << "link" << S::Done << true << false;
    // Removing a link that doesn't exist counts as done, with changed telling that there was
    // nothing to do.
    QTest::newRow("nothing there") << 5 << QString() << S::Done << false << false;
    // A folder is not a link, so it is refused and stays, even though this one is empty.
    QTest::newRow("a folder") << 6 << "folder" << S::Occupied << false << true;
    // ports/ a link to a folder elsewhere that holds a COMn link: left there.
    QTest::newRow("ports/ a link to a folder") << 7 << "ports link" << S::Occupied << false << true;
    QTest::newRow("port 0") << 0 << QString() << S::PortOutOfRange << false << false;
}

// Places a neighbour link at COM1 beside the entry under test, removes the entry and checks that
// the neighbour survives. No row uses port 1, so the two don't collide.
void TestPortLinks::remove()
{
    QFETCH(int, port);
    QFETCH(QString, entry);
    QFETCH(PortLinkResult::Status, status);
    QFETCH(bool, changed);
    QFETCH(bool, stays);

    Lab lab;
    QVERIFY(lab.ok());
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // Here ports/ itself is a link, so the COMn paths built below lead through it and the links
    // are really made in the outside folder.
    if (entry == QLatin1String("ports link"))
        QVERIFY(makeLink(outside.path(), lab.ports()));
    else
        QVERIFY(QDir().mkpath(lab.ports()));
    const QString neighbour = lab.ports(QStringLiteral("COM1"));
    QVERIFY(makeLink(lab.dev(QStringLiteral("ttyUSB1")), neighbour));
    const QString link = lab.ports(QStringLiteral("COM%1").arg(port));
    if (entry == QLatin1String("link") || entry == QLatin1String("ports link"))
        QVERIFY(makeLink(lab.dev(QStringLiteral("ttyUSB2")), link));
    else if (entry == QLatin1String("dangling"))
        QVERIFY(makeLink(lab.dev(QStringLiteral("ttyUSB7")), link));
    else if (entry == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(link));

    const PortLinkResult r = PortLinks(lab.settings()).remove(port);
    QCOMPARE(r.status, status);
    QCOMPARE(r.changed, changed);
    if (entry == QLatin1String("ports link")) {
        QCOMPARE(r.occupant, PortLinkResult::Occupant::SymbolicLink);
        QCOMPARE(r.linkPath, lab.ports());
        // The message is compared as a whole: it begins with the port asked for but names the
        // ports folder, which is the reason for the refusal.
        QCOMPARE(r.message(), QStringLiteral("COM%1: %2 is a symbolic link; port links are never "
                                             "made or removed through a link; left alone")
                                  .arg(port)
                                  .arg(lab.ports()));
        // Looks at the outside folder directly rather than through ports/, to show that the link
        // there was not removed.
        QCOMPARE(readLink(outside.filePath(QStringLiteral("COM%1").arg(port))),
                 lab.dev(QStringLiteral("ttyUSB2")));
    } else if (port >= 1) {
        // Port 0 is left out, as it is out of range and no entry was set up for it.
        QVERIFY2(r.message().contains(link), qPrintable(r.message()));
        struct stat st
        {
        };
        // lstat() succeeds for a dangling link too, so a link that was not removed is noticed even
        // when its target is missing.
        QCOMPARE(::lstat(QFile::encodeName(link).constData(), &st) == 0, stays);
    }
    if (entry == QLatin1String("folder"))
        QVERIFY(QFileInfo(link).isDir());
    // Holds for refused calls as well as for successful ones; in the "ports link" row the path
    // leads into the outside folder.
    QCOMPARE(readLink(neighbour), lab.dev(QStringLiteral("ttyUSB1")));
}

// Needs no GUI. The .moc include below it holds the meta-object code for the test class defined in
// this .cpp file.
QTEST_GUILESS_MAIN(TestPortLinks)
#include "tst_portlinks.moc"
