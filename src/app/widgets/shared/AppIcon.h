#pragma once
// The application's own icon (the drawing the menu entry installs), rendered at a side in points.
// GUI thread only.

#include <QPixmap>

namespace ambervale::app {

QPixmap applicationIcon(int side, qreal ratio = 1);

} // namespace ambervale::app
