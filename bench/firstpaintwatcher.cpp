/*
 * Filters a window's events until both its first paint and its first activation have been seen, in
 * either order, then takes itself off.
 */
#include "bench/firstpaintwatcher.h"

#include "bench/monotonicclock.h"

#include <QEvent>
#include <QWidget>

FirstPaintWatcher::FirstPaintWatcher(QWidget *window) : QObject(window)
{
    window->installEventFilter(this);
}

bool FirstPaintWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_paintedNs == 0) {
        m_paintedNs = monotonicNs();
        emit firstPaint(m_paintedNs);
    } else if (event->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        emit firstActivation();
    }
    if (m_paintedNs != 0 && m_activated)
        watched->removeEventFilter(this);
    // False passes the event on, so the window still handles it.
    return false;
}
