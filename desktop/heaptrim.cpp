/*
 * Runs malloc_trim once per timer interval on the event loop of the object's thread; without glibc
 * the tick does nothing.
 */
#include "desktop/heaptrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

HeapTrim::HeapTrim(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(IntervalMs);
    // A minute late or early makes no difference.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [] { trimNow(); });
    m_timer.start();
}

bool HeapTrim::trimNow()
{
#ifdef __GLIBC__
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
