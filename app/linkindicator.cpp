/*
 * Shows one of three stacked labels by raising it, and works out the visible one from the parent's
 * child order instead of storing it. Each change also tells the repaint pacer whether a reply is
 * awaited.
 */
#include "app/linkindicator.h"

#include "app/repaintpacer.h"

#include <QLabel>

LinkIndicator::LinkIndicator(QLabel *notConnected, QLabel *yellow, QLabel *connected)
    : m_labels{notConnected, yellow, connected}, m_pacer(RepaintPacer::find(notConnected))
{
}

QLabel *LinkIndicator::label(Lamp lamp) const
{
    // Relies on the constructor storing the labels in the enum's order, so Yellow gives index 1.
    return m_labels[static_cast<int>(lamp)];
}

void LinkIndicator::bringToFront(Lamp lamp)
{
    label(lamp)->raise();
    if (!m_pacer)
        return;
    if (lamp == Lamp::Yellow)
        m_pacer->requestSent();
    else
        m_pacer->replyHandled();
}

Lamp LinkIndicator::front() const
{
    // raise() moves a widget to the end of its parent's child list.
    const QObjectList &siblings = m_labels[0]->parent()->children();
    // Searching from the end makes the first lamp found the topmost one.
    for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
        for (int i = 0; i < 3; ++i) {
            if (*it == m_labels[i])
                return static_cast<Lamp>(i);
        }
    }
    return Lamp::NotConnected;
}

const char *LinkIndicator::name(Lamp lamp)
{
    switch (lamp) {
    case Lamp::NotConnected:
        return "imgNotConnected";
    case Lamp::Yellow:
        return "ImgYellow";
    case Lamp::Connected:
        return "imgConnected";
    }
    return "";
}
