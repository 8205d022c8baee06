// What the spool costs in an outage and how fast it gives back: a simulated
// day at 8 addresses every 10 s pushed offline on the real clock (with its
// syncs), the resident set meanwhile, the restart that reads it, and the
// delivery from it in batches. Prints one summary line.
#include "bench/processusage.h"
#include "spool/spoolqueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray readingPayload(int address, const QDateTime &time, int n)
{
    return QByteArrayLiteral("{\"address\":") + QByteArray::number(address) +
           QByteArrayLiteral(",\"time\":\"") + time.toString(Qt::ISODateWithMs).toLatin1() +
           QByteArrayLiteral("\",\"temperature\":") + QByteArray::number(15 + n % 100 / 10.0) +
           QByteArrayLiteral(",\"humidity\":") + QByteArray::number(40 + n % 50 / 10.0) + '}';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int batch = 500;
    QString base = QDir::currentPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--batch"))
            batch = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--dir"))
            base = args[i + 1];
    }
    if (batch < 1) {
        std::fprintf(stderr, "usage: th5061e-spool-bench [--dir DIR] [--batch N]\n");
        return 2;
    }
    QTemporaryDir dir(base + QStringLiteral("/th5061e-spool-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "Cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const SpoolClock now = [&clock] { return clock.elapsed(); };

    const int addresses = 8;
    const int cycles = 24 * 3600 / 10;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const long rssBefore = processusage::rssKiB();
    long rssOutage = 0;
    long rssMemoryFull = 0;
    int memoryFull = 0;
    qint64 pushNs = 0;
    qint64 bytes = 0;
    {
        SpoolQueue queue(now);
        QString error;
        if (!queue.open(dir.path(), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // A consumer online but not acknowledging: the memory part fills to its bound.
        for (int i = 0; i < queue.memoryLimit(); ++i)
            queue.push(readingPayload(1 + i % addresses, start.addSecs(-86400 + i), i));
        rssMemoryFull = processusage::rssKiB();
        memoryFull = queue.memorySize();
        queue.acknowledge(queue.memoryLimit());
        queue.setOnline(false);
        QElapsedTimer timer;
        timer.start();
        for (int c = 0; c < cycles; ++c) {
            const QDateTime time = start.addSecs(qint64(c) * 10);
            for (int a = 1; a <= addresses; ++a)
                queue.push(readingPayload(a, time, c * addresses + a));
            if (c % 1000 == 0)
                rssOutage = std::max(rssOutage, processusage::rssKiB());
        }
        pushNs = timer.nsecsElapsed();
        rssOutage = std::max(rssOutage, processusage::rssKiB());
        bytes = queue.store().bytesOnDisk();
    }

    // A restart: the spool read back, then delivered while the consumer keeps up.
    QElapsedTimer timer;
    timer.start();
    SpoolQueue queue(now);
    QString error;
    if (!queue.open(dir.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const qint64 openNs = timer.nsecsElapsed();
    const qint64 spooled = queue.size();
    timer.restart();
    qint64 delivered = 0;
    qint64 payloadBytes = 0;
    while (true) {
        const QVector<SpoolEntry> entries = queue.peek(batch);
        if (entries.isEmpty())
            break;
        for (const SpoolEntry &entry : entries)
            payloadBytes += entry.payload.size();
        delivered += queue.acknowledge(entries.size());
    }
    const qint64 deliverNs = timer.nsecsElapsed();
    queue.close();

    const double pushPerS = spooled * 1e9 / double(pushNs);
    const double deliverPerS = delivered * 1e9 / double(deliverNs);
    std::printf("spooled %lld readings (%lld bytes on disk) in %.1f ms, %.0f a second\n",
                static_cast<long long>(spooled), static_cast<long long>(bytes), pushNs / 1e6,
                pushPerS);
    std::printf("restart read the spool in %.1f ms\n", openNs / 1e6);
    std::printf("delivered %lld readings (%lld payload bytes) in %.1f ms, %.0f a second\n",
                static_cast<long long>(delivered), static_cast<long long>(payloadBytes),
                deliverNs / 1e6, deliverPerS);
    std::printf("resident set: %.1f MiB before, %.1f MiB with %d entries in memory, %.1f MiB at "
                "most during the outage, peak %.1f MiB\n",
                rssBefore / 1024.0, rssMemoryFull / 1024.0, memoryFull, rssOutage / 1024.0,
                processusage::peakRssKiB() / 1024.0);
    std::printf("bench: spool_readings=%lld spool_bytes=%lld push_per_s=%.0f open_ms=%.1f "
                "deliver_per_s=%.0f batch=%d rss_before_mb=%.1f rss_memory_full_mb=%.1f "
                "rss_outage_mb=%.1f\n",
                static_cast<long long>(spooled), static_cast<long long>(bytes), pushPerS,
                openNs / 1e6, deliverPerS, batch, rssBefore / 1024.0, rssMemoryFull / 1024.0,
                rssOutage / 1024.0);
    return delivered == spooled ? 0 : 1;
}
