#pragma once

#include <QList>
#include <QString>

// One pseudo-terminal pair with its slave side in raw mode, and optionally a
// symbolic link to the slave's name for the tool to open. The simulator keeps
// a descriptor of the slave open itself, so the master never reads a hangup
// when the tool closes and reopens the port.
class PtyLink
{
public:
    explicit PtyLink(QString linkPath);
    ~PtyLink();

    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    // Creates a new pair and points the link at it. Sets *error on failure.
    bool open(QString *error);

    // Closes both sides at once, as an adapter pulled out, and removes the
    // link if it still points at this pair.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slaveName() const { return m_slaveName; }
    QString linkPath() const { return m_linkPath; }

    // The line speed the tool set on its side, in baud; 0 when it cannot be read.
    int lineBaud() const;
    // The rates a termios line can be set to, from 50 to 4000000 baud.
    static QList<int> settableRates();

private:
    bool makeLink(QString *error);
    void removeLink();

    QString m_linkPath;
    QString m_slaveName;
    int m_master = -1;
    int m_slave = -1;
};
