#pragma once
// A picture of a widget to look at: written to $VELTRANE_GRAB_DIR/<name>.png when that folder is
// given, nothing otherwise. The pending layout and paint events run first. GUI thread only.

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace ambervale::testing {

inline void grab(QWidget* widget, const char* name) {
    const char* folder = std::getenv("VELTRANE_GRAB_DIR");
    if (!folder || !widget)
        return;
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    widget->grab().save(QString::fromUtf8(folder) + "/" + QString::fromUtf8(name) + ".png");
}

} // namespace ambervale::testing
