#include "app/tightwrappedtext.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace {

// The lines of a text wrapped to a width, and where their baselines go so
// that all of their ink lies inside a rectangle.
struct Placement
{
    std::vector<QTextLine> lines;
    qreal firstBaseline = 0;
    qreal step = 0;
    bool fits = true;
};

Placement place(QTextLayout &layout, const QRect &rect)
{
    Placement result;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        result.lines.push_back(line);
    }
    layout.endLayout();
    if (result.lines.empty())
        return result;

    // Each line's ink above (negative) and below its baseline.
    const QFontMetricsF metrics(layout.font());
    std::vector<QRectF> ink;
    for (const QTextLine &line : result.lines)
        ink.push_back(
            metrics.tightBoundingRect(layout.text().mid(line.textStart(), line.textLength())));

    result.firstBaseline = rect.top() - ink.front().top();
    result.step = metrics.lineSpacing();
    const std::size_t count = result.lines.size();
    if (count == 1)
        return result;
    // The font's spacing where there is room; never so close that one line's
    // ink reaches into the next one's.
    qreal needed = 0;
    for (std::size_t i = 1; i < count; ++i)
        needed = qMax(needed, ink[i - 1].bottom() - ink[i].top());
    const qreal lastBaseline = rect.top() + rect.height() - ink.back().bottom();
    const qreal room = std::floor((lastBaseline - result.firstBaseline) / qreal(count - 1));
    result.step = qMin(qMax(result.step, needed), room);
    result.fits = result.step >= needed;
    return result;
}

} // namespace

void TightWrappedText::apply(QLabel *label)
{
    // The label's own font if its lines fit, else the largest smaller one that does.
    QFont font = label->font();
    const qreal smallest = 5;
    for (;;) {
        QTextLayout layout(label->text(), font, label);
        if (place(layout, label->contentsRect()).fits || font.pointSizeF() - 0.5 < smallest)
            break;
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label->setFont(font);
    label->installEventFilter(new TightWrappedText(label));
}

void TightWrappedText::paint(QPainter &painter, const QRect &rect, const QString &text,
                             const QFont &font, const QColor &color)
{
    QTextLayout layout(text, font, painter.device());
    const Placement placement = place(layout, rect);
    painter.save();
    painter.setPen(color);
    for (std::size_t i = 0; i < placement.lines.size(); ++i) {
        QTextLine line = placement.lines[i];
        const qreal baseline = std::floor(placement.firstBaseline + qreal(i) * placement.step);
        line.setPosition(QPointF(0, 0));
        // Whole pixels, so a line looks the same wherever it lands.
        line.draw(&painter, QPointF(rect.left(), std::floor(baseline - line.ascent())));
    }
    painter.restore();
}

bool TightWrappedText::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint)
        return false;
    auto *label = static_cast<QLabel *>(watched);
    QPainter painter(label);
    const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
    paint(painter, label->contentsRect(), label->text(), label->font(),
          label->palette().color(group, QPalette::WindowText));
    return true;
}
