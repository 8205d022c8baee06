#pragma once

#include "logger/mqttpayload.h"
#include "logger/mqttsettings.h"
#include "readings/reading.h"
#include "spool/spoolqueue.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct mosquitto;

// Publishes the readings to an MQTT broker through libmosquitto, whose
// network loop runs on a thread of its own: publishReading() only queues, so
// the polling never waits for the broker. Readings and alarms wait in a
// SpoolQueue: in memory (bounded; without a spool folder the oldest dropped
// and counted when it is full) and, with openSpool(), in the spool folder
// while the broker is away or after a restart. They go out oldest first, and
// leave the queue only when the broker has acknowledged them (QoS 1), so a
// kill loses nothing the spool holds. The thread reconnects by itself, every
// second at first and then less often, up to every 10 s. On each connection it marks
// PREFIX/availability online (its last will marks it offline). With Home Assistant discovery it
// announces each address once it has answered, again on every connection,
// and again whenever Home Assistant says "online" on its status topic (it
// has started, perhaps with a broker that forgot the retained messages).
// Everything goes with QoS 1, retained.
class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultQueueLimit = 10000;
    // Messages handed to libmosquitto and not yet acknowledged, at most.
    static constexpr int InFlightLimit = 100;

    explicit MqttPublisher(MqttSettings settings, int queueLimit = DefaultQueueLimit,
                           QObject *parent = nullptr);
    // Stops the thread without waiting for the broker.
    ~MqttPublisher() override;

    // Before start(): what cannot be delivered is kept in dir as well, at
    // most maxBytes (the oldest dropped and counted past it); what an earlier
    // run left there goes out first. False with *error naming the folder when
    // it cannot be made or written, or another process uses it. clock: the
    // spool's sync clock in ms (tests and benchmarks inject one).
    bool openSpool(const QString &dir, qint64 maxBytes, QString *error, SpoolClock clock = {});

    // Starts the network thread. False when libmosquitto refuses the settings
    // (errorString() says why); a broker that does not answer is no failure.
    bool start();
    QString errorString() const { return m_error; }

    // Queues the reading's state message, after the discovery messages of
    // an address that answers for the first time; never waits.
    void publishReading(const readings::Reading &reading);

    // Queues an alarm's ON or OFF in the readings' queue, so that it waits
    // for the broker as they do; never waits.
    void publishAlarm(quint8 address, const QString &rule, bool raised);

    // Gives what is queued up to timeoutMs to reach the broker, marks the
    // logger offline and disconnects. Waits only while connected.
    void finish(int timeoutMs);

    // Readings the broker acknowledged, dropped from a full queue, and not
    // (yet) acknowledged.
    quint64 delivered() const;
    quint64 dropped() const;
    quint64 undelivered() const;
    bool isConnected() const;

    // With a spool folder: what it holds, and what went through it.
    struct SpoolCounts
    {
        QString dir;        // empty: memory only
        quint64 carried;    // found there at the start, from an earlier run
        quint64 spooled;    // written there in this run
        quint64 fromSpool;  // delivered from it
        quint64 dropped;    // dropped from it past the bound, or damaged
        qint64 held;        // still there
        qint64 bytesOnDisk; // what its segments take
    };
    SpoolCounts spoolCounts() const;

signals:
    // A line for standard error, without the program's name. Emitted from the
    // network thread: connect with a receiver in the main thread.
    void notice(const QString &line);

private:
    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onPublish(mosquitto *mosq, void *self, int mid);
    static void onLog(mosquitto *mosq, void *self, int level, const char *text);
    static void onMessage(mosquitto *mosq, void *self, const struct mosquitto_message *message);

    void run();
    // Hands queued readings to libmosquitto while connected; m_mutex held.
    void pump();
    // The broker has it (or it can never be sent): off the spool once
    // everything before it is too; m_mutex held.
    void completed(quint64 sequence);
    // The spool's notices, and that its backlog has gone out, into
    // m_notices; m_mutex held.
    void collectNotices();
    // Emits what collectNotices() gathered; m_mutex not held.
    void emitNotices();
    SpoolCounts spoolCountsLocked() const;
    // Waits for the next connection attempt; false when stopping.
    bool waitBeforeRetry(int attempt);
    // Tells of a failed attempt or a loss, once until the next connection;
    // refused: the broker answered and said no (its reason given).
    void connectionEnded(const QString &reason, bool refused = false);
    // Why an attempt failed with rc: for TLS the first error libmosquitto
    // logged during it, which holds OpenSSL's reason.
    QString attemptReason(int rc, int errorNumber);
    // mosquitto_publish() with QoS 1; its result code.
    int publishNow(const MqttMessage &message, int *mid);
    // Sends the discovery messages of an address while connected; m_mutex held.
    void announce(quint8 address);

    MqttSettings m_settings;
    std::size_t m_queueLimit;
    QString m_displayUrl;
    QString m_error;
    mosquitto *m_mosq = nullptr;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<SpoolQueue> m_spool;
    QString m_spoolDir;
    qint64 m_spoolMaxBytes = 0;
    // Handed to libmosquitto, not yet acknowledged: by message id, the
    // entry's sequence. libmosquitto keeps them across a reconnect and sends
    // them again first.
    std::map<int, quint64> m_inFlight;
    std::set<quint64> m_inFlightSequences;
    // Handed over and not yet acknowledged to the spool, oldest first.
    std::deque<quint64> m_handed;
    quint64 m_lastSent = 0;
    // On a connection, libmosquitto sends what was in flight again after
    // on_connect returns; new entries wait until it has.
    bool m_resendPending = false;
    quint64 m_carried = 0;
    // At a connection: the spool folder's entries, to tell when they are out.
    bool m_backlogOpen = false;
    quint64 m_backlogFromSpool = 0;
    bool m_fullTold = false;
    quint64 m_spoolDroppedTold = 0;
    QStringList m_notices;
    // The addresses that have answered, announced on every connection.
    std::set<quint8> m_answered;
    int m_offlineMid = -1;
    bool m_offlineDelivered = false;
    quint64 m_delivered = 0;
    quint64 m_dropped = 0;
    bool m_connected = false;
    bool m_everConnected = false;
    // A failed attempt or a loss was told; the next connection says "again".
    bool m_troubleTold = false;
    bool m_stop = false;
    bool m_disconnecting = false;
    QString m_connackReason;
    // libmosquitto's first error line of the attempt, e.g. why TLS failed. A
    // lock of its own: libmosquitto may log from inside a call made with
    // m_mutex held.
    std::mutex m_logMutex;
    QString m_logError;
};
