#include "spool/spoolqueue.h"
#include "spoolfixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <QRegularExpression>

using namespace spooltest;

class TestSpoolQueue : public QObject
{
    Q_OBJECT

private slots:
    void keepingUpStaysInMemory();
    void placement_data();
    void placement();
    void memoryOnlyDropsOldest();
    void deliveredMarkSurvivesRestart();
    void sizeBoundDropsOldestSegments();
    void acknowledgeThroughAfterADrop();
    void syncsAtMostOnceASecond();
    void dayLongOutage();
};

// A consumer that delivers as entries come leaves nothing on disk.
void TestSpoolQueue::keepingUpStaysInMemory()
{
    QTemporaryDir dir;
    ManualClock clock;
    SpoolQueue queue(clock.clock(), 10);
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    for (int i = 1; i <= 100; ++i) {
        const quint64 sequence = queue.push(QByteArray::number(i));
        const QVector<SpoolEntry> entries = queue.peek(10);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().sequence, sequence);
        QCOMPARE(entries.first().payload, QByteArray::number(i));
        QCOMPARE(queue.acknowledge(10), 1);
    }
    QCOMPARE(queue.size(), 0);
    QCOMPARE(segmentFiles(dir.path()), QStringList());
}

// Where entries wait: offline they go to the file at once; online they fill
// memory, and the overflow takes memory's entries to the file first. Either
// way a new queue on the folder delivers every one in order.
void TestSpoolQueue::placement_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("pushed");
    QTest::addColumn<int>("inMemory");
    QTest::addColumn<int>("onDisk");

    QTest::newRow("online, memory not full") << true << 8 << 8 << 0;
    QTest::newRow("online, memory overflows") << true << 25 << 0 << 25;
    QTest::newRow("offline") << false << 8 << 0 << 8;
}

void TestSpoolQueue::placement()
{
    QFETCH(bool, online);
    QFETCH(int, pushed);
    QFETCH(int, inMemory);
    QFETCH(int, onDisk);

    QTemporaryDir dir;
    ManualClock clock;
    {
        SpoolQueue queue(clock.clock(), 10);
        QString error;
        QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
        queue.setOnline(online);
        for (int i = 1; i <= pushed; ++i)
            queue.push("entry " + QByteArray::number(i));
        QCOMPARE(queue.memorySize(), inMemory);
        QCOMPARE(queue.store().pending(), onDisk);
        QCOMPARE(queue.size(), pushed);
        QVERIFY(queue.memorySize() <= queue.memoryLimit());
        // Closing keeps what memory held for the next run.
    }
    SpoolQueue again(clock.clock(), 10);
    QString error;
    QVERIFY2(again.open(dir.path(), &error), qPrintable(error));
    QCOMPARE(again.takeNotices(), QStringList());
    const QVector<SpoolEntry> delivered = drain(again, 7);
    QCOMPARE(delivered.size(), pushed);
    for (int i = 0; i < pushed; ++i) {
        QCOMPARE(delivered[i].payload, "entry " + QByteArray::number(i + 1));
        QCOMPARE(delivered[i].sequence, quint64(i + 1));
    }
}

void TestSpoolQueue::memoryOnlyDropsOldest()
{
    ManualClock clock;
    SpoolQueue queue(clock.clock(), 5);
    for (int i = 1; i <= 8; ++i)
        queue.push(QByteArray::number(i));
    QCOMPARE(queue.size(), 5);
    QCOMPARE(queue.dropped(), quint64(3));
    const QVector<SpoolEntry> entries = queue.peek(10);
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.first().payload, QByteArray("4"));
    QCOMPARE(entries.last().payload, QByteArray("8"));
}

// What was acknowledged is not delivered again after a clean restart, and
// sequence numbers go on from where they were.
void TestSpoolQueue::deliveredMarkSurvivesRestart()
{
    QTemporaryDir dir;
    ManualClock clock;
    QString error;
    {
        SpoolQueue queue(clock.clock());
        QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
        queue.setOnline(false);
        for (int i = 1; i <= 100; ++i)
            queue.push(QByteArray::number(i));
        queue.setOnline(true);
        QCOMPARE(queue.peek(30).size(), 30);
        QCOMPARE(queue.acknowledge(30), 30);
    }
    SpoolQueue queue(clock.clock());
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    QCOMPARE(queue.size(), 70);
    QCOMPARE(queue.peek(1).first().payload, QByteArray("31"));
    QCOMPARE(queue.push("new"), quint64(101));
    const QVector<SpoolEntry> delivered = drain(queue);
    QCOMPARE(delivered.size(), 71);
    QCOMPARE(delivered.last().payload, QByteArray("new"));
    // A drained spool holds no entries on disk.
    QCOMPARE(segmentFiles(dir.path()), QStringList());
}

// Past --spool-max the oldest segments go whole and are counted; what stays
// is the newest, in order, and the disk holds no more than the bound.
void TestSpoolQueue::sizeBoundDropsOldestSegments()
{
    QTemporaryDir dir;
    ManualClock clock;
    const qint64 maxBytes = 64 * 1024;
    SpoolQueue queue(clock.clock(), 100, maxBytes, 16 * 1024);
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    queue.setOnline(false);
    const int pushed = 5000;
    const QDateTime start(QDate(2026, 12, 31), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < pushed; ++i)
        queue.push(readingPayload(1, start.addSecs(i), i));
    QVERIFY(queue.dropped() > 0);
    QCOMPARE(queue.size() + qint64(queue.dropped()), qint64(pushed));
    QVERIFY2(queue.store().bytesOnDisk() <= maxBytes,
             qPrintable(QString::number(queue.store().bytesOnDisk())));
    qint64 onDisk = 0;
    for (const QString &name : segmentFiles(dir.path()))
        onDisk += QFileInfo(dir.filePath(name)).size();
    QCOMPARE(onDisk, queue.store().bytesOnDisk());

    const QVector<SpoolEntry> delivered = drain(queue);
    QCOMPARE(delivered.size(), pushed - int(queue.dropped()));
    QCOMPARE(delivered.last().sequence, quint64(pushed));
    for (int i = 1; i < delivered.size(); ++i)
        QCOMPARE(delivered[i].sequence, delivered[i - 1].sequence + 1);
}

// A consumer that peeked a batch, then pushed enough to drop part of it,
// acknowledges by sequence and loses none of the newer entries.
void TestSpoolQueue::acknowledgeThroughAfterADrop()
{
    QTemporaryDir dir;
    ManualClock clock;
    SpoolQueue queue(clock.clock(), 10, 64 * 1024, 16 * 1024);
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    queue.setOnline(false);
    const QByteArray filler(200, 'x');
    for (int i = 0; i < 100; ++i)
        queue.push(filler);
    const QVector<SpoolEntry> batch = queue.peek(50);
    QCOMPARE(batch.first().sequence, quint64(1));
    while (queue.dropped() == 0)
        queue.push(filler);
    const quint64 oldestLeft = queue.peek(1).first().sequence;
    QVERIFY(oldestLeft > 50);
    const qint64 before = queue.size();
    queue.acknowledgeThrough(batch.last().sequence);
    QCOMPARE(queue.size(), before);
    QCOMPARE(queue.peek(1).first().sequence, oldestLeft);
}

void TestSpoolQueue::syncsAtMostOnceASecond()
{
    QTemporaryDir dir;
    ManualClock clock;
    SpoolQueue queue(clock.clock());
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));
    queue.setOnline(false);
    for (int i = 0; i < 999; ++i) {
        queue.push("entry");
        clock.advance(1);
    }
    QCOMPARE(queue.store().syncCount(), 0);
    clock.advance(1);
    queue.push("entry");
    QCOMPARE(queue.store().syncCount(), 1);
    // Written but not yet synced: the owner's timer syncs it a second later.
    queue.push("entry");
    queue.syncIfDue();
    QCOMPARE(queue.store().syncCount(), 1);
    clock.advance(1000);
    queue.syncIfDue();
    QCOMPARE(queue.store().syncCount(), 2);
    // Nothing new: no sync.
    clock.advance(5000);
    queue.syncIfDue();
    QCOMPARE(queue.store().syncCount(), 2);
}

// A simulated day with the consumer offline, 8 addresses every 10 s, then
// back: every reading delivered, in order, none twice, those pushed during
// the delivery after the spooled ones, and memory bounded throughout.
void TestSpoolQueue::dayLongOutage()
{
    QTemporaryDir dir;
    ManualClock clock;
    const int memoryLimit = 1000;
    SpoolQueue queue(clock.clock(), memoryLimit);
    QString error;
    QVERIFY2(queue.open(dir.path(), &error), qPrintable(error));

    const int addresses = 8;
    const int periodS = 10;
    const int cycles = 24 * 3600 / periodS;
    const QDateTime start(QDate(2026, 12, 30), QTime(0, 0), Qt::UTC);
    // A few delivered before the outage, to start from a used queue.
    for (int a = 1; a <= addresses; ++a)
        queue.push(readingPayload(a, start.addSecs(-periodS), a));
    QCOMPARE(queue.acknowledge(addresses), addresses);

    queue.setOnline(false);
    int maxMemory = 0;
    for (int c = 0; c < cycles; ++c) {
        const QDateTime time = start.addSecs(qint64(c) * periodS);
        for (int a = 1; a <= addresses; ++a)
            queue.push(readingPayload(a, time, c * addresses + a));
        clock.advance(periodS * 1000);
        queue.syncIfDue();
        maxMemory = std::max(maxMemory, queue.memorySize());
    }
    const int spooled = cycles * addresses;
    QCOMPARE(spooled, 69120);
    const qint64 spoolBytes = queue.store().bytesOnDisk();
    const int segments = queue.store().segmentCount();
    QCOMPARE(queue.size(), qint64(spooled));
    QCOMPARE(queue.dropped(), quint64(0));

    // Back online: deliver in batches while the logger goes on polling.
    queue.setOnline(true);
    static const QRegularExpression keyPattern(
        QStringLiteral("\"address\":(\\d+),\"time\":\"([^\"]+)\""));
    QSet<QString> seen;
    QHash<int, QDateTime> lastTime;
    QVector<SpoolEntry> delivered;
    int newPushed = 0;
    int c = cycles;
    while (queue.size() > 0) {
        const QVector<SpoolEntry> batch = queue.peek(500);
        QVERIFY(!batch.isEmpty());
        for (const SpoolEntry &entry : batch) {
            const QRegularExpressionMatch m = keyPattern.match(QString::fromLatin1(entry.payload));
            QVERIFY2(m.hasMatch(), entry.payload.constData());
            const int address = m.captured(1).toInt();
            const QDateTime time = QDateTime::fromString(m.captured(2), Qt::ISODateWithMs);
            const QString key = m.captured(1) + QLatin1Char(' ') + m.captured(2);
            QVERIFY2(!seen.contains(key), qPrintable(key));
            seen.insert(key);
            if (lastTime.contains(address))
                QVERIFY2(lastTime[address] < time, qPrintable(key));
            lastTime[address] = time;
            if (!delivered.isEmpty())
                QCOMPARE(entry.sequence, delivered.last().sequence + 1);
            delivered << entry;
        }
        QCOMPARE(queue.acknowledge(batch.size()), batch.size());
        // One polling cycle for every 5000 delivered, as new readings arrive.
        if (delivered.size() / 5000 > newPushed / addresses) {
            const QDateTime time = start.addSecs(qint64(c++) * periodS);
            for (int a = 1; a <= addresses; ++a, ++newPushed)
                queue.push(readingPayload(a, time, newPushed));
        }
        clock.advance(100);
        maxMemory = std::max(maxMemory, queue.memorySize());
    }
    QVERIFY(newPushed > 0);
    QCOMPARE(delivered.size(), spooled + newPushed);
    QCOMPARE(seen.size(), delivered.size());
    // The spooled readings first, with their original times.
    const QRegularExpressionMatch first =
        keyPattern.match(QString::fromLatin1(delivered.first().payload));
    QCOMPARE(first.captured(2), start.toString(Qt::ISODateWithMs));
    const QRegularExpressionMatch lastSpooled =
        keyPattern.match(QString::fromLatin1(delivered[spooled - 1].payload));
    QCOMPARE(lastSpooled.captured(2),
             start.addSecs(qint64(cycles - 1) * periodS).toString(Qt::ISODateWithMs));
    QVERIFY(maxMemory <= memoryLimit);
    QCOMPARE(queue.dropped(), quint64(0));
    QCOMPARE(segmentFiles(dir.path()), QStringList());
    qInfo("spooled %d readings, %lld bytes in %d segments; memory part at most %d entries", spooled,
          spoolBytes, segments, maxMemory);
}

QTEST_GUILESS_MAIN(TestSpoolQueue)
#include "tst_spoolqueue.moc"
