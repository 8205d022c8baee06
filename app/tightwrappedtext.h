#pragma once

#include <QObject>

class QLabel;
class QPainter;
class QRect;
class QString;
class QFont;
class QColor;

// Paints a word-wrapped label's lines closer together than the font's line
// spacing when the label is too low for them, so that every line shows whole
// at the label's stored size. The CJK faces' tall line gap is what pushes the
// last line out; the glyphs themselves fit.
class TightWrappedText : public QObject
{
    Q_OBJECT
public:
    // Paints `label` from now on; the label keeps its text, place and palette.
    // Its font is made smaller only when even the closest lines would not fit.
    static void apply(QLabel *label);

    // Lines of `text` wrapped to rect's width, at the font's own spacing where
    // there is room and closer where there is not, their ink inside rect.
    static void paint(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                      const QColor &color);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
