// The InfluxDB output through a simulated day's outage: a day at 8 addresses
// every 10 s (69,120 readings) fed to the sink on an injected clock while
// influxd is away, then influxd started again on the same folders and the
// spool delivered to it. Checks that every reading arrived once, in order,
// and prints the delivery rate and the resident set. Prints one summary line.
#include "bench/processusage.h"
#include "logger/influxsink.h"
#include "tests/logger/influxserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Addresses = 8;
// 86400 s / 10 s = 8640 cycles. The 10 is CycleMs in seconds, so the two must change together for
// the run to stay one day long.
constexpr int Cycles = 24 * 3600 / 10;
constexpr qint64 CycleMs = 10000;
// Delivery of the whole day; far more than it takes.
constexpr int DeliveryBoundMs = 600000;

// The values vary with n alone, the remainder being taken before the division: n = 123 gives 15 +
// 23 / 10.0 = 17.3 for temperature, 42.3 for humidity, 5.3 for dew point and 8.3 for absolute
// humidity.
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
    if (!testinflux::whyNot().isEmpty()) {
        std::fprintf(stderr, "influxd not installed (Debian: apt-get install influxdb)\n");
        return 1;
    }
    // Declared before the server and the sink, whose files lie in it, so it is destroyed after
    // both.
    QTemporaryDir dir(base + QStringLiteral("/th5061e-influx-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "Cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    // Its meta, data and WAL in the bench's folder, on the file system asked for.
    testinflux::Server server(dir.path());
    if (!server.startWithDatabase(QStringLiteral("bench"))) {
        std::fprintf(stderr, "influxd did not start: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    // The first start was needed to make the database. From here to the second start nothing
    // answers, so what the sink takes in the feed loop has to wait.
    server.kill();

    InfluxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.database = QStringLiteral("bench");
    // The sink's clock reads this variable by reference, so simulated time moves only when the
    // feed loop adds to it. It ends at 86,400,000 and stands still during the delivery.
    qint64 fakeMs = 0;
    InfluxSink sink(settings, QStringLiteral("/dev/ttyBENCH"),
                    dir.filePath(QStringLiteral("spool")), 64LL << 20, 2000,
                    [&fakeMs] { return fakeMs; });
    QObject::connect(&sink, &InfluxSink::notice,
                     [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    quint64 lastSequence = 0;
    bool inOrder = true;
    qint64 batches = 0;
    // Each batch must end at a higher sequence number than the one before. Ends of 500, 1000, 1000
    // fail at the third, and once false inOrder stays false.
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
        // The eight addresses of a cycle share one time stamp. n counts on across cycles: 1 to 8
        // in the first, 9 to 16 in the second, 69,120 at the very end.
        for (int a = 1; a <= Addresses; ++a)
            sink.take(reading(a, dayStart + c * CycleMs, c * Addresses + a));
        // Turning the event loop in every cycle would weigh on the feed time. The peaks are
        // sampled in the same places, 87 times from c = 0 to 8600.
        if (c % 100 == 0) {
            QCoreApplication::processEvents();
            rssOutage = std::max(rssOutage, processusage::rssKiB());
            memoryLines = std::max(memoryLines, sink.memoryLines());
        }
    }
    const qint64 feedNs = timer.nsecsElapsed();
    // The cycles after the last sample, 8601 to 8639, are covered by this one.
    rssOutage = std::max(rssOutage, processusage::rssKiB());
    // Must be read before influxd is back, while none of the day can have been delivered; the
    // final check wants 69,120 here.
    const qint64 spooled = sink.waiting();

    // Back: started again on the same folders and port.
    if (!server.start()) {
        std::fprintf(stderr, "influxd did not start again: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    // Restarted once influxd is up, so its own start-up is not counted in the delivery times.
    timer.restart();
    qint64 firstWrittenMs = -1;
    // A second handler on the same signal, which keeps the time of the first batch after the
    // return; -1 means that none has come.
    QObject::connect(&sink, &InfluxSink::batchWritten, [&] {
        if (firstWrittenMs < 0)
            firstWrittenMs = timer.elapsed();
    });
    long rssDelivery = 0;
    const QDeadlineTimer bound(DeliveryBoundMs);
    // An empty spool is not enough to stop: the answer to the last request may still be due. If
    // the bound runs out first, the counts below fall short and the run fails.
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
        const QJsonArray series = server.series(
            QStringLiteral("bench"),
            QStringLiteral("SELECT temperature_c FROM th5061e WHERE address = '%1'").arg(a));
        // With no series in the answer this chain gives an empty array, so the address adds no
        // points and does not count as complete.
        const QJsonArray values = series.at(0).toObject().value(QStringLiteral("values")).toArray();
        points += values.size();
        // The count is compared first, which keeps the index below in range. Then row c must carry
        // the time of cycle c, so a gap, a repeat or a swap fails the address.
        bool same = values.size() == Cycles;
        for (int c = 0; same && c < Cycles; ++c)
            same = qint64(values.at(c).toArray().at(0).toDouble()) == dayStart + c * CycleMs;
        complete += same ? 1 : 0;
    }
    server.kill();

    // Counted from the first batch, so the wait until the sink finds the database again stays out
    // of the rate. First batch at 1500 ms and the end at 6500 ms make 5000 ms, or 13,824 readings
    // a second for the full day.
    const qint64 deliverMs = firstWrittenMs < 0 ? -1 : doneMs - firstWrittenMs;
    const double deliverPerS = deliverMs > 0 ? sink.written() * 1000.0 / double(deliverMs) : 0;
    // The spool, the sink and the database are counted separately and must agree, so a reading
    // lost or refused at one stage shows even if the others look right.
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
    // The same results as key=value pairs on one line. influx_readings is what waited in the
    // spool, not what was fed, and the _mb figures are KiB / 1024.
    std::printf("bench: influx_readings=%lld influx_written=%llu influx_deliver_per_s=%.0f "
                "influx_batches=%lld influx_rss_outage_mb=%.1f influx_rss_delivery_mb=%.1f "
                "influx_ok=%d\n",
                static_cast<long long>(spooled), static_cast<unsigned long long>(sink.written()),
                deliverPerS, static_cast<long long>(batches), rssOutage / 1024.0,
                rssDelivery / 1024.0, ok ? 1 : 0);
    return ok ? 0 : 1;
}
