#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The serial devices the system lists, as the serial port layer reports them.
class PortEnumerator
{
public:
    struct Port
    {
        QString device; // e.g. /dev/ttyUSB0
        QString description;
        QString manufacturer;
        QString serialNumber;
        bool hasVendorId = false;
        quint16 vendorId = 0;
        bool hasProductId = false;
        quint16 productId = 0;
    };

    virtual ~PortEnumerator() = default;
    virtual QList<Port> ports() const = 0;
};

// Over QSerialPortInfo::availablePorts().
class SystemPortEnumerator : public PortEnumerator
{
public:
    QList<Port> ports() const override;
};

// Every serial device with what a person needs to tell adapters apart and to
// map one to a numbered port, and what each numbered port reaches now. The
// device and sysfs roots are given so that a test can stand up a fake tree.
class PortCatalog
{
public:
    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 16;
    static constexpr quint16 FtdiVendorId = 0x0403;

    enum class Use
    {
        Unknown, // not looked at: no access for this user, or no lock table to read
        Free,
        Busy // a lock is held on it, or a live process has its UUCP lock file
    };

    struct Device
    {
        QString device; // as the enumerator lists it
        QString description;
        QString manufacturer;
        QString serialNumber;
        bool hasVendorId = false;
        quint16 vendorId = 0;
        bool hasProductId = false;
        quint16 productId = 0;
        // Full paths of the links in <dev>/serial/by-id and by-path that lead
        // to it; empty when there is none.
        QString byId;
        QString byPath;
        // Another adapter claims the same by-id name (same model and serial
        // number): the link follows whichever was plugged in last.
        bool byIdShared = false;
        Use use = Use::Unknown;
        bool mayOpen = false; // access(2) read and write for this user
        // The device's group, and whether its mode lets that group read and
        // write (joining it then helps).
        QString group;
        bool groupMayOpen = false;
        bool ftdi = false;
        int latencyTimerMs = -1; // FTDI latency timer; -1 unknown

        // The device's file name, e.g. ttyUSB0.
        QString ttyName() const;
        // "0403:6001"; empty when the enumerator gave neither identifier.
        QString vidPid() const;
        // What a port link should point to so it survives replugs: the by-id
        // name unless there is none or it is shared, else the by-path name
        // (stable while the adapter stays in the same socket), else the
        // device itself.
        QString stableName() const;

        bool operator==(const Device &other) const;
        bool operator!=(const Device &other) const { return !(*this == other); }
    };

    struct Mapping
    {
        enum class Kind
        {
            Link,         // ports/COMn is a link to something that exists
            DanglingLink, // ports/COMn is a link to nothing: opening fails
            NotALink,     // something else is at ports/COMn; the window opens it as is
            Fallback      // no ports/COMn: the window opens /dev/ttyS(n-1)
        };

        int port = 0;
        Kind kind = Kind::Fallback;
        QString path;       // what the window opens for this port
        QString linkTarget; // the link's text, as written
        // The file reached after every link, absolute; empty when nothing
        // is there.
        QString reaches;

        bool operator==(const Mapping &other) const;
        bool operator!=(const Mapping &other) const { return !(*this == other); }
    };

    // A null enumerator means the system's. lockDirs: where UUCP lock files
    // (LCK..name) are looked for.
    explicit PortCatalog(std::unique_ptr<PortEnumerator> enumerator = nullptr,
                         QString devRoot = QStringLiteral("/dev"),
                         QString sysRoot = QStringLiteral("/sys"),
                         QStringList lockDirs = {QStringLiteral("/run/lock"),
                                                 QStringLiteral("/var/lock")});

    // Sorted by device path, numbers in names compared as numbers. Opens no
    // device: whether one is busy comes from /proc/locks and lock files.
    QList<Device> devices() const;
    // COM1 to COM16 for the settings folder (the folder of comm.set).
    QList<Mapping> mappings(const QString &settingsDir) const;

    QString devRoot() const { return m_devRoot; }
    QString sysRoot() const { return m_sysRoot; }

private:
    std::unique_ptr<PortEnumerator> m_enumerator;
    QString m_devRoot;
    QString m_sysRoot;
    QStringList m_lockDirs;
};
