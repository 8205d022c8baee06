/*
 * Runs a real Prometheus as a child process and reads back over its HTTP API what it has scraped.
 * start() writes the config into the scratch folder, picks a port, launches the server and polls
 * it until it answers as ready; query(), value() and target() make sense only after that, since
 * they use the port chosen there. All HTTP goes through get(), which blocks on a local event loop,
 * so objects living in the test's thread go on being served meanwhile. The destructor ends the
 * server before its folder is removed.
 */
#pragma once

#include "mqttbroker.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

#include <memory>

// Debian's prometheus on 127.0.0.1, scraping one logger every second, with
// its config and its database in a scratch folder of its own.
class PrometheusServer
{
public:
    // In milliseconds, and applied to each step by itself: process start, each wait for its end,
    // and one HTTP request. The wait for readiness has its own limit, given to start().
    static constexpr int RequestMs = 10000;

    // An empty text means the program was found; otherwise it is the reason to show.
    static QString whyNot()
    {
        return testbroker::tool(QStringLiteral("prometheus")).isEmpty()
                   ? QStringLiteral("prometheus not installed (Debian: apt-get install "
                                    "prometheus; ./test.sh installs it)")
                   : QString();
    }

    // The config docs/deployment.md shows, for a logger's --metrics at target.
    static QByteArray config(const QString &target)
    {
        return "global:\n"
               "  scrape_interval: 1s\n"
               "  scrape_timeout: 1s\n"
               "scrape_configs:\n"
               "  - job_name: th5061e\n"
               "    static_configs:\n"
               "      - targets: ['" +
               target.toUtf8() + "']\n";
    }

    PrometheusServer()
    {
        m_process.setProgram(testbroker::tool(QStringLiteral("prometheus")));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec, and the setting survives the exec: the kernel
        // kills the server when the thread that started it ends, so a crashed test leaves none
        // behind.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~PrometheusServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // SIGTERM first, so the server can close its database; SIGKILL only after the limit. The
        // last wait reaps a killed process and returns at once if it has already ended.
        m_process.terminate();
        if (!m_process.waitForFinished(RequestMs))
            m_process.kill();
        m_process.waitForFinished(RequestMs);
    }
    PrometheusServer(const PrometheusServer &) = delete;
    PrometheusServer &operator=(const PrometheusServer &) = delete;

    // Starts it on a free port and waits until it says it is ready.
    bool start(const QString &target, int readyMs)
    {
        if (!m_dir.isValid())
            return false;
        QFile file(m_dir.filePath(QStringLiteral("prometheus.yml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config(target)) < 0)
            return false;
        // Closing flushes the buffered text; the server must find the whole config when it starts.
        file.close();
        m_port = testbroker::freePort();
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setArguments(
            {QStringLiteral("--config.file=") + file.fileName(),
             QStringLiteral("--storage.tsdb.path=") + m_dir.filePath(QStringLiteral("data")),
             QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port)});
        m_process.start();
        if (!m_process.waitForStarted(RequestMs))
            return false;
        // The condition also ends when the process does, so a server that exits on a bad config
        // fails at once instead of using up readyMs. The state is therefore checked again
        // afterwards, to tell that exit from a 200.
        return QTest::qWaitFor(
                   [&] {
                       return m_process.state() != QProcess::Running ||
                              get(QStringLiteral("/-/ready")).first == 200;
                   },
                   readyMs) &&
               m_process.state() == QProcess::Running;
    }

    // An instant query's result: [{"metric": {...}, "value": [time, "text"]}, ...].
    QJsonArray query(const QString &expression)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(m_port));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("query"), expression);
        url.setQuery(query);
        // A full URL does not start with a slash, so get() takes it as it is and the encoded query
        // is not put together a second time.
        const QByteArray body = get(url.toString(QUrl::FullyEncoded)).second;
        // Qt's JSON classes give empty objects and arrays for whatever is missing, so a failed
        // request or a body that is no JSON ends as an empty array.
        return QJsonDocument::fromJson(body)
            .object()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("result"))
            .toArray();
    }

    // The value of an instant query with one series; empty for none.
    QString value(const QString &expression)
    {
        const QJsonArray result = query(expression);
        // Several series give an empty text too, as no single value could be named. From "value":
        // [1767225600, "20"] the text "20" is returned.
        if (result.size() != 1)
            return QString();
        return result.at(0).toObject().value(QStringLiteral("value")).toArray().at(1).toString();
    }

    // The scrape target's health and last error, as /api/v1/targets gives them.
    QJsonObject target()
    {
        const QByteArray body = get(QStringLiteral("/api/v1/targets")).second;
        // With no target listed, at(0) is an undefined value and the result an empty object.
        return QJsonDocument::fromJson(body)
            .object()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("activeTargets"))
            .toArray()
            .at(0)
            .toObject();
    }

    // Takes what it returns out of the buffer: a second call gives only what was printed since.
    // Standard error is in it, as the channels are merged.
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    // Status and body; the status is 0 when no answer came.
    std::pair<int, QByteArray> get(const QString &pathOrUrl)
    {
        const QUrl url =
            pathOrUrl.startsWith(QLatin1Char('/'))
                ? QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathOrUrl))
                : QUrl(pathOrUrl);
        QNetworkRequest request(url);
        request.setTransferTimeout(RequestMs);
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that has already finished would not signal again, so that is checked before
        // waiting.
        if (!reply->isFinished() && !finished.wait(RequestMs))
            return {0, {}};
        // Without an HTTP status, as after a refused connection, the attribute is invalid and
        // toInt() gives 0.
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll()};
    }

    // Declared before the process, so destroyed after it: the folder is removed once the server no
    // longer writes there.
    QTemporaryDir m_dir;
    QProcess m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};
