// The MQTT output through a simulated day's outage: 8 addresses every 10 s
// (69,120 readings) fed through MqttSink on an injected clock while the
// broker is away, then the broker back. Measures the feed, the resident set
// meanwhile and the delivery from the spool; checks with a subscriber of its
// own that every reading arrives, in order, once (by address and time).
// Needs mosquitto and mosquitto_sub (mosquitto, mosquitto-clients).
#include "bench/processusage.h"
#include "logger/mqttsink.h"
#include "tests/logger/mqttbroker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

readings::Reading readingAt(int address, const QDateTime &time, int n)
{
    readings::Reading r;
    r.time = time;
    r.address = quint8(address);
    r.status = readings::TransactionStatus::Ok;
    r.values[std::size_t(readings::Quantity::Temperature)] = 15 + n % 100 / 10.0;
    r.values[std::size_t(readings::Quantity::Humidity)] = 40 + n % 50 / 10.0;
    r.responseMs = 11.0;
    return r;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "th5061e-mqtt-spool-bench: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    const QString whyNot = testbroker::whyNot();
    if (!whyNot.isEmpty())
        return fail(whyNot);
    constexpr int Addresses = 8;
    constexpr int Cycles = 24 * 3600 / 10;
    constexpr int Total = Addresses * Cycles;
    constexpr int WaitMs = 600000;

    // A subscriber whose session the broker keeps across its absence, so
    // that it misses nothing the logger sends when the broker is back.
    testbroker::Broker broker;
    broker.setPersistent(true);
    broker.addListenerConfig({QStringLiteral("max_queued_messages 0")});
    if (!broker.start())
        return fail(broker.lastError());
    testbroker::Subscriber subscriber;
    if (!subscriber.start(broker.port(), {QStringLiteral("bench/+/state")},
                          {"-c", "-i", "th5061e-mqtt-spool-bench", "-q", "1"}))
        return fail(QStringLiteral("mosquitto_sub did not subscribe"));
    if (!broker.stop())
        return fail(QStringLiteral("the broker did not stop"));

    QTemporaryDir spool;
    if (!spool.isValid())
        return fail(QStringLiteral("no temporary folder"));
    auto now = std::make_shared<qint64>(0);
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.prefix = QStringLiteral("bench");
    MqttSink sink(settings, 10000, spool.filePath(QStringLiteral("spool/mqtt-bench")),
                  SpoolStore::DefaultMaxBytes, [now] { return *now; });
    QElapsedTimer connectedAt;
    QObject::connect(&sink.publisher(), &MqttPublisher::notice, &app,
                     [&connectedAt](const QString &line) {
                         std::fprintf(stderr, "  %s\n", qPrintable(line));
                         if (line.startsWith(QLatin1String("mqtt: connected")))
                             connectedAt.start();
                     });
    if (!sink.start(readings::RecordHeader()))
        return fail(sink.errorString());

    // The outage: a day of readings as the poll hands them over, on the
    // injected clock (the spool syncs once a cycle, as it would every 10 s).
    const long rssBefore = processusage::rssKiB();
    long rssOutage = rssBefore;
    const QDateTime start = QDateTime(QDate(2026, 12, 30), QTime(0, 0), Qt::UTC);
    QElapsedTimer timer;
    timer.start();
    const std::int64_t cpuBefore = processusage::cpuNs();
    for (int c = 0; c < Cycles; ++c) {
        const QDateTime time = start.addSecs(qint64(c) * 10);
        for (int a = 1; a <= Addresses; ++a)
            sink.take(readingAt(a, time.addMSecs(a * 30), c * Addresses + a));
        *now += 10000;
        if (c % 100 == 0) {
            QCoreApplication::processEvents();
            rssOutage = std::max(rssOutage, processusage::rssKiB());
        }
    }
    const qint64 feedNs = timer.nsecsElapsed();
    const std::int64_t feedCpuNs = processusage::cpuNs() - cpuBefore;
    rssOutage = std::max(rssOutage, processusage::rssKiB());
    const MqttPublisher::SpoolCounts outage = sink.publisher().spoolCounts();
    const qint64 spoolBytes = outage.bytesOnDisk;

    // The broker back: everything goes out from the spool.
    if (!broker.start())
        return fail(broker.lastError());
    timer.restart();
    long rssDelivery = 0;
    while (sink.publisher().undelivered() > 0 && timer.elapsed() < WaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        rssDelivery = std::max(rssDelivery, processusage::rssKiB());
    }
    QCoreApplication::processEvents();
    const qint64 sinceBrokerMs = timer.elapsed();
    const qint64 deliverMs = connectedAt.isValid() ? connectedAt.elapsed() : -1;
    if (sink.publisher().undelivered() > 0)
        return fail(QStringLiteral("%1 readings still undelivered after %2 s")
                        .arg(sink.publisher().undelivered())
                        .arg(WaitMs / 1000));
    sink.finish();
    for (const QString &line : sink.summaryLines())
        std::fprintf(stderr, "  %s\n", qPrintable(line));

    // What the subscriber saw: each address's readings, in order, once.
    const auto received = [&subscriber] {
        int n = 0;
        for (int a = 1; a <= Addresses; ++a)
            n += int(subscriber.payloads(QStringLiteral("bench/%1/state").arg(a)).size());
        return n;
    };
    subscriber.waitFor([&] { return received() >= Total; }, WaitMs);
    int inOrder = 0;
    int twice = 0;
    int lost = 0;
    for (int a = 1; a <= Addresses; ++a) {
        const QList<QByteArray> payloads =
            subscriber.payloads(QStringLiteral("bench/%1/state").arg(a));
        QSet<QString> seen;
        int next = 0;
        for (const QByteArray &p : payloads) {
            const QString time =
                QJsonDocument::fromJson(p).object().value(QStringLiteral("time")).toString();
            if (seen.contains(time)) {
                ++twice;
                continue;
            }
            seen.insert(time);
            const QDateTime expected = start.addSecs(qint64(next) * 10).addMSecs(a * 30);
            if (QDateTime::fromString(time, Qt::ISODateWithMs) == expected)
                ++inOrder;
            ++next;
        }
        lost += Cycles - int(seen.size());
    }

    const double perS = deliverMs > 0 ? outage.held * 1000.0 / double(deliverMs) : 0;
    std::printf("fed %d readings with the broker away in %.1f s (%.1f s CPU), %lld in the spool "
                "(%lld bytes on disk)\n",
                Total, feedNs / 1e9, feedCpuNs / 1e9, static_cast<long long>(outage.held),
                static_cast<long long>(spoolBytes));
    std::printf("delivered them from the spool in %.1f s after the connection (%.1f s after the "
                "broker started), %.0f a second\n",
                deliverMs / 1e3, sinceBrokerMs / 1e3, perS);
    std::printf("received %d: %d in order, %d twice, %d lost\n", received(), inOrder, twice, lost);
    std::printf("resident set: %.1f MiB before, %.1f MiB at most during the outage, %.1f MiB at "
                "most during the delivery, peak %.1f MiB\n",
                rssBefore / 1024.0, rssOutage / 1024.0, rssDelivery / 1024.0,
                processusage::peakRssKiB() / 1024.0);
    std::printf("bench: mqtt_spool_readings=%d spooled=%lld spool_bytes=%lld feed_s=%.1f "
                "deliver_s=%.1f deliver_per_s=%.0f in_order=%d twice=%d lost=%d "
                "rss_before_mb=%.1f rss_outage_mb=%.1f rss_delivery_mb=%.1f\n",
                Total, static_cast<long long>(outage.held), static_cast<long long>(spoolBytes),
                feedNs / 1e9, deliverMs / 1e3, perS, inOrder, twice, lost, rssBefore / 1024.0,
                rssOutage / 1024.0, rssDelivery / 1024.0);
    return inOrder == Total && twice == 0 && lost == 0 ? 0 : 1;
}
