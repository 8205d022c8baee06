#include "logger/mqttpublisher.h"

#include "logger/mqttspoolentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KeepAliveS = 30;
constexpr int MaxRetryDelayS = 10;
// How long a mosquitto_loop() call may sleep: the thread sees a stop at
// least this often while a connection is being made.
constexpr int LoopSleepMs = 250;
// After DISCONNECT is queued, how long the thread goes on to send it.
constexpr int DisconnectGraceMs = 500;
// Entries are handed to libmosquitto in groups of at least this many: each
// round peeks into the spool, which may read its files.
constexpr std::size_t PumpBatch = 25;

SpoolClock steadyClock()
{
    return [] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count());
    };
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    if (bytes % (1024 * MiB) == 0)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * MiB));
    if (bytes % MiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / MiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString reasonFor(int rc, int errorNumber)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(errorNumber));
    case MOSQ_ERR_EAI:
        return QStringLiteral("the host name cannot be looked up");
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("the connection was lost");
    default:
        return QString::fromLocal8Bit(mosquitto_strerror(rc));
    }
}

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, int queueLimit, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_queueLimit(std::size_t(std::max(1, queueLimit))), m_displayUrl(m_settings.displayUrl()),
      m_spool(std::make_unique<SpoolQueue>(steadyClock(), int(m_queueLimit)))
{
}

bool MqttPublisher::openSpool(const QString &dir, qint64 maxBytes, QString *error, SpoolClock clock)
{
    if (m_mosq) {
        *error = QStringLiteral("mqtt: the spool is opened before the start");
        return false;
    }
    auto spool = std::make_unique<SpoolQueue>(clock ? std::move(clock) : steadyClock(),
                                              int(m_queueLimit), maxBytes);
    // Offline until the broker answers: readings go to the folder meanwhile.
    spool->setOnline(false);
    QString why;
    if (!spool->open(dir, &why)) {
        *error = QStringLiteral("mqtt: ") + why;
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spool = std::move(spool);
        m_spoolDir = QDir::toNativeSeparators(m_spool->store().dir());
        m_spoolMaxBytes = maxBytes;
        m_carried = quint64(m_spool->store().pending());
        collectNotices();
        if (m_carried > 0)
            m_notices << QStringLiteral("mqtt: %1 readings from an earlier run wait in the spool "
                                        "in %2; they go first")
                             .arg(m_carried)
                             .arg(m_spoolDir);
    }
    emitNotices();
    return true;
}

MqttPublisher::~MqttPublisher()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // What is left in memory goes to the folder for the next run.
    m_spool.reset();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        mosquitto_lib_cleanup();
    }
}

bool MqttPublisher::start()
{
    if (m_mosq)
        return false;
    mosquitto_lib_init();
    const QByteArray id = QStringLiteral("th5061e-log-%1-%2")
                              .arg(QSysInfo::machineHostName())
                              .arg(QCoreApplication::applicationPid())
                              .toUtf8();
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) {
        mosquitto_lib_cleanup();
        m_error = QStringLiteral("mqtt: cannot create a client (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(m_mosq, &MqttPublisher::onLog);
    mosquitto_message_callback_set(m_mosq, &MqttPublisher::onMessage);

    const auto refused = [this](const QString &what, int rc) {
        m_error = QStringLiteral("mqtt: %1: %2").arg(what, reasonFor(rc, errno));
        return false;
    };
    const MqttMessage will = availabilityMessage(m_settings, false);
    int rc = mosquitto_will_set(m_mosq, will.topic.constData(), int(will.payload.size()),
                                will.payload.constData(), 1, will.retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return refused(QStringLiteral("cannot set the last will"), rc);
    if (!m_settings.user.isEmpty()) {
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                       m_settings.hasPassword ? password.constData() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(QStringLiteral("cannot set the user name"), rc);
    }
    if (m_settings.tls) {
        if (m_settings.caFile.isEmpty()) {
            rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            const QByteArray ca = m_settings.caFile.toLocal8Bit();
            rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(QStringLiteral("cannot use TLS"), rc);
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void MqttPublisher::publishReading(const readings::Reading &reading)
{
    // Built before the lock, so the network thread never waits on the JSON.
    const QByteArray entry = mqttspoolentry::encode(stateMessage(m_settings, reading));
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // Before its first state, so that Home Assistant has the sensors to put it in.
        if (m_settings.haDiscovery && answeredAtAddress(reading) &&
            m_answered.insert(reading.address).second)
            announce(reading.address);
        m_spool->push(entry);
        collectNotices();
        pump();
    }
    emitNotices();
}

void MqttPublisher::publishAlarm(quint8 address, const QString &rule, bool raised)
{
    const QByteArray entry =
        mqttspoolentry::encode(alarmMessage(m_settings, address, rule, raised));
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_spool->push(entry);
        collectNotices();
        pump();
    }
    emitNotices();
}

void MqttPublisher::finish(int timeoutMs)
{
    if (!m_thread.joinable())
        return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_connected) {
        m_changed.wait_until(lock, deadline, [this] {
            return !m_connected || (m_spool->size() == 0 && m_inFlight.empty());
        });
    }
    if (m_connected) {
        // The will is only for an unclean end; a clean one says offline itself.
        int mid = 0;
        if (publishNow(availabilityMessage(m_settings, false), &mid) == MOSQ_ERR_SUCCESS) {
            m_offlineMid = mid;
            m_changed.wait_until(lock, deadline,
                                 [this] { return !m_connected || m_offlineDelivered; });
        }
    }
    m_stop = true;
    m_disconnecting = true;
    lock.unlock();
    // Queues DISCONNECT and wakes the network thread, which sends it.
    mosquitto_disconnect(m_mosq);
    m_changed.notify_all();
    m_thread.join();
    {
        // Kept for the next run: what memory holds goes to the folder now,
        // so the summary says where it is.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spool->setOnline(false);
        m_spool->syncIfDue();
        collectNotices();
    }
    emitNotices();
}

quint64 MqttPublisher::delivered() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

quint64 MqttPublisher::dropped() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped + m_spool->dropped();
}

quint64 MqttPublisher::undelivered() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return quint64(m_spool->size());
}

MqttPublisher::SpoolCounts MqttPublisher::spoolCounts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return spoolCountsLocked();
}

MqttPublisher::SpoolCounts MqttPublisher::spoolCountsLocked() const
{
    SpoolCounts counts{};
    if (!m_spool->isSpooling())
        return counts;
    const SpoolStore &store = m_spool->store();
    counts.dir = m_spoolDir;
    counts.carried = m_carried;
    counts.spooled = m_spool->stored();
    counts.dropped = store.dropped();
    counts.held = store.pending();
    counts.bytesOnDisk = store.bytesOnDisk();
    // Every entry the folder took is delivered, dropped or still there.
    counts.fromSpool = counts.carried + counts.spooled - counts.dropped - quint64(counts.held);
    return counts;
}

bool MqttPublisher::isConnected() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

void MqttPublisher::run()
{
    const QByteArray host = m_settings.host.toUtf8();
    bool initialised = false;
    for (int attempt = 0;; ++attempt) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            m_connackReason.clear();
        }
        {
            const std::lock_guard<std::mutex> lock(m_logMutex);
            m_logError.clear();
        }
        errno = 0;
        // connect_async sets the host up once; reconnecting keeps it, and the
        // publishing thread's wake-up pipe with it.
        const int rc = initialised ? mosquitto_reconnect_async(m_mosq)
                                   : mosquitto_connect_async(m_mosq, host.constData(),
                                                             m_settings.port, KeepAliveS);
        const int connectErrno = errno;
        if (rc == MOSQ_ERR_INVAL || (!initialised && rc == MOSQ_ERR_NOMEM)) {
            emit notice(QStringLiteral("mqtt: cannot connect to %1 (%2); readings are not "
                                       "published")
                            .arg(m_displayUrl, reasonFor(rc, connectErrno)));
            return;
        }
        initialised = true;
        if (rc != MOSQ_ERR_SUCCESS) {
            // The TLS handshake starts inside the connect call: with the
            // broker's answer already in, it fails there, not in the loop.
            connectionEnded(attemptReason(rc, connectErrno));
            if (!waitBeforeRetry(attempt))
                return;
            continue;
        }
        // Runs the connection until it ends; on_connect resets the attempts.
        int loopRc = MOSQ_ERR_SUCCESS;
        Clock::time_point disconnectBy = Clock::time_point::max();
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop && !m_disconnecting)
                    return;
                if (m_disconnecting && disconnectBy == Clock::time_point::max())
                    disconnectBy = Clock::now() + std::chrono::milliseconds(DisconnectGraceMs);
                if (m_connected)
                    attempt = 0;
            }
            if (Clock::now() > disconnectBy)
                return;
            errno = 0;
            loopRc = mosquitto_loop(m_mosq, LoopSleepMs, 1);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // libmosquitto has sent again what was in flight when the
                // last connection ended: the rest follows it, in order.
                if (m_resendPending && m_connected) {
                    m_resendPending = false;
                    pump();
                }
                m_spool->syncIfDue();
                collectNotices();
            }
            emitNotices();
            if (loopRc != MOSQ_ERR_SUCCESS)
                break;
        }
        const int loopErrno = errno;
        QString reason;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = false;
            if (m_disconnecting)
                return;
            reason = m_connackReason;
        }
        if (reason.isEmpty())
            connectionEnded(attemptReason(loopRc, loopErrno));
        else
            connectionEnded(reason, true);
        if (!waitBeforeRetry(attempt))
            return;
    }
}

QString MqttPublisher::attemptReason(int rc, int errorNumber)
{
    // libmosquitto gives a TLS failure one code and its OpenSSL reason only
    // as a log line, written on this thread by the call that failed; a write
    // the handshake refused comes back as EPROTO.
    if (rc == MOSQ_ERR_TLS || (rc == MOSQ_ERR_ERRNO && errorNumber == EPROTO)) {
        const std::lock_guard<std::mutex> lock(m_logMutex);
        if (!m_logError.isEmpty())
            return m_logError;
    }
    return reasonFor(rc, errorNumber);
}

bool MqttPublisher::waitBeforeRetry(int attempt)
{
    // Every second at first, then less often.
    const int delayS = attempt < 3 ? 1 : std::min(MaxRetryDelayS, 1 << std::min(attempt - 2, 8));
    const Clock::time_point until = Clock::now() + std::chrono::seconds(delayS);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The spool's last writes reach the medium within a second meanwhile.
    while (!m_stop && Clock::now() < until) {
        m_changed.wait_until(lock, std::min(until, Clock::now() + std::chrono::seconds(1)),
                             [this] { return m_stop; });
        m_spool->syncIfDue();
        collectNotices();
        if (!m_notices.isEmpty()) {
            lock.unlock();
            emitNotices();
            lock.lock();
        }
    }
    return !m_stop;
}

void MqttPublisher::connectionEnded(const QString &reason, bool refused)
{
    QString line;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
        if (m_troubleTold)
            return;
        m_troubleTold = true;
        m_spool->setOnline(false);
        const QString what = refused           ? QStringLiteral("%1 refused the connection")
                             : m_everConnected ? QStringLiteral("lost %1")
                                               : QStringLiteral("cannot reach %1");
        if (m_spool->isSpooling())
            line = QStringLiteral("mqtt: %1 (%2); readings are kept in the spool in %3 (at most "
                                  "%4) and sent when it answers")
                       .arg(what.arg(m_displayUrl), reason, m_spoolDir, sizeText(m_spoolMaxBytes));
        else
            line = QStringLiteral("mqtt: %1 (%2); readings are queued (at most %3) and sent when "
                                  "it answers")
                       .arg(what.arg(m_displayUrl), reason)
                       .arg(m_queueLimit);
        collectNotices();
    }
    emit notice(line);
    emitNotices();
}

int MqttPublisher::publishNow(const MqttMessage &message, int *mid)
{
    return mosquitto_publish(m_mosq, mid, message.topic.constData(), int(message.payload.size()),
                             message.payload.constData(), 1, message.retain);
}

void MqttPublisher::announce(quint8 address)
{
    // Not counted as readings; one lost with the connection goes out again
    // on the next, with the others.
    if (!m_connected || m_disconnecting)
        return;
    int mid = 0;
    for (const MqttMessage &m : discoveryMessages(m_settings, address))
        publishNow(m, &mid);
}

void MqttPublisher::pump()
{
    const std::size_t limit = std::size_t(InFlightLimit);
    if (!m_connected || m_disconnecting || m_resendPending ||
        (!m_handed.empty() && m_handed.size() + PumpBatch > limit))
        return;
    while (m_handed.size() < limit) {
        // The oldest entries not yet acknowledged: those handed over first.
        const QVector<SpoolEntry> entries = m_spool->peek(int(limit));
        bool handedAny = false;
        for (const SpoolEntry &entry : entries) {
            if (entry.sequence <= m_lastSent)
                continue;
            if (m_handed.size() >= limit)
                break;
            const std::optional<MqttMessage> message = mqttspoolentry::decode(entry.payload);
            int rc = MOSQ_ERR_INVAL;
            int mid = 0;
            if (message) {
                rc = publishNow(*message, &mid);
                // Not taken at all; tried again on the next round.
                if (rc == MOSQ_ERR_NOMEM)
                    return;
            }
            m_lastSent = entry.sequence;
            m_handed.push_back(entry.sequence);
            handedAny = true;
            // Without a connection libmosquitto keeps it and sends it on the next.
            if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
                m_inFlight[mid] = entry.sequence;
                m_inFlightSequences.insert(entry.sequence);
            } else {
                // One the broker can never take, such as an oversized one.
                ++m_dropped;
                completed(entry.sequence);
            }
        }
        if (!handedAny)
            return;
    }
}

void MqttPublisher::completed(quint64 sequence)
{
    m_inFlightSequences.erase(sequence);
    // Acknowledged to the spool only once nothing older is still on its way.
    const quint64 through =
        m_inFlightSequences.empty() ? m_lastSent : *m_inFlightSequences.begin() - 1;
    if (m_handed.empty() || m_handed.front() > through)
        return;
    m_spool->acknowledgeThrough(through);
    while (!m_handed.empty() && m_handed.front() <= through)
        m_handed.pop_front();
}

void MqttPublisher::collectNotices()
{
    for (const QString &line : m_spool->takeNotices())
        m_notices << QStringLiteral("mqtt: ") + line;
    if (!m_spool->isSpooling())
        return;
    const SpoolStore &store = m_spool->store();
    if (store.dropped() > m_spoolDroppedTold && !m_fullTold) {
        m_notices << QStringLiteral("mqtt: the spool in %1 holds its most (%2); the oldest "
                                    "readings in it are dropped, counted in the summary")
                         .arg(m_spoolDir, sizeText(m_spoolMaxBytes));
        m_fullTold = true;
    }
    if (store.pending() == 0) {
        // Told again when it fills once more.
        m_fullTold = false;
        m_spoolDroppedTold = store.dropped();
        if (m_backlogOpen && m_connected) {
            m_backlogOpen = false;
            m_notices << QStringLiteral("mqtt: %1 readings delivered from the spool in %2")
                             .arg(spoolCountsLocked().fromSpool - m_backlogFromSpool)
                             .arg(m_spoolDir);
        }
    }
}

void MqttPublisher::emitNotices()
{
    QStringList lines;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        lines.swap(m_notices);
    }
    for (const QString &line : lines)
        emit notice(line);
}

void MqttPublisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    QString line;
    {
        const std::lock_guard<std::mutex> lock(p->m_mutex);
        if (rc != 0) {
            // The loop ends this connection next; its reason is this one.
            p->m_connackReason = QString::fromLocal8Bit(mosquitto_connack_string(rc));
            return;
        }
        p->m_connected = true;
        p->m_spool->setOnline(true);
        if (!p->m_everConnected || p->m_troubleTold) {
            line = QStringLiteral("mqtt: connected to %1").arg(p->m_displayUrl);
            if (p->m_everConnected)
                line += QStringLiteral(" again, %1 readings queued").arg(p->m_spool->size());
        }
        if (p->m_spool->isSpooling() && p->m_spool->store().pending() > 0) {
            p->m_backlogOpen = true;
            p->m_backlogFromSpool = p->spoolCountsLocked().fromSpool;
        }
        p->m_everConnected = true;
        p->m_troubleTold = false;
        // A clean session forgets subscriptions, so it is made on every
        // connection; before the availability, which then tells a watcher
        // that the broker has it.
        if (p->m_settings.haDiscovery) {
            const QByteArray status = p->m_settings.discoveryStatusTopic().toUtf8();
            mosquitto_subscribe(p->m_mosq, nullptr, status.constData(), 1);
        }
        // Not counted as readings; sent again on every connection, as a
        // broker without persistence forgets retained messages.
        int mid = 0;
        p->publishNow(availabilityMessage(p->m_settings, true), &mid);
        for (const quint8 address : p->m_answered)
            p->announce(address);
        // New entries only after libmosquitto has sent again what was in
        // flight, which it does once this returns.
        p->m_resendPending = true;
    }
    if (!line.isEmpty())
        emit p->notice(line);
}

void MqttPublisher::onDisconnect(mosquitto *, void *self, int)
{
    auto *p = static_cast<MqttPublisher *>(self);
    {
        const std::lock_guard<std::mutex> lock(p->m_mutex);
        p->m_connected = false;
        p->m_resendPending = false;
        // What comes meanwhile goes to the folder, what memory holds first.
        p->m_spool->setOnline(false);
        p->collectNotices();
    }
    p->m_changed.notify_all();
}

void MqttPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MqttPublisher *>(self);
    {
        const std::lock_guard<std::mutex> lock(p->m_mutex);
        const auto sent = p->m_inFlight.find(mid);
        if (sent != p->m_inFlight.end()) {
            const quint64 sequence = sent->second;
            p->m_inFlight.erase(sent);
            ++p->m_delivered;
            p->completed(sequence);
        } else if (mid == p->m_offlineMid) {
            p->m_offlineDelivered = true;
        }
        p->collectNotices();
        p->pump();
    }
    p->m_changed.notify_all();
    p->emitNotices();
}

void MqttPublisher::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *p = static_cast<MqttPublisher *>(self);
    // A retained "online" is an old one, handed over with the subscription
    // just made on connecting, which announced everything anyway.
    if (!message || message->retain || !message->topic || !p->m_settings.haDiscovery)
        return;
    const QByteArray payload(static_cast<const char *>(message->payload),
                             message->payload ? message->payloadlen : 0);
    if (p->m_settings.discoveryStatusTopic() != QString::fromUtf8(message->topic) ||
        payload != "online")
        return;
    const std::lock_guard<std::mutex> lock(p->m_mutex);
    for (const quint8 address : p->m_answered)
        p->announce(address);
}

void MqttPublisher::onLog(mosquitto *, void *self, int level, const char *text)
{
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto *p = static_cast<MqttPublisher *>(self);
    const std::lock_guard<std::mutex> lock(p->m_logMutex);
    // The first of the attempt: OpenSSL's queue comes oldest first, the
    // cause before what followed from it.
    if (p->m_logError.isEmpty())
        p->m_logError = QString::fromLocal8Bit(text);
}
