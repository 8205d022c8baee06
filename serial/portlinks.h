#pragma once

#include "serial/portcatalog.h"

#include <QString>

// The outcome of writing or removing a port link, with what a message needs.
struct PortLinkResult
{
    enum class Status
    {
        Done,
        PortOutOfRange, // port: the number asked for
        Occupied,       // linkPath: something that is not a link is there (occupant)
        Failed          // linkPath: the system refused (reason)
    };

    Status status = Status::Done;
    int port = 0;
    QString linkPath; // the link written or removed, or the path in the way
    QString target;   // what the link points to (assignment)
    // Occupied: what is there instead.
    enum class Occupant
    {
        None,
        Folder,
        RegularFile,
        CharacterDevice,
        BlockDevice,
        NamedPipe,
        Socket,
        SymbolicLink, // the ports folder's place: links are never made through a link
        Other
    };
    Occupant occupant = Occupant::None;
    QString reason;       // Failed: the system's words
    bool changed = false; // Done: false when there was nothing to remove

    bool ok() const { return status == Status::Done; }
    // "a folder", "a regular file", ...
    QString occupantName() const;
    // One line in English, e.g. "COM3: /home/u/.th5061e/ports/COM3 is a
    // folder, not a link; left alone".
    QString message() const;
};

// Writes and removes the links ports/COMn in the settings folder that name
// the device each numbered port opens. A link is replaced atomically, and
// anything there that is not a link is never touched. The folder ports/ is
// opened once, refusing a symbolic link in its place, and every change is
// made relative to that descriptor, so nothing outside it is ever written.
class PortLinks
{
public:
    explicit PortLinks(QString settingsDir);

    // <settings>/ports/COM<port>, absolute.
    QString linkPath(int port) const;

    // Points COM<port> at the device's stable name (by-id, else by-path,
    // else the device itself). Ports 1 to 16 only.
    PortLinkResult assign(int port, const PortCatalog::Device &device) const;
    // Points COM<port> at target as given. Ports 1 to 16 only.
    PortLinkResult assign(int port, const QString &target) const;
    // Removes the link COM<port>; nothing there is not an error. Any port
    // from 1, so that a link made by hand can go too.
    PortLinkResult remove(int port) const;

private:
    QString portsFolder() const;

    QString m_settingsDir;
};
