#pragma once

#include <QWidget>

// A one-pixel black stroke from the top-right to the bottom-left corner of
// the widget; the widget's box is the bounding box of the stroke.
class SlantLine : public QWidget
{
    Q_OBJECT
public:
    explicit SlantLine(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
