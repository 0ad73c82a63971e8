/*
 * Paints a thin two-tone separator in palette colours, so it follows the current theme.
 */
#include "horizontalruler.h"

#include <QtGui/QPainter>

namespace Tessel {

HorizontalRuler::HorizontalRuler(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(4);
    setObjectName(QStringLiteral("HorizontalRuler"));
}

void HorizontalRuler::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(palette().color(QPalette::Mid));
    // With a height of 4 this is row 2; it stops one pixel short so that the light colour closes
    // the right end.
    painter.drawLine(0, h - 2, w - 2, h - 2);
    painter.setPen(palette().color(QPalette::Base));
    painter.drawPoint(w - 1, h - 2);
    painter.drawLine(0, h - 1, w - 1, h - 1);
}

} // namespace Tessel
