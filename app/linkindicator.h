#pragma once

#include "app/lamppictures.h"

#include <array>

class QLabel;

// The three stacked lamps; the one in front is the one seen.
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
};
