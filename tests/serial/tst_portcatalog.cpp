/*
 * Checks what a PortCatalog reports about serial devices and COM port links, using a throwaway
 * tree of plain files and symlinks. Lab builds that tree, hands a FakeEnumerator over to the
 * catalog and keeps a raw pointer to it, so a test can change the listed ports and ask again. The
 * data-driven tests build a fresh Lab per row, arrange a lock, a file mode or a link, and compare
 * fresh readings with the values of the row. Lab::ok() has to be checked first, because the
 * constructor can only record a failed setup step, not stop the test.
 */
#include "serial/portcatalog.h"
#include "tests/support/unprivilegedrun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// QTest keeps table cells as QVariant, so the enums used in addColumn and QFETCH must be known as
// metatypes. The macro has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(PortCatalog::Mapping::Kind)
Q_DECLARE_METATYPE(PortCatalog::Use)

namespace {

// The list is public and read anew on each ports() call, so a change made after the catalog took
// ownership shows in its next reading.
class FakeEnumerator : public PortEnumerator
{
public:
    QList<Port> list;
    QList<Port> ports() const override { return list; }
};

// Sets both "has" flags, so the result counts as a USB device with known identifiers even when the
// texts are empty. A port without identifiers is built by hand instead, as ttyS0 is below.
PortEnumerator::Port usbPort(const QString &device, const QString &description,
                             const QString &manufacturer, const QString &serial, quint16 vid,
                             quint16 pid)
{
    PortEnumerator::Port p;
    p.device = device;
    p.description = description;
    p.manufacturer = manufacturer;
    p.serialNumber = serial;
    p.hasVendorId = true;
    p.vendorId = vid;
    p.hasProductId = true;
    p.productId = pid;
    return p;
}

// A fake /dev and /sys with links as udev makes them (relative, ../../ttyX):
//   ttyUSB0, ttyUSB1  two FT232R with the same serial number: one by-id link,
//                     held by ttyUSB1; latency_timer only for ttyUSB0
//   ttyUSB2, ttyUSB3  the two first ports of one FT4232H: one serial number,
//                     a by-id link each (if00, if01)
//   ttyUSB10          a CH340 without serial number
//   ttyACM0           an Arduino, by-id only
//   ttyS0             a built-in port: no identifiers, no links
// plus a stale by-id link to nothing and one to a device nobody lists.
class Lab
{
public:
    // Folders come first, since the files and links are made inside them. Failures of the file,
    // link and latency steps gather in m_ok, which ok() reports.
    Lab()
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("dev/serial/by-id"));
        root.mkpath(QStringLiteral("dev/serial/by-path"));
        root.mkpath(QStringLiteral("sys/bus/usb-serial/devices"));
        root.mkpath(QStringLiteral("settings"));
        root.mkpath(QStringLiteral("lock"));
        // ttyUSB7 is not among the names, which leaves the by-id link to it dangling. touch()
        // stands to the left of && so that one failure does not skip the files after it.
        for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB10", "ttyACM0",
                                 "ttyS0", "ttyUSB9"})
            m_ok = touch(dev(QString::fromLatin1(name))) && m_ok;

        const QString ft232 = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1QZ-if00-port0");
        // Two devices with equal serial numbers compete for one by-id name, and here ttyUSB1 has
        // it. ttyUSB0 therefore gets no by-id link at all.
        link(QStringLiteral("by-id"), ft232, QStringLiteral("ttyUSB1"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-FTDI_Quad_RS232-HS_FT4X-if00-port0"),
             QStringLiteral("ttyUSB2"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-FTDI_Quad_RS232-HS_FT4X-if01-port0"),
             QStringLiteral("ttyUSB3"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-1a86_USB_Serial-if00-port0"),
             QStringLiteral("ttyUSB10"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-Arduino_Uno_7573-if00"),
             QStringLiteral("ttyACM0"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-Gone_Adapter_X1-if00-port0"),
             QStringLiteral("ttyUSB7"));
        link(QStringLiteral("by-id"), QStringLiteral("usb-Unlisted_Thing_Z9-if00-port0"),
             QStringLiteral("ttyUSB9"));
        // The twins sit on different USB ports (0:1 and 0:2), so the by-path name tells them apart
        // where the by-id name can't.
        link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0"),
             QStringLiteral("ttyUSB0"));
        link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0"),
             QStringLiteral("ttyUSB1"));
        link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0-port0"),
             QStringLiteral("ttyUSB2"));
        link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:3:1.1-port0"),
             QStringLiteral("ttyUSB3"));
        link(QStringLiteral("by-path"), QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0"),
             QStringLiteral("ttyUSB10"));

        // The text ends in a newline, as sysfs attributes do, so the reader has to cope with
        // "16\n" and still give 16. ttyUSB1 gets no file, and its latency is expected as -1.
        latency(QStringLiteral("ttyUSB0"), "16\n");
        latency(QStringLiteral("ttyUSB2"), "1\n");
        latency(QStringLiteral("ttyUSB3"), "1\n");

        // Listed out of order, as the system may.
        auto enumerator = std::make_unique<FakeEnumerator>();
        const QString ftdi = QStringLiteral("FTDI");
        enumerator->list = {
            usbPort(dev(QStringLiteral("ttyUSB10")), QStringLiteral("USB Serial"),
                    QStringLiteral("1a86"), QString(), 0x1a86, 0x7523),
            usbPort(dev(QStringLiteral("ttyUSB1")), QStringLiteral("FT232R USB UART"), ftdi,
                    QStringLiteral("A10K1QZ"), 0x0403, 0x6001),
            usbPort(dev(QStringLiteral("ttyUSB0")), QStringLiteral("FT232R USB UART"), ftdi,
                    QStringLiteral("A10K1QZ"), 0x0403, 0x6001),
            usbPort(dev(QStringLiteral("ttyUSB3")), QStringLiteral("Quad RS232-HS"), ftdi,
                    QStringLiteral("FT4X"), 0x0403, 0x6011),
            usbPort(dev(QStringLiteral("ttyUSB2")), QStringLiteral("Quad RS232-HS"), ftdi,
                    QStringLiteral("FT4X"), 0x0403, 0x6011),
            usbPort(dev(QStringLiteral("ttyACM0")), QStringLiteral("Arduino Uno"),
                    QStringLiteral("Arduino (www.arduino.cc)"), QStringLiteral("7573"), 0x2341,
                    0x0043),
        };
        // The identifier flags keep their defaults here; the test expects an empty vidPid() for
        // this port.
        PortEnumerator::Port builtIn;
        builtIn.device = dev(QStringLiteral("ttyS0"));
        enumerator->list.append(builtIn);
        // The pointer must be taken before the move below empties the unique_ptr. From then on the
        // catalog owns the enumerator.
        m_enumerator = enumerator.get();
        // An empty name makes dev() return the dev folder itself. All three locations lie in the
        // temporary folder, so lock files of the real system don't disturb the results.
        m_catalog = std::make_unique<PortCatalog>(std::move(enumerator), dev(QString()),
                                                  m_dir.filePath(QStringLiteral("sys")),
                                                  QStringList{lockDir()});
    }

    bool ok() const { return m_dir.isValid() && m_ok; }
    // With an empty name the result is the folder without a trailing slash, which is the form
    // passed to the catalog and to inotify.
    QString dev(const QString &name) const
    {
        return name.isEmpty() ? m_dir.filePath(QStringLiteral("dev"))
                              : m_dir.filePath(QStringLiteral("dev/") + name);
    }
    QString serial(const QString &folder, const QString &name) const
    {
        return dev(QStringLiteral("serial/") + folder + QLatin1Char('/') + name);
    }
    QString settings() const { return m_dir.filePath(QStringLiteral("settings")); }
    // Where the catalog looks for UUCP lock files.
    QString lockDir() const { return m_dir.filePath(QStringLiteral("lock")); }
    PortCatalog &catalog() { return *m_catalog; }
    FakeEnumerator &enumerator() { return *m_enumerator; }

    // Each call takes a complete new reading, so it sees locks, modes and links changed since the
    // last one. An unlisted name gives a default Device, so a caller that relies on the match
    // compares the device field first.
    PortCatalog::Device device(const QString &name)
    {
        const QList<PortCatalog::Device> all = m_catalog->devices();
        for (const PortCatalog::Device &d : all) {
            if (d.device == dev(name))
                return d;
        }
        return PortCatalog::Device();
    }

private:
    // Sets mode 0660 explicitly, because the mode of a newly made file depends on the umask of
    // whoever runs the tests.
    static bool touch(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    // The target is stored as text and resolved from the link's own folder: from dev/serial/by-id,
    // ../../ttyUSB1 leads to dev/ttyUSB1. symlink() doesn't check that the target exists, so
    // dangling links are made the same way.
    void link(const QString &folder, const QString &name, const QString &tty)
    {
        const QByteArray target = QFile::encodeName(QStringLiteral("../../") + tty);
        m_ok = ::symlink(target.constData(), QFile::encodeName(serial(folder, name)).constData()) ==
                   0 &&
               m_ok;
    }
    // Creates the per-device folder before opening the file in it. The text is flushed when the
    // QFile goes out of scope, before the catalog is built.
    void latency(const QString &tty, const QByteArray &text)
    {
        const QString folder = m_dir.filePath(QStringLiteral("sys/bus/usb-serial/devices/") + tty);
        QFile file(folder + QStringLiteral("/latency_timer"));
        m_ok = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
               file.write(text) == text.size() && m_ok;
    }

    // Declared first and so destroyed last: the tree is still there while the catalog is being
    // torn down.
    QTemporaryDir m_dir;
    bool m_ok = true;
    // Not owned; it points into m_catalog and is valid only as long as that lives.
    FakeEnumerator *m_enumerator = nullptr;
    std::unique_ptr<PortCatalog> m_catalog;
};

// Returns the link text exactly as stored, without resolving it. A missing path and a path that is
// not a link both give an empty string.
QString readLink(const QString &path)
{
    char buffer[4096];
    // readlink() adds no terminating zero, so the returned length has to set the size of the byte
    // array.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

} // namespace

// QTest runs each private slot as a test, and a slot named like another plus _data fills the table
// for it. The test slot then runs once per row.
class TestPortCatalog : public QObject
{
    Q_OBJECT

private slots:
    void sortedWithNumbersAsNumbers();
    void device_data();
    void device();
    void useFromLocksWithoutOpening_data();
    void useFromLocksWithoutOpening();
    void access_data();
    void access();
    void followsTheEnumerator();
    void noSerialFolder();
    void mappings_data();
    void mappings();
};

// In plain text order ttyUSB10 would come between ttyUSB1 and ttyUSB2. The expected list has it
// last, after ttyUSB3, because 10 is compared as a number.
void TestPortCatalog::sortedWithNumbersAsNumbers()
{
    Lab lab;
    QVERIFY(lab.ok());
    QStringList names;
    const QList<PortCatalog::Device> devices = lab.catalog().devices();
    for (const PortCatalog::Device &d : devices)
        names << d.ttyName();
    // ttyUSB9 has a by-id link but nobody lists it: not a device here.
    QCOMPARE(names, QStringList({"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3",
                                 "ttyUSB10"}));
}

void TestPortCatalog::device_data()
{
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("vidPid");
    // Link names in dev/serial/by-id and by-path; empty: none.
    QTest::addColumn<QString>("byId");
    QTest::addColumn<QString>("byPath");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("ftdi");
    QTest::addColumn<int>("latency");
    // What a port link should point to: "by-id", "by-path" or "device".
    QTest::addColumn<QString>("stable");

    const QString ft232 = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1QZ-if00-port0");
    // Shared is true although this device has no by-id link itself: the name belongs to its twin
    // now, and either of the two could hold it.
    QTest::newRow("twin that lost the by-id link")
        << "ttyUSB0"
        << "0403:6001" << QString() << "pci-0000:00:14.0-usb-0:1:1.0-port0" << true << true << 16
        << "by-path";
    // A by-id link exists but is not the stable choice, since the name could lead to the other
    // twin later. This row also covers a missing latency_timer, reported as -1.
    QTest::newRow("twin holding the by-id link, no latency_timer")
        << "ttyUSB1"
        << "0403:6001" << ft232 << "pci-0000:00:14.0-usb-0:2:1.0-port0" << true << true << -1
        << "by-path";
    // Equal serial numbers alone don't make a name shared. Both ports of this chip report FT4X,
    // but their links differ in if00 and if01, so by-id remains the stable choice.
    QTest::newRow("multiport, first interface")
        << "ttyUSB2"
        << "0403:6011"
        << "usb-FTDI_Quad_RS232-HS_FT4X-if00-port0"
        << "pci-0000:00:14.0-usb-0:3:1.0-port0" << false << true << 1 << "by-id";
    QTest::newRow("multiport, second interface")
        << "ttyUSB3"
        << "0403:6011"
        << "usb-FTDI_Quad_RS232-HS_FT4X-if01-port0"
        << "pci-0000:00:14.0-usb-0:3:1.1-port0" << false << true << 1 << "by-id";
    // A missing serial number doesn't rule out the by-id name as long as no other listed device
    // competes for it.
    QTest::newRow("CH340 without serial number")
        << "ttyUSB10"
        << "1a86:7523"
        << "usb-1a86_USB_Serial-if00-port0"
        << "pci-0000:00:14.0-usb-0:4:1.0" << false << false << -1 << "by-id";
    QTest::newRow("by-id only") << "ttyACM0"
                                << "2341:0043"
                                << "usb-Arduino_Uno_7573-if00" << QString() << false << false << -1
                                << "by-id";
    // With neither link the device path itself is the last resort for stableName().
    QTest::newRow("built-in, nothing known")
        << "ttyS0" << QString() << QString() << QString() << false << false << -1 << "device";
}

// Compares one device of a fresh Lab with its row, field by field, and then checks which of its
// names is chosen as the stable one.
void TestPortCatalog::device()
{
    QFETCH(QString, tty);
    QFETCH(QString, vidPid);
    QFETCH(QString, byId);
    QFETCH(QString, byPath);
    QFETCH(bool, shared);
    QFETCH(bool, ftdi);
    QFETCH(int, latency);
    QFETCH(QString, stable);

    Lab lab;
    QVERIFY(lab.ok());
    const PortCatalog::Device d = lab.device(tty);
    // Fails when the device was not found, as lab.device() then returns a default Device whose
    // empty fields could match some of the columns below.
    QCOMPARE(d.device, lab.dev(tty));
    QCOMPARE(d.vidPid(), vidPid);
    QCOMPARE(d.byId, byId.isEmpty() ? QString() : lab.serial(QStringLiteral("by-id"), byId));
    QCOMPARE(d.byPath,
             byPath.isEmpty() ? QString() : lab.serial(QStringLiteral("by-path"), byPath));
    QCOMPARE(d.byIdShared, shared);
    QCOMPARE(d.ftdi, ftdi);
    QCOMPARE(d.latencyTimerMs, latency);
    // Picks the expected name from fields already compared with the fixture above, so a wrong byId
    // or byPath can't confirm itself here.
    const QString expected = stable == QLatin1String("by-id")     ? d.byId
                             : stable == QLatin1String("by-path") ? d.byPath
                                                                  : d.device;
    // Rules out a match of two empty strings in the next comparison.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(d.stableName(), expected);
    // The chosen name leads to this device and no other.
    QCOMPARE(QFileInfo(d.stableName()).canonicalFilePath(),
             QFileInfo(d.device).canonicalFilePath());
}

// The hold column says what the test sets up before it looks; the other two give the use expected
// of those devices. For lock files the text is the file name, a colon and the kind of process id
// written into it.
void TestPortCatalog::useFromLocksWithoutOpening_data()
{
    QTest::addColumn<QString>("hold");
    QTest::addColumn<PortCatalog::Use>("ttyUSB1");
    QTest::addColumn<PortCatalog::Use>("ttyUSB3");

    const PortCatalog::Use free = PortCatalog::Use::Free;
    const PortCatalog::Use busy = PortCatalog::Use::Busy;
    // The test keeps ttyUSB1 open in this row too, so the row shows that an open descriptor
    // without a lock does not count as busy.
    QTest::newRow("nothing held") << "" << free << free;
    // The lock the serial layer takes.
    QTest::newRow("flock") << "flock" << busy << free;
    QTest::newRow("POSIX record lock") << "posix" << busy << free;
    QTest::newRow("lock file of a live process") << "LCK..ttyUSB1:self" << busy << free;
    // The name is the path below dev with slashes turned into underscores: serial/by-id/usb-...
    // becomes serial_by-id_usb-.... It has to be traced back to ttyUSB1, which holds that link,
    // and must not mark the twin ttyUSB0.
    QTest::newRow("lock file named after the by-id link")
        << "LCK..serial_by-id_usb-FTDI_FT232R_USB_UART_A10K1QZ-if00-port0:self" << busy << free;
    QTest::newRow("lock file with a binary pid") << "LCK..ttyUSB1:binary" << busy << free;
    // The process named in the file doesn't exist, so the file must not make the port look busy.
    QTest::newRow("stale lock file") << "LCK..ttyUSB1:dead" << free << free;
    QTest::newRow("lock file of another device") << "LCK..ttyUSB3:self" << free << busy;
}

// Sets up the lock first, then watches the dev folder while the catalog reads, and at the end
// releases the descriptor and looks once more.
void TestPortCatalog::useFromLocksWithoutOpening()
{
    QFETCH(QString, hold);
    QFETCH(PortCatalog::Use, ttyUSB1);
    QFETCH(PortCatalog::Use, ttyUSB3);

    Lab lab;
    QVERIFY(lab.ok());
    const QByteArray target = QFile::encodeName(lab.dev(QStringLiteral("ttyUSB1")));
    // Opened before the inotify watch exists, so this open is not counted among those the catalog
    // might make.
    const int held = ::open(target.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    if (hold == QLatin1String("flock")) {
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    } else if (hold == QLatin1String("posix")) {
        struct flock lock
        {
        };
        // The other fields stay zero, and a length of zero extends the lock to the end of the
        // file. POSIX drops a process's record locks when it closes any descriptor of the file, so
        // an open and close by the catalog, which runs in this process, would also lose the lock.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(held, F_SETLK, &lock), 0);
    } else if (hold.startsWith(QLatin1String("LCK.."))) {
        // For "LCK..ttyUSB1:self" this gives "self", and the section in the next line gives the
        // file name "LCK..ttyUSB1".
        const QString kind = hold.section(QLatin1Char(':'), 1);
        QFile file(QDir(lab.lockDir()).filePath(hold.section(QLatin1Char(':'), 0, 0)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The binary form is the four raw bytes of the process id in the machine's own byte order,
        // with no newline.
        if (kind == QLatin1String("binary")) {
            const qint32 pid = ::getpid();
            file.write(reinterpret_cast<const char *>(&pid), sizeof pid);
        } else {
            // Above the largest pid_max there is no process. UUCP's text form.
            const qint64 pid = kind == QLatin1String("dead") ? 4194305 : ::getpid();
            // Process id 1234 becomes six spaces, 1234 and a newline, 11 bytes in all. The file is
            // closed at the end of this block, so the content is on disk before the catalog looks.
            file.write(QByteArray::number(pid).rightJustified(10, ' ') + "\n");
        }
    }

    // Any open of a device file shows here; the catalog must make none, as
    // an open toggles DTR and RTS on a real port.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // A watch on a folder reports opens of its direct entries by name. It does not reach deeper,
    // so reading dev/serial/by-id causes no event here.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(lab.dev(QString())).constData(),
                                IN_OPEN) >= 0);

    QCOMPARE(lab.device(QStringLiteral("ttyUSB1")).use, ttyUSB1);
    // The twin must stay free in each row, even when the lock file carries the by-id name that
    // both could have.
    QCOMPARE(lab.device(QStringLiteral("ttyUSB0")).use, PortCatalog::Use::Free);
    QCOMPARE(lab.device(QStringLiteral("ttyUSB3")).use, ttyUSB3);

    QStringList opened;
    // The buffer is read as inotify_event structures below, which need their own alignment; a
    // plain char array wouldn't guarantee it.
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    // The descriptor is non-blocking, so read() returns -1 once the queue is empty. On a blocking
    // one the loop would hang in the good case, where no event comes.
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            // Events about the watched folder itself have no name and a length of zero; they are
            // not opens of a device.
            if (event->len > 0)
                opened << QString::fromLocal8Bit(event->name);
            // Records vary in size: the fixed header is followed by len bytes of name including
            // padding.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));

    // A lock goes with its descriptor; a lock file stays.
    ::close(held);
    // For a lock file the expectation is unchanged: "self" still names this running process and
    // stays busy, "dead" stays free.
    QCOMPARE(lab.device(QStringLiteral("ttyUSB1")).use,
             hold.startsWith(QLatin1String("LCK..")) ? ttyUSB1 : PortCatalog::Use::Free);
}

void TestPortCatalog::access_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("mayOpen");
    QTest::addColumn<bool>("groupMayOpen");
    QTest::addColumn<PortCatalog::Use>("use");

    // The file is this user's own, so its owner bits decide.
    QTest::newRow("owner may") << 0600 << true << false << PortCatalog::Use::Free;
    // The kernel uses only the owner bits for the owner, here none, even though the user is in the
    // group as well. The group bits still have to be reported, and the use is unknown without
    // access.
    QTest::newRow("only the group may") << 0060 << false << true << PortCatalog::Use::Unknown;
    // Read permission alone is not enough: a port counts as one that may be opened only with both
    // read and write.
    QTest::newRow("read only") << 0444 << false << false << PortCatalog::Use::Unknown;
    QTest::newRow("nobody may") << 0000 << false << false << PortCatalog::Use::Unknown;
}

void TestPortCatalog::access()
{
    // Root passes the mode checks of the kernel, so the rows that expect mayOpen to be false can
    // hold only for an ordinary user.
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    QFETCH(int, mode);
    QFETCH(bool, mayOpen);
    QFETCH(bool, groupMayOpen);
    QFETCH(PortCatalog::Use, use);

    Lab lab;
    QVERIFY(lab.ok());
    const QString path = lab.dev(QStringLiteral("ttyUSB2"));
    // Replaces the 0660 that Lab gave the file, and must therefore come after Lab is built.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
    const PortCatalog::Device d = lab.device(QStringLiteral("ttyUSB2"));
    QCOMPARE(d.mayOpen, mayOpen);
    QCOMPARE(d.groupMayOpen, groupMayOpen);
    QCOMPARE(d.use, use);
    // New files take the effective group of the process, so that group's name is the one expected.
    // The pointer refers to static storage and must not be freed.
    const group *own = ::getgrgid(::getegid());
    QVERIFY(own);
    QCOMPARE(d.group, QString::fromLocal8Bit(own->gr_name));
}

// Shows that the catalog keeps no old answer: the same object is asked before and after a device
// goes away.
void TestPortCatalog::followsTheEnumerator()
{
    Lab lab;
    QVERIFY(lab.ok());
    const QList<PortCatalog::Device> before = lab.catalog().devices();
    // Without a change two readings must compare equal, otherwise the inequality checked further
    // down would prove nothing.
    QCOMPARE(lab.catalog().devices(), before);

    // ttyUSB0 pulled: its twin's by-id name is no longer shared.
    lab.enumerator().list.removeIf([&](const PortEnumerator::Port &p) {
        return p.device == lab.dev(QStringLiteral("ttyUSB0"));
    });
    // The by-path link goes with the device, as udev would do it. The file dev/ttyUSB0 remains, so
    // the shorter list comes from the enumerator and not from the folder.
    QVERIFY(QFile::remove(lab.serial(QStringLiteral("by-path"),
                                     QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0"))));
    const QList<PortCatalog::Device> after = lab.catalog().devices();
    QVERIFY(after != before);
    QCOMPARE(after.size(), before.size() - 1);
    const PortCatalog::Device twin = lab.device(QStringLiteral("ttyUSB1"));
    QVERIFY(!twin.byIdShared);
    // With the twin gone, the stable name of ttyUSB1 moves from by-path, as in the device() table,
    // to by-id.
    QCOMPARE(twin.stableName(), twin.byId);
}

// Builds its own small tree instead of a Lab, because the point is what happens when dev/serial
// and sys don't exist at all.
void TestPortCatalog::noSerialFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dev")));
    const QString tty = dir.filePath(QStringLiteral("dev/ttyUSB0"));
    QVERIFY(QFile(tty).open(QIODevice::WriteOnly));
    auto enumerator = std::make_unique<FakeEnumerator>();
    // Both ports are listed, but only the file for ttyUSB0 exists; ttyUSB5 plays a device that
    // vanished after it was listed.
    enumerator->list = {usbPort(tty, QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                                QStringLiteral("A1"), 0x0403, 0x6001),
                        usbPort(dir.filePath(QStringLiteral("dev/ttyUSB5")), QString(), QString(),
                                QString(), 0x0403, 0x6001)};
    const PortCatalog catalog(std::move(enumerator), dir.filePath(QStringLiteral("dev")),
                              dir.filePath(QStringLiteral("sys")));
    const QList<PortCatalog::Device> devices = catalog.devices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.at(0).byId, QString());
    QCOMPARE(devices.at(0).byPath, QString());
    QCOMPARE(devices.at(0).stableName(), tty);
    QVERIFY(devices.at(0).ftdi);
    // A missing sys folder gives the same -1 as a missing latency_timer file, and does not stop
    // the device from being recognised as FTDI.
    QCOMPARE(devices.at(0).latencyTimerMs, -1);
    QCOMPARE(devices.at(0).use, PortCatalog::Use::Free);
    // Listed but gone by the time it is looked at.
    QCOMPARE(devices.at(1).use, PortCatalog::Use::Unknown);
    QVERIFY(!devices.at(1).mayOpen);
}

// The cells use short forms that mappings() expands: a leading @ means a path in the fake dev,
// which can't be written here because the temporary folder is not known yet.
void TestPortCatalog::mappings_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<PortCatalog::Mapping::Kind>("kind");
    // "ports": <settings>/ports/COMn; otherwise the path itself.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("linkTarget");
    // A device under the fake dev, or "" for nothing.
    QTest::addColumn<QString>("reaches");

    using Kind = PortCatalog::Mapping::Kind;
    QTest::newRow("COM1, absolute by-id link") << 1 << Kind::Link << "ports"
                                               << "@by-id/usb-FTDI_Quad_RS232-HS_FT4X-if00-port0"
                                               << "ttyUSB2";
    // Read from settings/ports, ../../ is the root of the temporary folder, so the link leads to
    // dev/serial/by-path there.
    QTest::newRow("COM2, relative by-path link")
        << 2 << Kind::Link << "ports"
        << "../../dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
        << "ttyUSB0";
    QTest::newRow("COM3, adapter pulled") << 3 << Kind::DanglingLink << "ports"
                                          << "@by-id/usb-Gone_Adapter_X1-if00-port0" << QString();
    // A folder is no link, so the link target is empty, but the path still reaches something: the
    // folder itself.
    QTest::newRow("COM4, a folder") << 4 << Kind::NotALink << "ports" << QString() << "@COM4";
    // The fallback counts from zero: COM5 maps to /dev/ttyS4. This is a path of the real system,
    // and "@sys" makes the test look up what it leads to on the machine at hand.
    QTest::newRow("COM5, nothing") << 5 << Kind::Fallback << "/dev/ttyS4" << QString() << "@sys";
    QTest::newRow("COM16, straight to the device") << 16 << Kind::Link << "ports"
                                                   << "@ttyUSB10"
                                                   << "ttyUSB10";
}

// Sets up the same port entries for each row and checks one mapping in detail, along with the size
// and order of the whole list.
void TestPortCatalog::mappings()
{
    QFETCH(int, port);
    QFETCH(PortCatalog::Mapping::Kind, kind);
    QFETCH(QString, path);
    QFETCH(QString, linkTarget);
    QFETCH(QString, reaches);

    Lab lab;
    QVERIFY(lab.ok());
    QDir ports(lab.settings());
    QVERIFY(ports.mkdir(QStringLiteral("ports")));
    QVERIFY(ports.cd(QStringLiteral("ports")));
    // "@x": a path in the fake tree, written absolute.
    const auto resolve = [&](const QString &text) {
        if (!text.startsWith(QLatin1Char('@')))
            return text;
        const QString rest = text.mid(1);
        if (rest.startsWith(QLatin1String("by-")))
            return lab.serial(rest.section(QLatin1Char('/'), 0, 0),
                              rest.section(QLatin1Char('/'), 1));
        return lab.dev(rest);
    };
    // COM17 lies past the last port and must not appear: the result has exactly 16 entries. COM5
    // is absent on purpose and exercises the fallback.
    const QString links[][2] = {
        {QStringLiteral("COM1"),
         resolve(QStringLiteral("@by-id/usb-FTDI_Quad_RS232-HS_FT4X-if00-port0"))},
        {QStringLiteral("COM2"),
         QStringLiteral("../../dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")},
        {QStringLiteral("COM3"), resolve(QStringLiteral("@by-id/usb-Gone_Adapter_X1-if00-port0"))},
        {QStringLiteral("COM16"), lab.dev(QStringLiteral("ttyUSB10"))},
        {QStringLiteral("COM17"), lab.dev(QStringLiteral("ttyUSB0"))},
    };
    for (const auto &link : links)
        QCOMPARE(::symlink(QFile::encodeName(link[1]).constData(),
                           QFile::encodeName(ports.filePath(link[0])).constData()),
                 0);
    QVERIFY(ports.mkdir(QStringLiteral("COM4")));

    const QList<PortCatalog::Mapping> all = lab.catalog().mappings(lab.settings());
    QCOMPARE(all.size(), 16);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all.at(i).port, i + 1);

    // Entry i holds port i + 1, as just checked, so port 16 is found at index 15.
    const PortCatalog::Mapping m = all.at(port - 1);
    QCOMPARE(m.kind, kind);
    const QString own = ports.filePath(QStringLiteral("COM%1").arg(port));
    QCOMPARE(m.path, path == QLatin1String("ports") ? own : path);
    QCOMPARE(m.linkTarget, resolve(linkTarget));
    // Compares the link on disk with the row too, so the reported target is the stored text,
    // relative links included. For COM4 and COM5 both sides are empty.
    QCOMPARE(readLink(own), resolve(linkTarget));
    // Canonical paths are compared because the temporary folder may itself lie behind a symlink.
    // When /dev/ttyS4 doesn't exist, its canonical path is empty and an empty reaches is expected.
    if (reaches == QLatin1String("@COM4"))
        QCOMPARE(m.reaches, QFileInfo(own).canonicalFilePath());
    else if (reaches == QLatin1String("@sys"))
        QCOMPARE(m.reaches, QFileInfo(path).canonicalFilePath());
    else
        QCOMPARE(m.reaches,
                 reaches.isEmpty() ? QString() : QFileInfo(lab.dev(reaches)).canonicalFilePath());
}

// Runs with a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPortCatalog)
#include "tst_portcatalog.moc"
