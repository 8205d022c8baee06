// Appends to a spool on the real clock, offline, as a logger in an outage
// does, until it is killed: tst_spoolfile's killDuringOutage.
#include "spool/spoolqueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: th5061e-spool-writer DIR\n");
        return 2;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    SpoolQueue queue([&elapsed] { return elapsed.elapsed(); });
    QString error;
    if (!queue.open(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    queue.setOnline(false);

    QTimer push;
    QObject::connect(&push, &QTimer::timeout, [&queue] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const quint64 sequence = queue.push(QByteArray::number(now));
        // Told only once push() returned: the parent may hold us to it.
        std::printf("pushed %llu %lld\n", static_cast<unsigned long long>(sequence),
                    static_cast<long long>(now));
        std::fflush(stdout);
    });
    push.start(2);
    QTimer sync;
    QObject::connect(&sync, &QTimer::timeout, [&queue] { queue.syncIfDue(); });
    sync.start(100);
    return app.exec();
}
