#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <thread>

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal, so that shutdown runs
// in the event loop and not inside a signal handler. A thread of its own
// waits for them (through a signalfd), so a signal is taken at once even
// while the main thread is held up in a call that blocks, such as opening
// a port or connecting to a gateway; with endIfUnheard() such a hold-up
// ends the process instead of delaying the signal. Linux only; elsewhere
// isValid() is false and the signals keep their default action.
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

    bool isValid() const { return m_thread.joinable(); }

    // When the event loop has not taken a signal within graceMs (the main
    // thread is blocked), writes line to standard error and ends the
    // process with exitCode; rows written stay as they are.
    void endIfUnheard(int graceMs, int exitCode, const QByteArray &line);

signals:
    void received(int signalNumber);

private:
    void run();
    void heard(quint64 number, int signalNumber);

    int m_signalFd = -1;
    int m_stopFd = -1;
    std::thread m_thread;
    std::atomic<int> m_graceMs{-1};
    std::atomic<int> m_exitCode{0};
    QByteArray m_line;
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_heard{0};
};
