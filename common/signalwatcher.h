#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal through a signalfd, so
// that shutdown runs in the event loop and not inside a signal handler.
// Linux only; elsewhere isValid() is false and the signals keep their
// default action.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    // Blocks the watched signals for the calling thread and every thread it
    // starts later, and ignores SIGPIPE so that a vanished reader shows as a
    // failed write; call first thing in main.
    static void blockWatchedSignals();

    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isValid() const { return m_fd >= 0; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
