#include "app/slantline.h"

#include <QPainter>

SlantLine::SlantLine(QWidget *parent) : QWidget(parent)
{
    // A drawn line, not a control: clicks go to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SlantLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(width() - 1, 0, 0, height() - 1);
}
