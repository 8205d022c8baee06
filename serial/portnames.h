#pragma once

#include <QString>

// Maps a port number to the device path the tool opens. On POSIX a link
// ports/COMn beside the settings file names the device for port n, so a
// USB adapter or a pseudo-terminal can stand in for a numbered port.
class PortNames
{
public:
    explicit PortNames(QString settingsDir);

    // Empty for a port number below 1.
    QString deviceFor(int port) const;
    // <settings>/ports/COM<port>, absolute, whether or not it exists.
    QString linkPath(int port) const;
    // The link looked for and not found when deviceFor() falls back to
    // /dev/ttyS(port-1); empty when the link is there (and on Windows).
    QString missingLink(int port) const;

private:
    QString m_settingsDir;
};
