#pragma once

#include "app/lamppictures.h"

#include <QPointer>

#include <array>

class QLabel;
class RepaintPacer;

// The three stacked lamps; the one in front is the one seen. The yellow lamp
// means a request awaits its reply, and either other lamp that the wait is
// over: the window's repaint pacer, when the form has one, is told so.
class LinkIndicator
{
public:
    LinkIndicator(QLabel *notConnected, QLabel *yellow, QLabel *connected);

    void bringToFront(Lamp lamp);
    // Read from the widgets' stacking order, so it cannot drift from the screen.
    Lamp front() const;
    static const char *name(Lamp lamp);

private:
    QLabel *label(Lamp lamp) const;

    std::array<QLabel *, 3> m_labels;
    QPointer<RepaintPacer> m_pacer;
};
