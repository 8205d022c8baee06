#pragma once

#include "spool/spoolentry.h"
#include "spool/spoolqueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QVector>

#include <memory>

namespace spooltest {

// The clock the spool is given: moved by the test only.
struct ManualClock
{
    std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
    SpoolClock clock() const
    {
        auto n = now;
        return [n] { return *n; };
    }
    void advance(qint64 ms) const { *now += ms; }
};

// A reading as a sink would spool it: its address and time are what a
// consumer tells one from another by.
inline QByteArray readingPayload(int address, const QDateTime &time, int n)
{
    return QByteArrayLiteral("{\"address\":") + QByteArray::number(address) +
           QByteArrayLiteral(",\"time\":\"") + time.toUTC().toString(Qt::ISODateWithMs).toLatin1() +
           QByteArrayLiteral("\",\"temperature\":") + QByteArray::number(15 + n % 100 / 10.0) +
           QByteArrayLiteral(",\"humidity\":") + QByteArray::number(40 + n % 50 / 10.0) + '}';
}

inline QStringList segmentFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("spool-*.bin")}, QDir::Files, QDir::Name);
}

// Everything a fresh queue on dir delivers, acknowledged as it goes.
inline QVector<SpoolEntry> drain(SpoolQueue &queue, int batch = 256)
{
    QVector<SpoolEntry> all;
    while (true) {
        const QVector<SpoolEntry> entries = queue.peek(batch);
        if (entries.isEmpty())
            return all;
        all += entries;
        queue.acknowledge(entries.size());
    }
}

} // namespace spooltest
