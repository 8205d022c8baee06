#pragma once

#include <QString>

// Why a serial device would not open, found out after the fact from the
// device itself, in words a person can act on. Free of widgets, so the
// logger's error message and the window's status bar say the same thing.
struct PortProblem
{
    enum class Kind
    {
        None,             // the device opens now; nothing found
        NoSuchDevice,     // missing, or a link to nothing
        PermissionDenied, // the user may not read and write it
        Busy,             // another process holds its lock
        NotSerialDevice,  // a regular file, a folder, a pipe, a device that is no terminal
        Other             // anything else, with the system's words
    };

    Kind kind = Kind::None;
    QString device;
    // NoSuchDevice: where a dangling link points.
    QString linkTarget;
    // PermissionDenied: the device's owner and group, and whether its mode
    // lets that group read and write (joining the group then helps).
    QString owner;
    QString group;
    bool groupMayOpen = false;
    // PermissionDenied: no group a user could join opens it (the group may
    // not, or is root's own): only root (and the owner) may. A udev rule is
    // the fix, never joining root's group.
    bool rootOnly = false;
    bool ownedByRoot = false;
    // PermissionDenied: the permission bits, e.g. 0600.
    int mode = 0;
    // NotSerialDevice: what it is instead.
    enum class Thing
    {
        RegularFile,
        Folder,
        NamedPipe,
        Socket,
        BlockDevice,
        OtherCharacterDevice, // e.g. /dev/null: a device, but no terminal
        Other
    };
    Thing what = Thing::Other;
    // Busy: the process holding the lock, e.g. "pid 812, th5061e-log";
    // empty when it cannot be told.
    QString holder;
    // Other: the system's reason.
    QString reason;
    // Set by the caller when device is what COMn falls back to: the link
    // ports/COMn that was looked for and not found.
    QString missingLink;

    // One line, e.g. "cannot open /dev/ttyUSB0: permission denied (group
    // dialout); to fix: sudo usermod -aG dialout $USER, then log in again".
    QString message() const;
    // mode in octal, e.g. "0600".
    QString modeText() const;
    // what in English, e.g. "a regular file".
    QString whatText() const;
};

// Looks at a device that failed to open: missing or a dangling link, then
// read and write access for this user, then whether it opens and its lock
// (flock, as QSerialDevice takes it) is free. fallbackReason is what the
// failed open said, used when the device itself shows nothing wrong.
PortProblem diagnosePort(const QString &device, const QString &fallbackReason = QString());
