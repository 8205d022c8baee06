#include "desktop/heaptrim.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <vector>

// The shell's once-a-minute trim of the heap.
class TestHeapTrim : public QObject
{
    Q_OBJECT
private slots:
    void givesBackPagesFreedInTheMiddle();
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool OwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OwnAllocator = true;
#else
constexpr bool OwnAllocator = false;
#endif
#else
constexpr bool OwnAllocator = false;
#endif

// Resident anonymous memory of this process, in KiB; -1 when unknown.
qint64 rssAnonKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

void TestHeapTrim::givesBackPagesFreedInTheMiddle()
{
#ifndef __GLIBC__
    QVERIFY(!HeapTrim::trimNow());
    QSKIP("only glibc keeps pages freed in the middle of its heap");
#else
    if (OwnAllocator)
        QSKIP("AddressSanitizer's allocator stands in for glibc's heap here");
    // 16 MiB in 8 KiB blocks, each followed by a small one that stays, so
    // that the freed blocks cannot merge into the top of the heap, which
    // glibc gives back on its own.
    constexpr int Blocks = 2048;
    constexpr std::size_t BlockBytes = 8192;
    std::vector<char *> freed;
    std::vector<char *> kept;
    volatile char sum = 0;
    for (int i = 0; i < Blocks; ++i) {
        freed.push_back(static_cast<char *>(std::malloc(BlockBytes)));
        kept.push_back(static_cast<char *>(std::malloc(16)));
        QVERIFY(freed.back() && kept.back());
        std::memset(freed.back(), i & 0x7f, BlockBytes);
        sum = char(sum + freed.back()[BlockBytes - 1]);
    }
    for (char *block : freed)
        std::free(block);
    const qint64 before = rssAnonKb();
    QVERIFY(before > 0);
    QVERIFY(HeapTrim::trimNow());
    const qint64 after = rssAnonKb();
    for (char *block : kept)
        std::free(block);
    // At least one whole page of each freed block went back.
    QVERIFY2(
        before - after >= qint64(Blocks) * 4,
        qPrintable(QStringLiteral("RssAnon %1 kB before, %2 kB after").arg(before).arg(after)));
    Q_UNUSED(sum);
#endif
}

QTEST_MAIN(TestHeapTrim)
#include "tst_heaptrim.moc"
