#include "serial/portcatalog.h"

#include "serial/portnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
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
QString groupName(gid_t gid)
{
    if (const group *entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}
#endif

// Access, owner group and whether the device is busy. The busy test opens the
// device the way the serial layer does and tries its lock, then lets go at
// once; an exclusive open by someone else (TIOCEXCL) shows as EBUSY.
void probe(PortCatalog::Device &device)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device.device);
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0)
        return;
    device.group = groupName(st.st_gid);
    device.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    device.mayOpen = ::access(path.constData(), R_OK | W_OK) == 0;
    if (!device.mayOpen)
        return;
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY)
            device.use = PortCatalog::Use::Busy;
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        device.use = PortCatalog::Use::Free;
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        device.use = PortCatalog::Use::Busy;
    }
    ::close(fd);
#else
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
                         QString sysRoot)
    : m_enumerator(enumerator ? std::move(enumerator) : std::make_unique<SystemPortEnumerator>()),
      m_devRoot(std::move(devRoot)), m_sysRoot(std::move(sysRoot))
{
}

QList<PortCatalog::Device> PortCatalog::devices() const
{
    const QHash<QString, QString> byId = linksIn(m_devRoot + QStringLiteral("/serial/by-id"));
    const QHash<QString, QString> byPath = linksIn(m_devRoot + QStringLiteral("/serial/by-path"));
    const QString latencyRoot = m_sysRoot + QStringLiteral("/bus/usb-serial/devices/");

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
        probe(d);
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
        } else if (m.path ==
                   QDir(settingsDir).absoluteFilePath(QStringLiteral("ports/COM%1").arg(port))) {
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
