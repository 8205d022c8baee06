#pragma once

#include <QColor>
#include <QPixmap>
#include <QProxyStyle>

#include <vector>

class QLineEdit;

// The application's style for a few line edits, except that their panel (the
// anti-aliased rounded frame and its fill) is drawn once into a picture and
// copied from then on. The picture holds the solid background the box sits
// on, so copying it gives the very pixels drawing would, and the box can
// paint opaque: the widget beneath it is no longer drawn on every change.
class CachedPanelStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Styles `box` and makes it opaque when what lies beneath it is a
    // single colour; otherwise leaves it as it is and returns false.
    static bool apply(QLineEdit *box, QObject *owner);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;

private:
    explicit CachedPanelStyle(QStyle *base);

    struct Entry
    {
        QSize size;
        QStyle::State state;
        qint64 paletteKey;
        QRgb backdrop;
        int lineWidth;
        Qt::LayoutDirection direction;
        QPixmap picture;
    };

    mutable std::vector<Entry> m_entries;
};
