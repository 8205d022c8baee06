/*
 * Holds back the top-level window's UpdateRequest events until FramePacing lets a repaint run.
 * eventFilter either passes the event on or swallows it and calls schedule(), which sets the
 * timer; release() then posts a fresh request that comes through the same filter.
 */
#include "app/repaintpacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

RepaintPacer::RepaintPacer(QWidget *form, Clock clock)
    : QObject(form), m_form(form), m_clock(std::move(clock))
{
    m_elapsed.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.callOnTimeout(this, &RepaintPacer::release);
    m_form->installEventFilter(this);
    follow();
}

RepaintPacer *RepaintPacer::find(const QWidget *widget)
{
    // Starts at the widget itself and climbs; searching direct children alone keeps a pacer deeper
    // in some sibling from being taken for this one's.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *pacer = w->findChild<RepaintPacer *>(QString(), Qt::FindDirectChildrenOnly))
            return pacer;
    }
    return nullptr;
}

void RepaintPacer::requestSent()
{
    m_pacing.requestSent(now());
    schedule();
}

void RepaintPacer::replyHandled()
{
    m_pacing.replyHandled(now());
    schedule();
}

bool RepaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    // The form may be its own window.
    if (watched == m_form && event->type() == QEvent::ParentChange)
        follow();
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    // Cleared for whichever UpdateRequest arrives, so release() may post again if this one is
    // swallowed.
    m_posted = false;
    const std::int64_t at = now();
    if (m_pacing.paintRequested(at)) {
        m_pacing.painted(at);
        m_timer.stop();
        return false;
    }
    // Qt posts no further request until this one has run; release() posts it again.
    schedule();
    return true;
}

void RepaintPacer::follow()
{
    QWidget *window = m_form->window();
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_window->installEventFilter(this);
}

void RepaintPacer::schedule()
{
    if (!m_pacing.pending())
        return;
    const std::int64_t wait = m_pacing.due() - now();
    if (wait <= 0) {
        release();
        return;
    }
    // Microseconds round up to milliseconds, so 1001 waits 2 ms and the timer is not set short of
    // the due time.
    m_timer.start(static_cast<int>((wait + 999) / 1000));
}

void RepaintPacer::release()
{
    m_timer.stop();
    // The window pointer turns null by itself when the window is destroyed.
    if (!m_window || !m_pacing.pending() || m_posted)
        return;
    m_posted = true;
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

std::int64_t RepaintPacer::now() const
{
    return m_clock ? m_clock() : m_elapsed.nsecsElapsed() / 1000;
}
