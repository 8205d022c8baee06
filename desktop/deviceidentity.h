#pragma once

#include <QString>

// Which device a numbered port reached when it opened, by a name that
// survives a replug, and whether that same device is there again.
//
// The name watched, in this order: the target of a ports/COMn link when
// that target is itself a link (a /dev/serial/by-id name, a udev alias);
// the by-id name, else the by-path name, that led to the device; else the
// path the port opened (a ports/COMn link straight to a device with no such
// name, e.g. a pseudo-terminal, counts as back when it leads to a device
// again; /dev/ttySn when there is no link).
struct DeviceIdentity
{
    QString portPath; // what the port opened: <settings>/ports/COMn or /dev/ttyS(n-1)
    QString name;     // what must come back
    QString device;   // where it led when the port opened, canonical

    bool isValid() const { return !portPath.isEmpty(); }

    // For a port that has just opened portPath. devRoot holds serial/by-id
    // and serial/by-path.
    static DeviceIdentity of(const QString &portPath,
                             const QString &devRoot = QStringLiteral("/dev"));

    // The name leads to a device.
    bool isPresent() const;
    // The port would open the same device now: it still opens portPath (the
    // path it resolves to now is portPathNow), that leads where the name
    // does, and this user may read and write it.
    bool isBack(const QString &portPathNow) const;
};
