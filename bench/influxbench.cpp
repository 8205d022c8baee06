// The InfluxDB output through a simulated day's outage: a day at 8 addresses
// every 10 s (69,120 readings) fed to the sink on an injected clock while
// influxd is away, then influxd started again on the same folders and the
// spool delivered to it. Checks that every reading arrived once, in order,
// and prints the delivery rate and the resident set. Prints one summary line.
#include "bench/processusage.h"
#include "logger/influxsink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {

constexpr int Addresses = 8;
constexpr int Cycles = 24 * 3600 / 10;
constexpr qint64 CycleMs = 10000;
constexpr int WaitMs = 30000;
// Delivery of the whole day; far more than it takes.
constexpr int DeliveryBoundMs = 600000;

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

struct Answer
{
    int status = 0;
    QByteArray body;
};

Answer exchange(QNetworkAccessManager &network, const QUrl &url, const QByteArray &verb)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(WaitMs);
    QNetworkReply *reply = network.sendCustomRequest(request, verb);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    delete reply;
    return answer;
}

class Influxd
{
public:
    Influxd(const QString &program, const QString &dir) : m_dir(dir)
    {
        m_process.setProgram(program);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_port = freePort();
        m_rpcPort = freePort();
        while (m_rpcPort == m_port)
            m_rpcPort = freePort();
    }
    ~Influxd() { stop(); }

    bool start()
    {
        const QString config = m_dir + QStringLiteral("/influxdb.conf");
        QFile out(config);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        out.write(QStringLiteral("reporting-disabled = true\n"
                                 "bind-address = \"127.0.0.1:%1\"\n"
                                 "[meta]\n  dir = \"%2/meta\"\n"
                                 "[data]\n  dir = \"%2/data\"\n  wal-dir = \"%2/wal\"\n"
                                 "  query-log-enabled = false\n"
                                 "[monitor]\n  store-enabled = false\n"
                                 "[logging]\n  level = \"warn\"\n  suppress-logo = true\n"
                                 "[http]\n  bind-address = \"127.0.0.1:%3\"\n"
                                 "  log-enabled = false\n")
                      .arg(m_rpcPort)
                      .arg(m_dir)
                      .arg(m_port)
                      .toUtf8());
        out.close();
        m_process.setArguments({QStringLiteral("-config"), config});
        m_process.start();
        if (!m_process.waitForStarted(WaitMs))
            return false;
        const QDeadlineTimer deadline(WaitMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (exchange(m_network, url(QStringLiteral("/ping")), "GET").status == 204)
                return true;
            m_process.waitForFinished(50);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(WaitMs);
    }
    QUrl url(const QString &path, const QUrlQuery &query = {}) const
    {
        QUrl u(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
        u.setQuery(query);
        return u;
    }
    QJsonArray query(const QString &statement, const QString &db = QString())
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("q"), statement);
        q.addQueryItem(QStringLiteral("epoch"), QStringLiteral("ms"));
        if (!db.isEmpty())
            q.addQueryItem(QStringLiteral("db"), db);
        const Answer a = exchange(m_network, url(QStringLiteral("/query"), q), "POST");
        return QJsonDocument::fromJson(a.body)
            .object()
            .value(QStringLiteral("results"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("series"))
            .toArray();
    }
    int port() const { return m_port; }

private:
    QString m_dir;
    QProcess m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
    quint16 m_rpcPort = 0;
};

readings::Reading reading(int address, qint64 timeMs, int n)
{
    readings::Reading r;
    r.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    r.address = quint8(address);
    r.status = readings::TransactionStatus::Ok;
    r.values[std::size_t(readings::Quantity::Temperature)] = 15 + n % 100 / 10.0;
    r.values[std::size_t(readings::Quantity::Humidity)] = 40 + n % 50 / 10.0;
    r.values[std::size_t(readings::Quantity::DewPoint)] = 5 + n % 30 / 10.0;
    r.values[std::size_t(readings::Quantity::AbsoluteHumidity)] = 8 + n % 20 / 10.0;
    r.responseMs = 12.5;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString base = QDir::currentPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--dir"))
            base = args[i + 1];
    }
    const QString influxd = QStandardPaths::findExecutable(QStringLiteral("influxd"));
    if (influxd.isEmpty()) {
        std::fprintf(stderr, "influxd not installed (Debian: apt-get install influxdb)\n");
        return 1;
    }
    QTemporaryDir dir(base + QStringLiteral("/th5061e-influx-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "Cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    Influxd server(influxd, dir.path());
    if (!server.start()) {
        std::fprintf(stderr, "influxd did not start\n");
        return 1;
    }
    server.query(QStringLiteral("CREATE DATABASE bench"));
    server.stop();

    InfluxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.database = QStringLiteral("bench");
    qint64 fakeMs = 0;
    InfluxSink sink(settings, QStringLiteral("/dev/ttyBENCH"),
                    dir.filePath(QStringLiteral("spool")), 64LL << 20, 2000,
                    [&fakeMs] { return fakeMs; });
    QObject::connect(&sink, &InfluxSink::notice,
                     [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    quint64 lastSequence = 0;
    bool inOrder = true;
    qint64 batches = 0;
    QObject::connect(&sink, &InfluxSink::batchWritten, [&](quint64 last, int) {
        inOrder = inOrder && last > lastSequence;
        lastSequence = last;
        ++batches;
    });
    if (!sink.start(readings::RecordHeader())) {
        std::fprintf(stderr, "%s\n", qPrintable(sink.errorString()));
        return 1;
    }

    // The outage: a day fed on the injected clock, the event loop turning now
    // and then so that the sink sees the database away.
    const qint64 dayStart = QDateTime::currentMSecsSinceEpoch() - 2 * 86400000LL;
    const long rssBefore = processusage::rssKiB();
    long rssOutage = rssBefore;
    int memoryLines = 0;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < Cycles; ++c) {
        fakeMs += CycleMs;
        for (int a = 1; a <= Addresses; ++a)
            sink.take(reading(a, dayStart + c * CycleMs, c * Addresses + a));
        if (c % 100 == 0) {
            QCoreApplication::processEvents();
            rssOutage = std::max(rssOutage, processusage::rssKiB());
            memoryLines = std::max(memoryLines, sink.memoryLines());
        }
    }
    const qint64 feedNs = timer.nsecsElapsed();
    rssOutage = std::max(rssOutage, processusage::rssKiB());
    const qint64 spooled = sink.waiting();

    // Back: started again on the same folders and port.
    if (!server.start()) {
        std::fprintf(stderr, "influxd did not start again\n");
        return 1;
    }
    timer.restart();
    qint64 firstWrittenMs = -1;
    QObject::connect(&sink, &InfluxSink::batchWritten, [&] {
        if (firstWrittenMs < 0)
            firstWrittenMs = timer.elapsed();
    });
    long rssDelivery = 0;
    const QDeadlineTimer bound(DeliveryBoundMs);
    while ((sink.waiting() > 0 || sink.isRequestInFlight()) && !bound.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        rssDelivery = std::max(rssDelivery, processusage::rssKiB());
    }
    const qint64 doneMs = timer.elapsed();
    sink.finish();

    // What the database holds: each address's times, in order, once.
    int complete = 0;
    qint64 points = 0;
    for (int a = 1; a <= Addresses; ++a) {
        const QJsonArray series = server.query(
            QStringLiteral("SELECT temperature_c FROM th5061e WHERE address = '%1'").arg(a),
            QStringLiteral("bench"));
        const QJsonArray values = series.at(0).toObject().value(QStringLiteral("values")).toArray();
        points += values.size();
        bool same = values.size() == Cycles;
        for (int c = 0; same && c < Cycles; ++c)
            same = qint64(values.at(c).toArray().at(0).toDouble()) == dayStart + c * CycleMs;
        complete += same ? 1 : 0;
    }
    server.stop();

    const qint64 deliverMs = firstWrittenMs < 0 ? -1 : doneMs - firstWrittenMs;
    const double deliverPerS = deliverMs > 0 ? sink.written() * 1000.0 / double(deliverMs) : 0;
    const bool ok = spooled == qint64(Cycles) * Addresses && sink.written() == quint64(spooled) &&
                    sink.rejected() == 0 && points == spooled && complete == Addresses && inOrder;
    std::printf("fed %lld readings while influxd was away in %.1f ms; %lld waited in the spool\n",
                static_cast<long long>(qint64(Cycles) * Addresses), feedNs / 1e6,
                static_cast<long long>(spooled));
    std::printf("influxd back: first batch taken after %lld ms, all %llu written %lld ms after it "
                "in %lld batches, %.0f readings a second\n",
                static_cast<long long>(firstWrittenMs),
                static_cast<unsigned long long>(sink.written()), static_cast<long long>(deliverMs),
                static_cast<long long>(batches), deliverPerS);
    std::printf("in the database: %lld points, %d of %d addresses with every time once, in "
                "order; batches in spool order: %s\n",
                static_cast<long long>(points), complete, Addresses, inOrder ? "yes" : "no");
    std::printf("resident set: %.1f MiB before, %.1f MiB at most during the outage (at most %d "
                "lines in memory), %.1f MiB at most during the delivery, peak %.1f MiB\n",
                rssBefore / 1024.0, rssOutage / 1024.0, memoryLines, rssDelivery / 1024.0,
                processusage::peakRssKiB() / 1024.0);
    std::printf("bench: influx_readings=%lld influx_written=%llu influx_deliver_per_s=%.0f "
                "influx_batches=%lld influx_rss_outage_mb=%.1f influx_rss_delivery_mb=%.1f "
                "influx_ok=%d\n",
                static_cast<long long>(spooled), static_cast<unsigned long long>(sink.written()),
                deliverPerS, static_cast<long long>(batches), rssOutage / 1024.0,
                rssDelivery / 1024.0, ok ? 1 : 0);
    return ok ? 0 : 1;
}
