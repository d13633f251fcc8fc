/*
 * Draws a session's marker in a fixed square, choosing symbol, colour and size from one flag at
 * each paint.
 */
#include "app/widgets/shared/StateDot.h"

#include "app/widgets/shared/Icons.h"

#include <QPainter>

namespace ambervale::app {

StateDot::StateDot(bool busy, QWidget* parent) : QWidget(parent), busy_(busy) {
    setFixedSize(12, 12);
    setAccessibleName(QString());
}

void StateDot::setBusy(bool busy) {
    // Setting the same state again costs no repaint.
    if (busy == busy_)
        return;
    busy_ = busy;
    update();
}

void StateDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal side = busy_ ? 10 : 7;
    const QImage symbol =
        Icons::image(busy_ ? "circle.dotted.circle.fill" : "circle.fill",
                     roleColor(busy_ ? ColorRole::orange : ColorRole::green), side, devicePixelRatioF());
    // Centred in the 12-point frame: the busy symbol starts at 1, the idle one at 2.5.
    painter.drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol);
}

} // namespace ambervale::app
