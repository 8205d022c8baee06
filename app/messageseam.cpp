#include "app/messageseam.h"

void MessageSeam::show(const QString &text, MessageIcon icon, const QString &title)
{
    // Counted rather than flagged: a reply event may run inside the modal loop.
    ++m_depth;
    present(text, icon, title.isEmpty() ? applicationTitle() : title);
    --m_depth;
}
