#pragma once
// The colours every screen uses, by role, each with a light and a dark value; which one applies is
// chosen by the lightness of the application palette's window colour, so a dark desktop theme gets
// the dark values. Widgets coloured through setForeground follow a change of the palette. GUI
// thread only.

#include <QColor>
#include <QPalette>

class QWidget;

namespace ambervale::app {

enum class ColorRole {
    primary,   // text
    secondary, // dimmer text, captions
    tertiary,
    quaternary,
    quinary,
    separator,
    controlBackground,
    blue,
    orange,
    red,
    green,
    brown,
    indigo,
    yellow,
    purple,
    pink,
    gray,
    teal, // the accent colour, Zadazur::teal
};

// Whether a palette is a dark one (its window colour is darker than middle grey).
bool isDark(const QPalette& palette);
// The role's colour in the light or the dark appearance.
QColor roleColor(ColorRole role, bool dark);
// The role's colour for the application's palette now.
QColor roleColor(ColorRole role);

// Draws the widget's text (window text and text roles) in the role's colour, now and after every
// change of the application palette.
void setForeground(QWidget* widget, ColorRole role);

} // namespace ambervale::app
