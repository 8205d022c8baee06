/*
 * Speeds up the painting of line edits by drawing each look of the panel once and copying the
 * picture afterwards. apply() puts the style on a box only if a plain opaque colour lies beneath
 * it, because the pictures include that colour. drawPrimitive() looks the backdrop up again at
 * each panel paint, and falls back to the base style whenever a copy could differ from real
 * drawing.
 */
#include "app/cachedpanelstyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include <algorithm>
#include <optional>

namespace {

// A few states (focus, hover, disabled) of a few sizes.
constexpr std::size_t MaxEntries = 8;

// The solid colour painted beneath `widget`: that of the nearest ancestor
// that fills its background, if that fill is one plain colour.
std::optional<QColor> backdropOf(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        // Ancestors that paint no background are looked through; a window ends the search, as
        // nothing of the program's lies beneath it.
        if (!w->autoFillBackground() && !w->isWindow())
            continue;
        const QBrush brush = w->palette().brush(w->backgroundRole());
        if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
            return std::nullopt;
        return brush.color();
    }
    return std::nullopt;
}

} // namespace

CachedPanelStyle::CachedPanelStyle(QStyle *base) : QProxyStyle(base) {}

bool CachedPanelStyle::apply(QLineEdit *box, QObject *owner)
{
    // A backdrop is found only through a parent, so parentWidget() cannot be null in the second
    // test.
    if (!backdropOf(box) || box->parentWidget()->testAttribute(Qt::WA_StyledBackground))
        return false;
    // A fresh instance is made because QProxyStyle takes ownership of its base, and the
    // application's own style must not be given away.
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    if (!base)
        return false;
    auto *style = new CachedPanelStyle(base);
    // setStyle() does not take ownership, so the owner has to delete the style and should outlive
    // the box's use of it.
    style->setParent(owner);
    box->setStyle(style);
    // The picture brings the backdrop with it, so Qt need not paint the parent beneath the box
    // first.
    box->setAttribute(Qt::WA_OpaquePaintEvent);
    return true;
}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                     QPainter *painter, const QWidget *widget) const
{
    const auto *frame = element == PE_PanelLineEdit
                            ? qstyleoption_cast<const QStyleOptionFrame *>(option)
                            : nullptr;
    // The ancestors are walked only for the panel, not for every primitive.
    const std::optional<QColor> backdrop = frame && widget ? backdropOf(widget) : std::nullopt;
    // Only a whole-pixel copy gives the same pixels as drawing.
    const QTransform &t = painter->transform();
    // A shift by 12 pixels passes; one by 12.5, a scaling or a rotation does not. The pictures
    // have one pixel per unit, so a device with another ratio is drawn directly as well.
    if (!frame || !backdrop || t.type() > QTransform::TxTranslate || t.dx() != qRound(t.dx()) ||
        t.dy() != qRound(t.dy()) || painter->device()->devicePixelRatio() != 1.0) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QSize size = option->rect.size();
    const qint64 paletteKey = option->palette.cacheKey();
    const QRgb backdropRgb = backdrop->rgba();
    // Whatever changes the look must be part of this comparison, or a stale picture would be
    // shown. A changed palette or backdrop simply misses and gets a new entry.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        return e.size == size && e.state == option->state && e.paletteKey == paletteKey &&
               e.backdrop == backdropRgb && e.lineWidth == frame->lineWidth &&
               e.direction == option->direction;
    });
    if (it == m_entries.end()) {
        // The entry added longest ago goes, even if it was used recently.
        if (m_entries.size() == MaxEntries)
            m_entries.erase(m_entries.begin());
        QPixmap picture(size);
        picture.fill(*backdrop);
        {
            // The inner block ends the painter before the pixmap is copied into the cache.
            QPainter p(&picture);
            QStyleOptionFrame at(*frame);
            // The panel is drawn at the picture's own origin, so one entry serves boxes at
            // different positions.
            at.rect = QRect(QPoint(0, 0), size);
            QProxyStyle::drawPrimitive(element, &at, &p, widget);
        }
        m_entries.push_back({size, option->state, paletteKey, backdropRgb, frame->lineWidth,
                             option->direction, picture});
        it = m_entries.end() - 1;
    }
    painter->drawPixmap(option->rect.topLeft(), it->picture);
}
