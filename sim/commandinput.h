#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// Reads command lines from standard input without blocking the event loop.
// At end of input it stops watching, so a closed stdin neither ends the
// simulator nor makes it spin.
class CommandInput : public QObject
{
    Q_OBJECT
public:
    explicit CommandInput(int fd, QObject *parent = nullptr);

signals:
    void lineReceived(const QString &line);

private:
    void readAvailable();
    void stop();

    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    bool m_overlong = false; // inside a line too long to be a command
};
