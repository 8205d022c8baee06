// The spool on any files an earlier run could have left: it must open, say
// what it cut, keep exactly the whole entries before the first bad one (in
// order), and take a new entry that reads back without a notice.
//
// Input: the size of the first segment (u16), then the bytes of the segments
// (the rest, if any, is the second).

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzinput.h"
#include "spool/spoolqueue.h"
#include "spool/spoolrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(file.write(bytes) == bytes.size(), path);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir root;
    FuzzInput input(data, size);
    const int split = input.integer<std::uint16_t>();
    const QByteArray rest = input.rest();
    const QByteArray first = rest.left(split);
    const QByteArray second = rest.mid(split);

    const QString dir = root.filePath(QStringLiteral("spool"));
    QDir(dir).removeRecursively();
    FUZZ_CHECK(QDir().mkpath(dir), dir);
    writeFile(dir + QStringLiteral("/spool-000001.bin"), first);
    if (!second.isEmpty())
        writeFile(dir + QStringLiteral("/spool-000002.bin"), second);

    const SpoolClock clock = [] { return qint64(0); };
    QVector<SpoolEntry> kept;
    {
        SpoolQueue queue(clock);
        QString error;
        FUZZ_CHECK(queue.open(dir, &error), error);
        queue.takeNotices();
        // What is left on disk is exactly the entries delivered, whole.
        QByteArray onDisk = readFile(dir + QStringLiteral("/spool-000001.bin"));
        onDisk += readFile(dir + QStringLiteral("/spool-000002.bin"));
        QByteArray encoded;
        while (true) {
            const QVector<SpoolEntry> entries = queue.peek(64);
            if (entries.isEmpty())
                break;
            for (const SpoolEntry &entry : entries) {
                FUZZ_CHECK(kept.isEmpty() || entry.sequence > kept.last().sequence,
                           QString::number(entry.sequence));
                encoded += spoolrecord::encode(entry);
                kept << entry;
            }
            FUZZ_CHECK(queue.acknowledge(entries.size()) == entries.size(), QString());
        }
        FUZZ_CHECK(queue.size() == 0, QString::number(queue.size()));
        FUZZ_CHECK(
            encoded == onDisk,
            QStringLiteral("%1 bytes kept, %2 encoded").arg(onDisk.size()).arg(encoded.size()));
        queue.setOnline(false);
        queue.push(QByteArrayLiteral("after"));
    }
    SpoolQueue queue(clock);
    QString error;
    FUZZ_CHECK(queue.open(dir, &error), error);
    FUZZ_CHECK(queue.takeNotices().isEmpty(), QStringLiteral("a notice after a clean close"));
    const QVector<SpoolEntry> entries = queue.peek(2);
    FUZZ_CHECK(entries.size() == 1 && entries.first().payload == "after",
               QString::number(entries.size()));
    const quint64 last = kept.isEmpty() ? 0 : kept.last().sequence;
    FUZZ_CHECK(entries.first().sequence > last, QString::number(entries.first().sequence));
    return 0;
}
