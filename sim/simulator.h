#pragma once

#include "faultmode.h"
#include "instrumentbus.h"
#include "ptylink.h"
#include "rtuframer.h"
#include "simoptions.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <deque>

class QSocketNotifier;

// Runs the simulated instrument on a pseudo-terminal: frames the requests
// (by their length, else by the line's silence),
// lets the instrument answer, spoils or delays the answers as the fault mode
// says, paces them like a real line, and obeys the command lines.
class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(const SimOptions &options, QObject *parent = nullptr);
    ~Simulator() override;

    // Opens the pseudo-terminal and the time log; prints the ready line.
    bool start(QString *error);

    // Prints the counters and pulls the line; the link goes with it.
    void shutdown();

    void executeCommand(const QString &line);

signals:
    void quitRequested();

private:
    // The values and ramp commands: every instrument reports the values given.
    void setValues(const QString &command, const QString &argument);
    struct PendingReply
    {
        qint64 dueUs;
        QByteArray bytes;
        bool isAnswer; // noise between answers is not counted
    };

    bool openLine(QString *error);
    void closeLine();
    void hangup();
    void readLine();
    void onSilence();
    // 3.5 characters at the line's rate, as Modbus RTU ends a frame.
    int silenceMs() const;
    void flushOutput();
    void handleFrame(const QByteArray &frame, qint64 receivedUs);
    bool atLineBaud();
    QByteArray spoil(const QByteArray &reply, quint8 ownAddress);
    void schedule(const QByteArray &bytes, qint64 receivedUs);
    void scheduleNoise();
    void sendDue();
    void armReplyTimer(qint64 dueUs);
    void onReplyTimer();
    void logRequest(const QByteArray &frame, qint64 receivedUs);
    QByteArray pseudoRandomBytes(int count);
    quint32 nextPseudoRandom();
    qint64 wireTimeUs(int byteCount) const;
    qint64 bitTimeUs(qint64 bits) const;
    QString statsLine() const;
    QString stateLine() const;

    static qint64 monotonicUs();
    static void say(const QString &line);
    static void complain(const QString &line);

    SimOptions m_options;
    InstrumentBus m_bus;
    PtyLink m_pty;
    RtuFramer m_framer;
    // Ends a request the framer cannot end by its length.
    QTimer m_silenceTimer;
    qint64 m_lastChunkUs = 0;
    FaultMode m_fault;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // A timerfd: answers are paced to the microsecond, which a QTimer cannot.
    int m_replyTimerFd = -1;
    QSocketNotifier *m_replyNotifier = nullptr;
    std::deque<PendingReply> m_queue;
    qint64 m_lastDueUs = 0;
    QByteArray m_output;
    quint64 m_received = 0;
    quint64 m_answered = 0;
    QFile m_timeLog;
    quint32 m_garbageState = 0x5EED1234u;
    int m_lastLineBaud = -1; // as last reported, with --line-baud
    bool m_shutDown = false;
};
