/*
 * Draws the application's SVG icon into a transparent square pixmap for a given side and pixel
 * ratio.
 */
#include "app/widgets/shared/AppIcon.h"

#include "app/widgets/shared/Icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace ambervale::app {

QPixmap applicationIcon(int side, qreal ratio) {
    // In device pixels: side 16 at ratio 2 gives 32 by 32.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.fill(Qt::transparent);
    (void)Icons::names(); // registers the resource the drawing is in
    QSvgRenderer drawing(QStringLiteral(":/icons/application/veltrane.svg"));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    painter.end();
    // Set after drawing, so the painter works in device pixels throughout.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace ambervale::app
