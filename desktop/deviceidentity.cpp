/*
 * Remembers which device a port opened by the most lasting name found for it, and later tells
 * whether that device can be opened again. of() is called just after a port opens and picks the
 * name; isPresent() and isBack() then resolve that name afresh at each call. Paths are compared in
 * canonical form, so different links to one device count as equal.
 */
#include "desktop/deviceidentity.h"

#include "serial/portcatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The catalog asked about one device only: its by-id and by-path names.
class OneDevice : public PortEnumerator
{
public:
    explicit OneDevice(QString device) : m_device(std::move(device)) {}
    QList<Port> ports() const override
    {
        Port port;
        port.device = m_device;
        return {port};
    }

private:
    QString m_device;
};

// Empty for an empty path, a missing file or a link that leads nowhere; the callers take empty as
// "no device".
QString canonical(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

bool mayReadAndWrite(const QString &path)
{
#ifdef Q_OS_UNIX
    // A device node can be there while this user has no right to open it.
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    return QFileInfo(path).isReadable() && QFileInfo(path).isWritable();
#endif
}

} // namespace

DeviceIdentity DeviceIdentity::of(const QString &portPath, const QString &devRoot)
{
    DeviceIdentity identity;
    identity.portPath = portPath;
    identity.device = canonical(portPath);
    identity.name = portPath;

    const QFileInfo port(portPath);
    if (port.isSymLink()) {
        // Only the first link is followed. With COM3 -> /dev/serial/by-id/x -> /dev/ttyUSB0 the
        // name kept is the by-id link, which follows the device if it returns as ttyUSB1.
        const QString target = QDir::cleanPath(port.symLinkTarget());
        if (QFileInfo(target).isSymLink()) {
            identity.name = target;
            return identity;
        }
    }
    if (identity.device.isEmpty())
        return identity;
    const PortCatalog catalog(std::make_unique<OneDevice>(identity.device), devRoot);
    const QList<PortCatalog::Device> devices = catalog.devices();
    if (!devices.isEmpty()) {
        const PortCatalog::Device &d = devices.first();
        if (!d.byId.isEmpty())
            identity.name = d.byId;
        else if (!d.byPath.isEmpty())
            identity.name = d.byPath;
    }
    return identity;
}

bool DeviceIdentity::isPresent() const
{
    return !canonical(name).isEmpty();
}

// Comparing what both paths reach now, not the device stored at opening, lets a replugged device
// match under a new node name.
bool DeviceIdentity::isBack(const QString &portPathNow) const
{
    if (!isValid() || portPathNow != portPath)
        return false;
    const QString reached = canonical(portPathNow);
    return !reached.isEmpty() && reached == canonical(name) && mayReadAndWrite(reached);
}
