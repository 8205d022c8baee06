#include "serial/portcatalog.h"

#include "serial/locktable.h"
#include "serial/portnames.h"
#include "serial/systemtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>
#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ttyUSB2 before ttyUSB10.
bool naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            QStringView da = QStringView(a).mid(i, ei - i);
            QStringView db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// Device (canonical path) → the first link in folder, by name, that leads to it.
QHash<QString, QString> linksIn(const QString &folder)
{
    QHash<QString, QString> byTarget;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.canonicalFilePath();
        if (!target.isEmpty() && !byTarget.contains(target))
            byTarget.insert(target, entry.absoluteFilePath());
    }
    return byTarget;
}

QString canonicalOrSelf(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

int readLatencyTimer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int ms = file.read(32).trimmed().toInt(&ok);
    return ok && ms >= 0 ? ms : -1;
}

#ifdef Q_OS_UNIX
// A UUCP lock file (LCK..name, as QSerialPort and minicom write it) whose
// process still runs. It holds the pid as text, or as a binary int in the
// oldest form.
bool liveLockFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(64);
    qint64 pid = 0;
    const QByteArray first = head.trimmed().split('\n').value(0).trimmed();
    bool ok = false;
    pid = first.toLongLong(&ok);
    if (!ok && head.size() == int(sizeof(qint32))) {
        qint32 binary = 0;
        std::memcpy(&binary, head.constData(), sizeof binary);
        pid = binary;
        ok = true;
    }
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The name a lock file takes for a path: relative to the device root, with
// every '/' as '_' (pts/3 → pts_3), as QSerialPort names its own.
QString lockName(const QString &path, const QString &devRoot)
{
    QString name = path;
    const QString prefix = devRoot + QLatin1Char('/');
    if (name.startsWith(prefix))
        name = name.mid(prefix.size());
    else
        name = QFileInfo(name).fileName();
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}
#endif

// Access, owner group and whether the device is busy, without opening it:
// an open would raise and drop DTR and RTS on an idle port, which resets an
// Arduino, and the catalog is read every second while its dialog is up.
// Busy is a lock held on the node or a UUCP lock file of a live process;
// an exclusive open (TIOCEXCL) without either cannot be seen this way.
// Unknown when this user may not open it, or when neither can be read.
void probe(PortCatalog::Device &device, const QString &devRoot, const QStringList &lockDirs,
           const LockTable *locks)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device.device);
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0)
        return;
    device.group = systemtext::groupName(st.st_gid);
    device.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    device.mayOpen = ::access(path.constData(), R_OK | W_OK) == 0;
    if (!device.mayOpen)
        return;
    QStringList names{lockName(canonicalOrSelf(device.device), devRoot)};
    for (const QString &link : {device.device, device.byId, device.byPath}) {
        if (!link.isEmpty() && !names.contains(lockName(link, devRoot)))
            names << lockName(link, devRoot);
    }
    for (const QString &dir : lockDirs) {
        for (const QString &name : std::as_const(names)) {
            if (liveLockFile(dir + QStringLiteral("/LCK..") + name)) {
                device.use = PortCatalog::Use::Busy;
                return;
            }
        }
    }
    const std::optional<bool> held = locks->holds(st);
    if (held)
        device.use = *held ? PortCatalog::Use::Busy : PortCatalog::Use::Free;
#else
    Q_UNUSED(devRoot);
    Q_UNUSED(lockDirs);
    Q_UNUSED(locks);
    device.mayOpen = true;
#endif
}

bool sameAdapterModel(const PortCatalog::Device &a, const PortCatalog::Device &b)
{
    return a.hasVendorId && b.hasVendorId && a.hasProductId && b.hasProductId &&
           a.vendorId == b.vendorId && a.productId == b.productId &&
           a.serialNumber == b.serialNumber;
}

} // namespace

QList<PortEnumerator::Port> SystemPortEnumerator::ports() const
{
    QList<Port> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        Port port;
        port.device = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        port.hasVendorId = info.hasVendorIdentifier();
        port.vendorId = info.vendorIdentifier();
        port.hasProductId = info.hasProductIdentifier();
        port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

QString PortCatalog::Device::ttyName() const
{
    return QFileInfo(device).fileName();
}

QString PortCatalog::Device::vidPid() const
{
    if (!hasVendorId && !hasProductId)
        return QString();
    const auto hex = [](bool has, quint16 id) {
        return has ? QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')) : QStringLiteral("????");
    };
    return hex(hasVendorId, vendorId) + QLatin1Char(':') + hex(hasProductId, productId);
}

QString PortCatalog::Device::stableName() const
{
    if (!byId.isEmpty() && !byIdShared)
        return byId;
    if (!byPath.isEmpty())
        return byPath;
    return device;
}

bool PortCatalog::Device::operator==(const Device &o) const
{
    return device == o.device && description == o.description && manufacturer == o.manufacturer &&
           serialNumber == o.serialNumber && hasVendorId == o.hasVendorId &&
           vendorId == o.vendorId && hasProductId == o.hasProductId && productId == o.productId &&
           byId == o.byId && byPath == o.byPath && byIdShared == o.byIdShared && use == o.use &&
           mayOpen == o.mayOpen && group == o.group && groupMayOpen == o.groupMayOpen &&
           ftdi == o.ftdi && latencyTimerMs == o.latencyTimerMs;
}

bool PortCatalog::Mapping::operator==(const Mapping &o) const
{
    return port == o.port && kind == o.kind && path == o.path && linkTarget == o.linkTarget &&
           reaches == o.reaches;
}

PortCatalog::PortCatalog(std::unique_ptr<PortEnumerator> enumerator, QString devRoot,
                         QString sysRoot, QStringList lockDirs)
    : m_enumerator(enumerator ? std::move(enumerator) : std::make_unique<SystemPortEnumerator>()),
      m_devRoot(std::move(devRoot)), m_sysRoot(std::move(sysRoot))
{
    // /var/lock is mostly a link to /run/lock: look in each folder once.
    for (const QString &dir : std::as_const(lockDirs)) {
        const QString canonical = canonicalOrSelf(dir);
        if (!m_lockDirs.contains(canonical))
            m_lockDirs << canonical;
    }
}

QList<PortCatalog::Device> PortCatalog::devices() const
{
    const QHash<QString, QString> byId = linksIn(m_devRoot + QStringLiteral("/serial/by-id"));
    const QHash<QString, QString> byPath = linksIn(m_devRoot + QStringLiteral("/serial/by-path"));
    const QString latencyRoot = m_sysRoot + QStringLiteral("/bus/usb-serial/devices/");

    const LockTable locks = LockTable::read();

    QList<Device> devices;
    const QList<PortEnumerator::Port> ports = m_enumerator->ports();
    for (const PortEnumerator::Port &port : ports) {
        if (port.device.isEmpty())
            continue;
        Device d;
        d.device = port.device;
        d.description = port.description;
        d.manufacturer = port.manufacturer;
        d.serialNumber = port.serialNumber;
        d.hasVendorId = port.hasVendorId;
        d.vendorId = port.vendorId;
        d.hasProductId = port.hasProductId;
        d.productId = port.productId;
        const QString canonical = canonicalOrSelf(d.device);
        d.byId = byId.value(canonical);
        d.byPath = byPath.value(canonical);
        // Only ftdi_sio offers the file; other drivers have no such timer.
        const QString latencyFile = latencyRoot + d.ttyName() + QStringLiteral("/latency_timer");
        d.ftdi = (d.hasVendorId && d.vendorId == FtdiVendorId) || QFileInfo::exists(latencyFile);
        if (d.ftdi)
            d.latencyTimerMs = readLatencyTimer(latencyFile);
        probe(d, m_devRoot, m_lockDirs, &locks);
        devices.append(d);
    }

    // udev names a by-id link after model and serial number, so two adapters
    // alike in both share one link, held by whichever came last; the other
    // has none. Adapters with several ports differ by interface and keep one
    // link each, so only a sibling without a link of its own marks a clash.
    for (int i = 0; i < devices.size(); ++i) {
        for (int j = 0; j < devices.size(); ++j) {
            if (i == j || !sameAdapterModel(devices.at(i), devices.at(j)))
                continue;
            const Device &a = devices.at(i);
            const Device &b = devices.at(j);
            if (b.byId.isEmpty() || a.byId.isEmpty() || a.byId == b.byId)
                devices[i].byIdShared = true;
        }
    }

    std::sort(devices.begin(), devices.end(),
              [](const Device &a, const Device &b) { return naturalLess(a.device, b.device); });
    return devices;
}

QList<PortCatalog::Mapping> PortCatalog::mappings(const QString &settingsDir) const
{
    const PortNames names(settingsDir);
    QList<Mapping> mappings;
    for (int port = FirstPort; port <= LastPort; ++port) {
        Mapping m;
        m.port = port;
        m.path = names.deviceFor(port);
        const QFileInfo info(m.path);
        if (info.isSymLink()) {
            m.linkTarget = info.symLinkTarget();
#ifdef Q_OS_UNIX
            // The link's own text, not Qt's absolute reading of it.
            const QByteArray raw = QFile::encodeName(m.path);
            char buffer[4096];
            const ssize_t n = ::readlink(raw.constData(), buffer, sizeof buffer);
            if (n >= 0 && static_cast<size_t>(n) < sizeof buffer)
                m.linkTarget = QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
#endif
            m.reaches = info.canonicalFilePath();
            m.kind = m.reaches.isEmpty() ? Mapping::Kind::DanglingLink : Mapping::Kind::Link;
        } else if (m.path == names.linkPath(port)) {
            m.kind = Mapping::Kind::NotALink;
            m.reaches = info.canonicalFilePath();
        } else {
            m.kind = Mapping::Kind::Fallback;
            m.reaches = info.canonicalFilePath();
        }
        mappings.append(m);
    }
    return mappings;
}
