/*
 * Carries readings to InfluxDB through a spool, with at most one request open. take() pushes a
 * reading's line, schedule() sets a timer, and send() posts the oldest lines without removing
 * them. onFinished() has judge() sort the answer, then acknowledges the batch, halves the batch
 * limit or lets keep() set a back-off, and schedules again. These steps share m_reply, the open
 * request, m_retryMs, the wait in force, and m_batchLast, how far an answer may acknowledge.
 * start() opens the spool first; finish() drives the last requests in its own event loop and
 * closes it.
 */
#include "logger/influxsink.h"

#include "logger/influxpoint.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <chrono>

namespace {

// Steady rather than wall time, so a change of the system clock does not disturb the spool's sync
// intervals.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The database's own words, short enough for one line of standard error.
QString answerText(const QByteArray &body)
{
    // simplified() turns line breaks into single blanks, which keeps the text on one line. judge()
    // also looks for the dropped count in this shortened text.
    QString text = QString::fromUtf8(body.left(400)).simplified();
    if (text.size() > 200)
        text = text.left(200) + QStringLiteral("...");
    return text;
}

} // namespace

InfluxSink::InfluxSink(const InfluxSettings &settings, const QString &port, const QString &spoolDir,
                       qint64 spoolMaxBytes, int finishMs, SpoolClock clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_port(port), m_spoolDir(spoolDir),
      m_finishMs(finishMs), m_queue(clock ? std::move(clock) : SpoolClock(steadyMs),
                                    SpoolQueue::DefaultMemoryLimit, spoolMaxBytes)
{
    m_steady.start();
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &InfluxSink::send);
    m_syncTimer.setInterval(1000);
    connect(&m_syncTimer, &QTimer::timeout, this, [this] { m_queue.syncIfDue(); });
    // No cookies, no cache: each request stands alone.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

InfluxSink::~InfluxSink()
{
    // finish() leaves no reply behind, so this is for a sink destroyed with a request still open.
    // Its lines were not acknowledged.
    if (m_reply)
        m_reply->abort();
    m_queue.close();
}

bool InfluxSink::start(const readings::RecordHeader &run)
{
    Q_UNUSED(run);
    // With no directory the queue is never opened and works from memory. A failed open leaves its
    // reason in m_error for errorString().
    if (!m_spoolDir.isEmpty() && !m_queue.open(m_spoolDir, &m_error))
        return false;
    for (const QString &line : m_queue.takeNotices())
        emit notice(line);
    if (m_queue.size() > 0)
        emit notice(QStringLiteral("influx: %1 readings from an earlier run wait in the spool; "
                                   "they go first")
                        .arg(m_queue.size()));
    m_syncTimer.start();
    // m_lastRequestMs starts at -MinIntervalMs, so lines from an earlier run are due at once.
    schedule();
    return true;
}

void InfluxSink::take(const readings::Reading &reading)
{
    const QByteArray line = influxLine(reading, m_port);
    if (line.isEmpty())
        return;
    m_queue.push(line);
    for (const QString &text : m_queue.takeNotices())
        emit notice(text);
    // A running timer already covers a small queue. A full batch calls schedule() again to bring
    // the sending forward, though not ahead of a back-off.
    if (!m_sendTimer.isActive() || m_queue.size() >= m_batchLimit)
        schedule();
}

// Sends now without waiting out MinIntervalMs, but leaves an open request or a back-off alone.
void InfluxSink::flush()
{
    if (!m_reply && m_queue.size() > 0 && m_retryMs == 0)
        send();
}

void InfluxSink::schedule()
{
    // Nothing to time while a request is open: onFinished() calls this again once it is answered.
    if (m_reply || m_queue.size() == 0) {
        m_sendTimer.stop();
        return;
    }
    const qint64 now = m_steady.elapsed();
    // 0 lies in the past and so means at once; it stands when a full batch waits and no back-off
    // is in force.
    qint64 at = 0;
    if (m_retryMs > 0)
        at = m_retryAtMs;
    else if (m_queue.size() < m_batchLimit)
        at = m_lastRequestMs + MinIntervalMs;
    // With the last request at 5000, now at 5300 and 12 lines waiting, at is 6000 and the delay
    // 700 ms. A time already past gives 0.
    const int delay = int(std::clamp<qint64>(at - now, 0, MaxRetryMs));
    // A timer that fires earlier is kept; restarting it with each reading could put the sending
    // off again and again.
    if (m_sendTimer.isActive() && m_sendTimer.remainingTime() <= delay)
        return;
    m_sendTimer.start(delay);
}

void InfluxSink::send()
{
    m_sendTimer.stop();
    if (m_reply)
        return;
    // Only a look: the entries stay queued until onFinished() acknowledges them, so a failed
    // request loses nothing.
    const QVector<SpoolEntry> entries = m_queue.peek(m_batchLimit);
    if (entries.isEmpty())
        return;
    QByteArray body;
    qsizetype size = 0;
    for (const SpoolEntry &entry : entries)
        size += entry.payload.size() + 1;
    body.reserve(size);
    for (const SpoolEntry &entry : entries) {
        body += entry.payload;
        body += '\n';
    }
    // Lines pushed while the request is open get later sequences, so acknowledging through this
    // one leaves them queued.
    m_batchLast = entries.constLast().sequence;
    m_batchLines = int(entries.size());

    QNetworkRequest request(m_settings.writeUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain; charset=utf-8"));
    if (!m_settings.token.isEmpty())
        request.setRawHeader("Authorization", "Token " + m_settings.token.toUtf8());
    // A request that runs out of time finishes with an error and no status, which judge() takes as
    // Unreachable.
    request.setTransferTimeout(RequestTimeoutMs);
    if (m_settings.tls && !m_settings.caFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's certificates for this request instead of adding to them.
        tls.setCaCertificates(QSslCertificate::fromPath(m_settings.caFile));
        request.setSslConfiguration(tls);
    }
    // Taken as the request starts, so MinIntervalMs counts from start to start and not from the
    // answer.
    m_lastRequestMs = m_steady.elapsed();
    m_reply = m_network.post(request, body);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

// Sorts a finished reply into one of the answers. The special 4xx codes must be tested before the
// general 4xx range, which would drop their lines as bad data. dropped is set for Rejected and has
// no meaning for the other answers.
InfluxSink::Answer InfluxSink::judge(QNetworkReply *reply, int lines, QString *why,
                                     quint64 *dropped) const
{
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, as with a refused connection or a timeout.
    if (!code.isValid()) {
        *why = reply->errorString();
        return Answer::Unreachable;
    }
    const int status = code.toInt();
    const QString reason = QString::fromLatin1(
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const QString said = answerText(reply->readAll());
    *why = QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed();
    if (!said.isEmpty())
        *why += QStringLiteral(": ") + said;
    if (status >= 200 && status < 300)
        return Answer::Written;
    if (status == 401 || status == 403 || status == 404)
        return Answer::Refused;
    if (status == 413) {
        // One line too large for the database is bad data like any other.
        *dropped = quint64(lines);
        return lines > 1 ? Answer::Split : Answer::Rejected;
    }
    if (status >= 400 && status < 500) {
        // A partial write says how many it dropped; the rest were written.
        static const QRegularExpression droppedCount(QStringLiteral("dropped=([0-9]+)"));
        // For 100 lines and "dropped=3", 3 count as dropped and 97 as written. Without a count the
        // whole batch is taken as dropped; a count above the batch is capped, since onFinished()
        // subtracts it from the batch's size.
        const QRegularExpressionMatch match = droppedCount.match(said);
        *dropped = match.hasMatch() ? std::min<quint64>(match.captured(1).toULongLong(), lines)
                                    : quint64(lines);
        return Answer::Rejected;
    }
    return Answer::Unreachable;
}

void InfluxSink::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // A reply that is no longer the current one must not acknowledge another batch's lines.
    if (reply != m_reply)
        return;
    // Cleared first, since schedule() and send() do nothing while a reply is set.
    m_reply.clear();
    QString why;
    quint64 dropped = 0;
    const Answer answer = judge(reply, m_batchLines, &why, &dropped);
    // Read before the acknowledgement, so the number in the notice below includes the batch just
    // answered.
    const qint64 waiting = m_queue.size();
    switch (answer) {
    case Answer::Written:
    case Answer::Rejected:
        // Rejected lines leave the queue too; kept, they would be refused again and block those
        // behind them.
        m_queue.acknowledgeThrough(m_batchLast);
        if (answer == Answer::Rejected) {
            m_rejected += dropped;
            m_written += quint64(m_batchLines) - dropped;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (!m_rejectedKinds.contains(status)) {
                m_rejectedKinds.insert(status);
                emit notice(QStringLiteral("influx: %1 rejected %2 of %3 lines as bad data (%4); "
                                           "they are dropped and counted, and further rejections "
                                           "of HTTP %5 only counted")
                                .arg(m_settings.displayUrl())
                                .arg(dropped)
                                .arg(m_batchLines)
                                .arg(why)
                                .arg(status));
            }
        } else {
            m_written += quint64(m_batchLines);
            emit batchWritten(m_batchLast, m_batchLines);
        }
        // A rejection ends the outage as well: the database answered and dealt with the batch.
        if (m_away) {
            m_away = false;
            emit notice(QStringLiteral("influx: %1 takes readings again; the %2 kept meanwhile "
                                       "go first, in order")
                            .arg(m_settings.displayUrl())
                            .arg(waiting));
        }
        m_retryMs = 0;
        m_queue.setOnline(true);
        break;
    case Answer::Split:
        // Halves what was sent, not the old limit: a refused batch of 300 gives 150. The limit is
        // not raised again while the sink lives.
        m_batchLimit = std::max(1, m_batchLines / 2);
        emit notice(QStringLiteral("influx: %1 refused a batch of %2 lines as too large (%3); "
                                   "sending at most %4 a request")
                        .arg(m_settings.displayUrl())
                        .arg(m_batchLines)
                        .arg(why)
                        .arg(m_batchLimit));
        // Makes the smaller batch due at once. Nothing was acknowledged, so it starts with the
        // same lines.
        m_lastRequestMs = -MinIntervalMs;
        break;
    case Answer::Refused:
    case Answer::Unreachable:
        keep(answer, why);
        break;
    }
    for (const QString &text : m_queue.takeNotices())
        emit notice(text);
    emit answered();
    // While finishing, finish() starts the requests itself and a timer would get in its way.
    if (!m_finishing)
        schedule();
}

// Sets the back-off after a failed write. Unreachable waits 1, 2, 4, 8, 16 and then 30 s, as 32 is
// capped; Refused goes straight to 30 s. Any accepted or rejected batch sets it back to 0.
void InfluxSink::keep(Answer answer, const QString &why)
{
    m_queue.setOnline(false);
    if (answer == Answer::Refused)
        m_retryMs = MaxRetryMs;
    else
        m_retryMs = m_retryMs == 0 ? FirstRetryMs : std::min(m_retryMs * 2, MaxRetryMs);
    m_retryAtMs = m_steady.elapsed() + m_retryMs;
    // One notice for each outage, even if its cause changes from no answer to a refusal.
    if (m_away)
        return;
    m_away = true;
    if (answer == Answer::Refused)
        emit notice(QStringLiteral("influx: %1 refused the write (%2): check the database or "
                                   "bucket and the token (--influx-token-file or "
                                   "TH5061E_INFLUX_TOKEN); readings are kept in the spool and "
                                   "sent again every %3 s")
                        .arg(m_settings.displayUrl(), why)
                        .arg(MaxRetryMs / 1000));
    else
        emit notice(QStringLiteral("influx: %1 does not take readings (%2); they are kept in the "
                                   "spool and sent in order when it does, tried again after 1 s, "
                                   "doubling up to %3 s")
                        .arg(m_settings.displayUrl(), why)
                        .arg(MaxRetryMs / 1000));
}

void InfluxSink::finish()
{
    m_finishing = true;
    m_sendTimer.stop();
    const QDeadlineTimer deadline(m_finishMs);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &InfluxSink::answered, &loop, &QEventLoop::quit);
    // Each try once: a database that does not answer now gets no second.
    while (!deadline.hasExpired() && (m_reply || m_queue.size() > 0)) {
        if (!m_reply)
            send();
        // send() found nothing to post; without a reply the loop below would only wait for the
        // time limit.
        if (!m_reply)
            break;
        // Cleared so that a value above 0 after the loop can only come from keep(), that is, from
        // this try failing.
        m_retryMs = 0;
        // The limit ends the wait even if no answer comes; the time left is shared by all batches,
        // not given to each.
        limit.start(int(std::max<qint64>(1, deadline.remainingTime())));
        loop.exec();
        if (m_retryMs > 0)
            break;
    }
    if (m_reply) {
        // Its lines were not acknowledged, so they stay in the spool.
        QNetworkReply *reply = m_reply;
        m_reply.clear();
        // Disconnected before abort(), which emits finished and would otherwise bring the reply to
        // onFinished().
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_syncTimer.stop();
    // Read before the queue is closed, for summaryLines() to report afterwards.
    m_kept = m_queue.size();
    m_queue.close();
    for (const QString &text : m_queue.takeNotices())
        emit notice(text);
}

QStringList InfluxSink::summaryLines() const
{
    return {QStringLiteral("influx: %1 readings written, %2 rejected by the database, %3 dropped "
                           "(spool full), %4 kept in the spool for the next run")
                .arg(m_written)
                .arg(m_rejected)
                .arg(m_queue.dropped())
                .arg(m_finishing ? m_kept : m_queue.size())};
}
