/*
 * Puts spool folders into known bad states and checks what SpoolQueue makes of them when it opens,
 * writes and delivers. The tests on damaged files start from the ten entries writeTen() leaves,
 * change bytes at offsets worked out by recordOffset(), then open a new queue on the folder and
 * compare its notices with what drain() delivers. Others break the folder itself, its permissions,
 * the room for writing or the writing process. An open queue keeps a second one out of its folder,
 * so a queue has to be closed or destroyed before the next opens there. takeNotices() hands over
 * what has gathered since the last call, so where it is called decides which step a notice is
 * counted against.
 */
#include "spool/spoolqueue.h"
#include "spool/spoolrecord.h"
#include "spoolfixture.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/unprivilegedrun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>

using namespace spooltest;

// Qt Test runs the private slots in the order declared; a slot with a _data partner runs once for
// each row the partner adds, with a fresh folder each time.
class TestSpoolFile : public QObject
{
    Q_OBJECT

private slots:
    void damagedTail_data();
    void damagedTail();
    void damagedEarlierSegment();
    void damagedDeliveredMark();
    void refused_data();
    void refused();
    void unwritableFolder_data();
    void unwritableFolder();
    void markReplacedByALink();
    void secondProcessKeptOut();
    void fullMedium();
    void killDuringOutage();
};

namespace {

// recordOffset() and bytesOfFirst() count on exactly ten entries, the last one a byte longer than
// the rest; another number needs their arithmetic redone.
constexpr int Entries = 10;

// Ten entries "entry 1" .. "entry 10" left by a run that went offline.
QString writeTen(const QTemporaryDir &dir, qint64 segmentBytes = 0)
{
    // The queue is local so that it is gone, its files closed and its lock released, before the
    // caller touches the folder.
    ManualClock clock;
    SpoolQueue queue(clock.clock(), SpoolQueue::DefaultMemoryLimit, SpoolStore::DefaultMaxBytes,
                     segmentBytes);
    // The QtTest macros leave a function with a plain return, which one returning a value cannot
    // use. The error is handed back instead, and callers compare it with an empty string.
    QString error;
    if (!queue.open(dir.path(), &error))
        return error;
    // Offline, each push goes to the file at once instead of waiting in memory, so the segment has
    // all ten in order.
    queue.setOnline(false);
    for (int i = 1; i <= Entries; ++i)
        queue.push("entry " + QByteArray::number(i));
    return QString();
}

// Start of an entry, counted from 1, in a segment that begins with entry 1. Entry 8 starts after
// seven records, at 7 * (HeaderSize + 7). Offsets into later segments cannot be had from this.
qint64 recordOffset(int entry)
{
    // Entries 1..9 carry 7 payload bytes, entry 10 eight.
    return qint64(entry - 1) * (spoolrecord::HeaderSize + 7);
}

// File size when the first so many entries are whole. For 9 it is 9 * (HeaderSize + 7); for all 10
// it is 10 * (HeaderSize + 7) + 1, the extra byte being the second digit of "entry 10".
qint64 bytesOfFirst(int entries)
{
    return recordOffset(entries + 1) + (entries == Entries ? 1 : 0);
}

} // namespace

// A spool cut short or damaged by a crash or the medium is read up to its
// last good entry, says so, and takes new entries readably after it.
void TestSpoolFile::damagedTail_data()
{
    // damage names the edit made to the file, good is how many entries must survive it, and why is
    // a piece of the notice, so that a row cannot pass for the wrong reason.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("good");
    QTest::addColumn<QString>("why");

    QTest::newRow("cut in a header") << "cut-header" << 9 << "header is cut short";
    // "entry 10" is 8 bytes and the edit takes 3 off the end, which leaves 5 of 8.
    QTest::newRow("cut in a payload") << "cut-payload" << 9 << "cut short (5 of 8 bytes)";
    QTest::newRow("a payload byte changed") << "flip-7" << 6 << "checksum mismatch";
    QTest::newRow("a header's magic changed") << "magic-5" << 4 << "no entry starts here";
    QTest::newRow("an impossible length") << "length-10" << 9 << "more than an entry may be";
    // The record put in place of entry 8 is correctly encoded, so its checksum holds and the
    // sequence alone gives it away: 3 where 7 came before. Entries 9 and 10 are sound but lie
    // behind it and are lost too.
    QTest::newRow("a sound entry out of order") << "reorder-8" << 7 << "sequence 3 after 7";
    QTest::newRow("a sound entry numbered 0") << "zero-8" << 7 << "impossible sequence 0";
    QTest::newRow("garbage after the last") << "garbage" << 10 << "no entry starts here";
    QTest::newRow("zeros after the last") << "zeros" << 10 << "no entry starts here";
}

void TestSpoolFile::damagedTail()
{
    QFETCH(QString, damage);
    QFETCH(int, good);
    QFETCH(QString, why);

    QTemporaryDir dir;
    QCOMPARE(writeTen(dir), QString());
    const QString segment = dir.filePath(QStringLiteral("spool-000001.bin"));
    QFile file(segment);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Pins the file layout the edits below rely on. If the record format changes, this fails
    // before an edit lands in the wrong place.
    QCOMPARE(bytes.size(), bytesOfFirst(Entries));
    // The replacement records carry 7 payload bytes like the ones they replace, so the entries
    // after them stay where they were. The length is written 4 bytes into the header, in
    // little-endian order.
    if (damage == QLatin1String("cut-header"))
        bytes.truncate(recordOffset(10) + 10);
    else if (damage == QLatin1String("cut-payload"))
        bytes.truncate(bytes.size() - 3);
    else if (damage == QLatin1String("flip-7"))
        bytes[recordOffset(7) + spoolrecord::HeaderSize + 2] = 'X';
    else if (damage == QLatin1String("magic-5"))
        bytes[recordOffset(5)] = 'Z';
    else if (damage == QLatin1String("length-10"))
        qToLittleEndian<quint32>(0xFFFFFFF0u, bytes.data() + recordOffset(10) + 4);
    else if (damage == QLatin1String("reorder-8"))
        bytes.replace(recordOffset(8), spoolrecord::HeaderSize + 7,
                      spoolrecord::encode({3, QByteArrayLiteral("entry 8")}));
    else if (damage == QLatin1String("zero-8"))
        bytes.replace(recordOffset(8), spoolrecord::HeaderSize + 7,
                      spoolrecord::encode({0, QByteArrayLiteral("entry 8")}));
    else if (damage == QLatin1String("garbage"))
        bytes += "not an entry!";
    else if (damage == QLatin1String("zeros"))
        bytes += QByteArray(4096, '\0');
    // Emptied first, or a shortened version would keep the old tail behind it. The seek is needed
    // because readAll() left the position at the old end, and writing from there would put a gap
    // of zeros in front.
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closing flushes QFile's buffer, so the queue below reads the damaged bytes and not an empty
    // file.
    file.close();

    ManualClock clock;
    {
        // Lives in its own block: its lock has to be released before the second queue can open the
        // folder.
        SpoolQueue queue(clock.clock());
        QString error;
        QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
        const QStringList notices = queue.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(QStringLiteral("spool-000001.bin: read up to its last "
                                                         "good entry (%1 entries")
                                              .arg(good)),
                 qPrintable(notices.first()));
        QVERIFY2(notices.first().contains(why), qPrintable(notices.first()));
        QCOMPARE(queue.size(), qint64(good));
        // The bad tail is gone from the file, not only skipped.
        QCOMPARE(QFileInfo(segment).size(), bytesOfFirst(good));
        // Offline again, so "after" is appended straight behind the last good entry, where the bad
        // tail used to be.
        queue.setOnline(false);
        queue.push("after");
    }
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    // No notice this time: the first open repaired the file, and the new entry did not land behind
    // unreadable bytes.
    QCOMPARE(queue.takeNotices(), QStringList());
    const QVector<SpoolEntry> delivered = drain(queue);
    QCOMPARE(delivered.size(), good + 1);
    for (int i = 0; i < good; ++i)
        QCOMPARE(delivered[i].payload, "entry " + QByteArray::number(i + 1));
    QCOMPARE(delivered.last().payload, QByteArray("after"));
    // Numbering goes on after the last entry kept.
    QCOMPARE(delivered.last().sequence, quint64(good + 1));
}

// Damage in an older segment loses the rest of that segment only.
void TestSpoolFile::damagedEarlierSegment()
{
    QTemporaryDir dir;
    // Three entries a segment.
    QCOMPARE(writeTen(dir, 3 * (spoolrecord::HeaderSize + 7)), QString());
    // Three to a segment puts the ten entries in files of 3, 3, 3 and 1.
    QCOMPARE(segmentFiles(dir.path()).size(), 4);
    QFile first(dir.filePath(QStringLiteral("spool-000001.bin")));
    QVERIFY(first.open(QIODevice::ReadWrite));
    // The first payload byte of entry 2. Its header stays intact, so reading gets past entry 1 and
    // stops here.
    QVERIFY(first.seek(recordOffset(2) + spoolrecord::HeaderSize));
    first.write("X");
    first.close();
    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    const QStringList notices = queue.takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QLatin1String("spool-000001.bin: read up to its last good "
                                                    "entry (1 entries")),
             qPrintable(notices.first()));
    QByteArrayList payloads;
    for (const SpoolEntry &entry : drain(queue))
        payloads << entry.payload;
    // Entries 2 and 3 are lost with the rest of their segment. The jump from 1 to 4 must not be
    // taken for damage in the next file.
    QCOMPARE(payloads, QByteArrayList({"entry 1", "entry 4", "entry 5", "entry 6", "entry 7",
                                       "entry 8", "entry 9", "entry 10"}));
}

// A delivered mark that cannot be read delivers everything again rather
// than guessing what was delivered.
void TestSpoolFile::damagedDeliveredMark()
{
    QTemporaryDir dir;
    QCOMPARE(writeTen(dir), QString());
    QFile mark(dir.filePath(QStringLiteral("spool.ack")));
    // WriteOnly drops any earlier content, so the mark consists of the garbage alone.
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.write("\x01\x02garbage");
    mark.close();
    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    const QStringList notices = queue.takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QLatin1String("spool.ack is not a delivered mark; "
                                                    "everything in the spool will be delivered")),
             qPrintable(notices.first()));
    QCOMPARE(drain(queue).size(), Entries);
}

// The spool's names in the folder as anything but its own regular files are
// refused with the reason, and what a link points to is left alone.
void TestSpoolFile::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("message");

    QTest::newRow("a segment that is a link") << "spool-000001.bin"
                                              << "link"
                                              << "spool-000001.bin is a symbolic link";
    QTest::newRow("the delivered mark a link") << "spool.ack"
                                               << "link"
                                               << "spool.ack is a symbolic link";
    QTest::newRow("the lock a folder") << "spool.lock"
                                       << "folder"
                                       << "spool.lock is a folder";
    // Number 2 with no segment 1 beside it: the name is checked even when it is not the first in
    // the row.
    QTest::newRow("a segment that is a folder") << "spool-000002.bin"
                                                << "folder"
                                                << "spool-000002.bin is a folder";
    // Here the spool folder itself is impossible, since its parent is a regular file.
    QTest::newRow("the folder below a file") << "sub"
                                             << "below-file"
                                             << "is not a folder";
}

void TestSpoolFile::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, message);

    QTemporaryDir root;
    // Outside the spool folder, so a change to it can only have come through the link.
    const QString target = root.filePath(QStringLiteral("target"));
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly));
    targetFile.write("precious\n");
    targetFile.close();
    QString spoolDir = root.filePath(QStringLiteral("spool"));
    QVERIFY(QDir().mkpath(spoolDir));
    if (make == QLatin1String("link"))
        QVERIFY(QFile::link(target, spoolDir + QLatin1Char('/') + name));
    else if (make == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(spoolDir + QLatin1Char('/') + name));
    else
        spoolDir = target + QLatin1Char('/') + name;

    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY(!queue.open(spoolDir, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!queue.isSpooling());
    // Still the 9 bytes of "precious\n": open() neither emptied the target nor added to it.
    QCOMPARE(QFileInfo(target).size(), qint64(9));
}

void TestSpoolFile::unwritableFolder_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");

    QTest::newRow("an existing folder") << true << "Cannot write in spool folder";
    QTest::newRow("one to be made") << false << "Cannot make spool folder";
}

void TestSpoolFile::unwritableFolder()
{
    // Permission bits do not hold root back; with root's rights the folder would open and the test
    // would fail.
    TH_RUN_UNPRIVILEGED_WHEN_ROOT();
    QFETCH(bool, exists);
    QFETCH(QString, message);

    QTemporaryDir root;
    const QString closed = root.filePath(QStringLiteral("closed"));
    QVERIFY(QDir().mkpath(closed));
    // Readable and enterable but not writable: the folder can be looked into, yet nothing can be
    // made in it.
    QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::ExeOwner));
    const QString spoolDir = exists ? closed : closed + QStringLiteral("/spool");
    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    const bool opened = queue.open(spoolDir, &error);
    // Given back before the checks, because a failing check returns at once and QTemporaryDir
    // could then not remove anything made in there.
    QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!opened);
    QVERIFY2(error.startsWith(message + QLatin1Char(' ') + spoolDir + QStringLiteral(": ")),
             qPrintable(error));
    // The first letter is left out so that the match does not depend on its case.
    QVERIFY2(error.contains(QLatin1String("ermission denied")), qPrintable(error));
}

// A link put in place of the delivered mark while the spool is open is not
// written through.
void TestSpoolFile::markReplacedByALink()
{
    QTemporaryDir root;
    const QString target = root.filePath(QStringLiteral("target"));
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly));
    targetFile.write("precious\n");
    targetFile.close();
    const QString spoolDir = root.filePath(QStringLiteral("spool"));
    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(spoolDir, &error), qPrintable(error));
    queue.setOnline(false);
    queue.push("one");
    queue.push("two");
    // Making the link fails if the name is taken, so this also shows that two pushes alone have
    // not written a mark.
    QVERIFY(QFile::link(target, spoolDir + QStringLiteral("/spool.ack")));
    queue.setOnline(true);
    QCOMPARE(queue.acknowledge(1), 1);
    // The mark is due for writing only once a second has passed on the queue's clock, so the test
    // moves it instead of waiting.
    clock.advance(1000);
    queue.syncIfDue();
    const QStringList notices = queue.takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QLatin1String("spool.ack is a symbolic link")),
             qPrintable(notices.first()));
    // Told once, not on every sync.
    QCOMPARE(queue.acknowledge(1), 1);
    clock.advance(1000);
    queue.syncIfDue();
    QCOMPARE(queue.takeNotices(), QStringList());
    // Compared by content and not by size, which would miss an overwrite of equal length.
    QVERIFY(targetFile.open(QIODevice::ReadOnly));
    QCOMPARE(targetFile.readAll(), QByteArray("precious\n"));
}

// Two loggers on one spool would deliver each other's entries twice.
void TestSpoolFile::secondProcessKeptOut()
{
    QTemporaryDir dir;
    ManualClock clock;
    SpoolQueue first(clock.clock());
    QString error;
    QVERIFY2(first.open(dir.path(), &error), qPrintable(error));
    // Both queues live in this one process, so the lock has to hold between two objects as well as
    // between two programs.
    SpoolQueue second(clock.clock());
    QVERIFY(!second.open(dir.path(), &error));
    QCOMPARE(error, QStringLiteral("Spool folder %1 is in use by another process").arg(dir.path()));
    // Closing must release the lock while the object still exists, and the queue that was refused
    // must be able to try again.
    first.close();
    QVERIFY2(second.open(dir.path(), &error), qPrintable(error));
}

// A medium that fills mid-outage: the entry that does not fit is kept in
// memory, the file keeps only whole entries, and once there is room again
// everything follows in order.
void TestSpoolFile::fullMedium()
{
    QTemporaryDir dir;
    ManualClock clock;
    QVector<QByteArray> pushed;
    {
        SpoolQueue queue(clock.clock());
        QString error;
        QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
        queue.setOnline(false);
        {
            // Stands in for a full medium: within this block a file cannot grow past 1000 bytes.
            // The payloads alone come to 9 * 7 + 51 * 8 = 471 bytes, and sixty headers of more
            // than 10 bytes each add over 600, so the limit is reached on the way.
            const testsupport::FileSizeLimit limit(1000);
            for (int i = 1; i <= 60; ++i) {
                pushed << "entry " + QByteArray::number(i);
                queue.push(pushed.last());
            }
            // Entries on both sides show that the limit struck midway: some were written before it
            // and the rest had to wait.
            QVERIFY(queue.memorySize() > 0);
            QVERIFY(queue.store().pending() > 0);
            const QStringList notices = queue.takeNotices();
            // One notice, however many pushes failed after the first.
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(QLatin1String("spool-000001.bin: File too large; "
                                                            "keeping what cannot be delivered "
                                                            "in memory")),
                     qPrintable(notices.first()));
            QVERIFY(QFileInfo(dir.filePath(QStringLiteral("spool-000001.bin"))).size() <= 1000);
        }
        pushed << QByteArrayLiteral("after");
        queue.push(pushed.last());
        // The limit ended with the block above, so this push writes what memory held ahead of its
        // own entry and leaves nothing waiting.
        QCOMPARE(queue.memorySize(), 0);
        const QStringList notices = queue.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(QLatin1String("Writing to the spool in ")),
                 qPrintable(notices.first()));
    }
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    // A record cut off at the limit and left in the file would be reported here as a damaged tail.
    QCOMPARE(queue.takeNotices(), QStringList());
    const QVector<SpoolEntry> delivered = drain(queue);
    QCOMPARE(delivered.size(), pushed.size());
    for (int i = 0; i < pushed.size(); ++i)
        QCOMPARE(delivered[i].payload, pushed[i]);
}

// A writer killed mid-outage: what it had pushed up to a second before the
// kill is all there, in order, and the spool reads to its end or is cut at
// a whole entry.
void TestSpoolFile::killDuringOutage()
{
    QTemporaryDir dir;
    QProcess writer;
    writer.start(QStringLiteral(TH_SPOOL_WRITER), {dir.path()});
    QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
    QByteArray output;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
    quint64 lastReported = 0;
    // Takes in what the writer has printed so far and tells whether its pushes span 2.5 s. An
    // unfinished line stays in output until the rest of it arrives.
    auto readLines = [&] {
        output += writer.readAllStandardOutput();
        int end;
        while ((end = output.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = output.left(end).split(' ');
            output.remove(0, end + 1);
            if (fields.size() != 3 || fields[0] != "pushed")
                continue;
            lastReported = fields[1].toULongLong();
            lastMs = fields[2].toLongLong();
            if (firstMs == 0)
                firstMs = lastMs;
        }
        return firstMs != 0 && lastMs - firstMs >= 2500;
    };
    // Long enough for several syncs on the real clock.
    QTRY_VERIFY_WITH_TIMEOUT(readLines(), 30000);
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    // Read just after the kill, so the time measured below is, if anything, slightly too long and
    // the check slightly stricter.
    const qint64 killMs = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    // Picks up lines still unread when the writer died. Without them lastReported would be too low
    // and the check on it too easy.
    readLines();

    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    // Whether the kill cut a record is a matter of timing, so no notice is fine, and one about a
    // cut tail is too.
    for (const QString &notice : queue.takeNotices())
        QVERIFY2(notice.contains(QLatin1String("read up to its last good entry")),
                 qPrintable(notice));
    const QVector<SpoolEntry> delivered = drain(queue, 1000);
    QVERIFY(!delivered.isEmpty());
    for (int i = 0; i < delivered.size(); ++i)
        QCOMPARE(delivered[i].sequence, quint64(i + 1));
    // Killing a process does not undo what it has already written to a file, so each push it
    // reported must be there, synced or not.
    QVERIFY2(
        delivered.last().sequence >= lastReported,
        qPrintable(QStringLiteral("%1 < %2").arg(delivered.last().sequence).arg(lastReported)));
    const qint64 lastKeptMs = delivered.last().payload.toLongLong();
    // The payload is the time of its push on the same system clock: a last entry of 4990 and a
    // kill at 5000 make 10 ms, well inside the second allowed.
    QVERIFY2(
        lastKeptMs >= killMs - 1000,
        qPrintable(QStringLiteral("last kept %1 ms before the kill").arg(killMs - lastKeptMs)));
    qInfo("%lld entries kept; the last one %lld ms before the kill", qint64(delivered.size()),
          killMs - lastKeptMs);
}

// Sets up an application object without a GUI, so the tests run with no display. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSpoolFile)
#include "tst_spoolfile.moc"
