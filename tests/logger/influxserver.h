/*
 * Runs a real influxd for a test and talks to it over HTTP, so that points written to the database
 * can be read back. start() writes a config, launches the process and polls /ping; the calls after
 * it build on request() and exchange(), which waits in a nested event loop for an answer or a
 * timeout. rows() turns the JSON of a SELECT into points. Extra [http] lines and TLS take effect
 * through the config file, so they must be set before start(). The scratch folder and both port
 * numbers outlast kill(), so a restart finds the same data at the same address.
 */
#pragma once

#include "mqttbroker.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

// A local InfluxDB 1.x (Debian's influxd) for the logger's tests: HTTP and
// its RPC on free ports of 127.0.0.1, meta, data and WAL in a scratch folder,
// no reporting. stop() and start() again keep the folders and the port.
namespace testinflux {

// Bounds each wait separately, not their sum: start() may spend it once on launching the process
// and then again on /ping.
constexpr int WaitMs = 30000;

// Empty when influxd is found, otherwise the reason to give for skipping.
inline QString whyNot()
{
    return testbroker::tool(QStringLiteral("influxd")).isEmpty()
               ? QStringLiteral("influxd not installed (Debian: apt-get install influxdb; "
                                "./test.sh installs it)")
               : QString();
}

// One HTTP exchange, waited for with the event loop.
struct Answer
{
    int status = 0; // 0: no answer
    QByteArray body;
};

// The nested loop keeps the caller's own timers and slots running meanwhile, so a test may see its
// objects change during a call.
inline Answer exchange(const QNetworkRequest &request, const QByteArray &verb,
                       const QByteArray &body = {})
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(WaitMs);
    // A quit() sent before exec() is lost, so a reply that has already finished must not enter the
    // loop.
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    // Without an HTTP response the attribute is an invalid QVariant, which toInt() turns into the
    // 0 of "no answer".
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // Ends an exchange that ran into the limit; a finished reply is not affected. The reply goes
    // before the manager that is its parent.
    reply->abort();
    delete reply;
    return answer;
}

// A point as SELECT * gives it back: its time and each column by name.
struct Row
{
    qint64 timeMs = 0;
    // Without "time", and without columns that are null for this point, so contains() tells
    // whether the point has a value there.
    QJsonObject columns;
};

class Server
{
public:
    // Its scratch folder in parentFolder, by default the temporary folder.
    explicit Server(const QString &parentFolder = QDir::tempPath())
        : m_dir(parentFolder + QLatin1Char('/') + QCoreApplication::applicationName() +
                QStringLiteral("-XXXXXX"))
    {
        m_process.setProgram(testbroker::tool(QStringLiteral("influxd")));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before influxd is executed: the kernel then kills influxd when the
        // test dies, even by a crash that skips the destructor.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    // The process must be gone before m_dir removes the folder it writes to.
    ~Server() { kill(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Lines for [http], e.g. max-body-size = 2000.
    void addHttpConfig(const QStringList &lines) { m_httpConfig << lines; }
    // HTTPS with this certificate and key; the test's own requests trust ca.
    void setTls(const QString &certificate, const QString &key, const QString &ca)
    {
        m_httpConfig << QStringLiteral("  https-enabled = true")
                     << QStringLiteral("  https-certificate = \"%1\"").arg(certificate)
                     << QStringLiteral("  https-private-key = \"%1\"").arg(key);
        // A non-empty path here is also what switches scheme() to https.
        m_ca = ca;
    }

    // On free ports the first time, on the same ones after stop() or kill();
    // waits until /ping answers.
    bool start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (m_port == 0) {
            m_port = testbroker::freePort();
            m_rpcPort = testbroker::freePort();
            // freePort() closes its probe before returning, so a second call can give the same
            // number again.
            while (m_rpcPort == m_port)
                m_rpcPort = testbroker::freePort();
        }
        const QString d = m_dir.path();
        QStringList config{
            QStringLiteral("reporting-disabled = true"),
            QStringLiteral("bind-address = \"127.0.0.1:%1\"").arg(m_rpcPort),
            QStringLiteral("[meta]"),
            QStringLiteral("  dir = \"%1/meta\"").arg(d),
            QStringLiteral("[data]"),
            QStringLiteral("  dir = \"%1/data\"").arg(d),
            QStringLiteral("  wal-dir = \"%1/wal\"").arg(d),
            QStringLiteral("  query-log-enabled = false"),
            QStringLiteral("[monitor]"),
            QStringLiteral("  store-enabled = false"),
            QStringLiteral("[continuous_queries]"),
            QStringLiteral("  enabled = false"),
            QStringLiteral("[ifql]"),
            QStringLiteral("  enabled = false"),
            QStringLiteral("[logging]"),
            QStringLiteral("  level = \"warn\""),
            QStringLiteral("  suppress-logo = true"),
            QStringLiteral("[http]"),
            QStringLiteral("  bind-address = \"127.0.0.1:%1\"").arg(m_port),
            QStringLiteral("  log-enabled = false"),
        };
        // Has to stay last: the extra lines belong to [http] only because that is the final
        // section.
        config << m_httpConfig;
        const QString configFile = m_dir.filePath(QStringLiteral("influxdb.conf"));
        QFile out(configFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(config.join(QLatin1Char('\n')).toUtf8() + '\n') < 0)
            return fail(QStringLiteral("cannot write ") + configFile);
        // Flushes the buffered text, so that influxd reads a complete file.
        out.close();
        m_process.setArguments({QStringLiteral("-config"), configFile});
        // Released as late as possible: influxd must bind these ports itself, and until then
        // nobody else should get them.
        m_held.release();
        m_rpcHeld.release();
        m_process.start();
        if (!m_process.waitForStarted(WaitMs))
            return fail(m_process.errorString());
        const QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired()) {
            // Checked before each ping, so a refused config is reported at once with its log
            // instead of after the whole deadline.
            if (m_process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("influxd ended: ") + log());
            // 204 is the normal reply to /ping; while nothing listens yet the status is 0 and the
            // loop goes on.
            if (get(QStringLiteral("/ping")).status == 204)
                return true;
            // Paces the polling, yet returns early if the process ends; the next pass sees that in
            // state().
            m_process.waitForFinished(100);
        }
        return fail(QStringLiteral("/ping did not answer; log: ") + log());
    }
    // start(), then CREATE DATABASE database.
    bool startWithDatabase(const QString &database)
    {
        // The name goes in unquoted, so it must be a plain identifier.
        return start() && query(QStringLiteral("CREATE DATABASE ") + database);
    }
    // SIGKILL, so influxd gets no chance to shut down in order. The ports are held from then on,
    // to keep them for the next start().
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        if (m_process.waitForFinished(WaitMs)) {
            m_held.hold(m_port);
            m_rpcHeld.hold(m_rpcPort);
        }
        m_log += QString::fromLocal8Bit(m_process.readAll());
    }

    bool query(const QString &statement, const QString &database = QString())
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("q"), statement);
        if (!database.isEmpty())
            q.addQueryItem(QStringLiteral("db"), database);
        // InfluxDB wants POST for statements that change something; series() only selects and can
        // use GET.
        const Answer answer = post(QStringLiteral("/query"), q, {});
        // A statement can fail with status 200 and the error inside the JSON, so the body is
        // checked too.
        if (answer.status != 200 || answer.body.contains("\"error\""))
            return fail(QStringLiteral("%1: %2 %3")
                            .arg(statement)
                            .arg(answer.status)
                            .arg(QString::fromUtf8(answer.body)));
        return true;
    }
    // Lines as they are, through /write with precision=ms.
    Answer write(const QString &database, const QByteArray &lines)
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("db"), database);
        // Without it timestamps count as nanoseconds: 1700000000000 would land about 28 minutes
        // after the start of 1970 instead of in 2023.
        q.addQueryItem(QStringLiteral("precision"), QStringLiteral("ms"));
        return post(QStringLiteral("/write"), q, lines);
    }
    // The series a SELECT gives back, times in ms (empty when it fails).
    QJsonArray series(const QString &database, const QString &statement)
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("db"), database);
        // Times come as numbers rather than text, which rows() relies on.
        q.addQueryItem(QStringLiteral("epoch"), QStringLiteral("ms"));
        q.addQueryItem(QStringLiteral("q"), statement);
        const Answer answer = get(QStringLiteral("/query"), q);
        // Any missing step yields an empty value, down to an empty array, so a failed request
        // looks like a SELECT without points. Only the first statement's result is read.
        return QJsonDocument::fromJson(answer.body)
            .object()
            .value(QStringLiteral("results"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("series"))
            .toArray();
    }
    // SELECT * FROM th5061e, in time order (empty when the query fails).
    QList<Row> rows(const QString &database)
    {
        QList<Row> result;
        for (const QJsonValue &s : series(database, QStringLiteral("SELECT * FROM th5061e"))) {
            const QJsonArray columns = s.toObject().value(QStringLiteral("columns")).toArray();
            for (const QJsonValue &v : s.toObject().value(QStringLiteral("values")).toArray()) {
                const QJsonArray values = v.toArray();
                Row row;
                // Names and values match by position: columns ["time","status"] with values
                // [1700000000000,"ok"] give that timeMs and one column, status.
                for (int i = 0; i < columns.size(); ++i) {
                    const QString name = columns.at(i).toString();
                    if (name == QLatin1String("time"))
                        row.timeMs = qint64(values.at(i).toDouble());
                    else if (!values.at(i).isNull())
                        row.columns.insert(name, values.at(i));
                }
                result << row;
            }
        }
        return result;
    }

    QString url(const QString &database) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/?db=%3").arg(scheme()).arg(m_port).arg(database);
    }
    quint16 port() const { return m_port; }
    QString log()
    {
        // Reading drains the process, so the text is kept in m_log, which goes on growing across
        // restarts.
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }
    // From the latest failure; a later success does not clear it.
    QString lastError() const { return m_error; }

private:
    QNetworkRequest request(const QString &path, const QUrlQuery &query) const
    {
        QUrl url(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme()).arg(m_port).arg(path));
        url.setQuery(query);
        QNetworkRequest r(url);
        // Limits a stalled transfer, while the timer in exchange() limits the whole exchange.
        r.setTransferTimeout(WaitMs);
        if (!m_ca.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Replaces the system's authorities instead of adding to them, for this request alone.
            tls.setCaCertificates(QSslCertificate::fromPath(m_ca));
            r.setSslConfiguration(tls);
        }
        return r;
    }
    Answer get(const QString &path, const QUrlQuery &query = {})
    {
        return exchange(request(path, query), "GET");
    }
    Answer post(const QString &path, const QUrlQuery &query, const QByteArray &body)
    {
        QNetworkRequest r = request(path, query);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        return exchange(r, "POST", body);
    }
    // Returns false so that callers can record the reason and leave in one statement.
    bool fail(const QString &message)
    {
        m_error = message;
        return false;
    }
    QString scheme() const
    {
        return m_ca.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    }

    QTemporaryDir m_dir;
    QString m_ca;
    QProcess m_process;
    // 0 until the first start() picks the ports, so port() and url() are of use only after it.
    quint16 m_port = 0;
    quint16 m_rpcPort = 0;
    // The two ports while the server is down, until it starts again.
    testsupport::PortHolder m_held;
    testsupport::PortHolder m_rpcHeld;
    QStringList m_httpConfig;
    QString m_log;
    QString m_error;
};

} // namespace testinflux
