#pragma once

#include <QObject>
#include <QTimer>

// Hands the heap's free pages back to the system every IntervalMs. glibc
// gives back on its own only what lies at the top of its heap; the pages a
// long run's passing allocations (replies, texts, blocks of history as they
// are packed) freed further down stay resident, about 300 KiB after the
// first minutes of polling (docs/performance.md). Elsewhere it does nothing.
class HeapTrim : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 60'000;

    explicit HeapTrim(QObject *parent = nullptr);

    // Once, now; false where the C library has no way to (not glibc).
    static bool trimNow();

private:
    QTimer m_timer;
};
