#pragma once
// The tray icon: the application's mark (or a warning triangle while messaging is paused or has
// failed), one coloured dot per account whose Claude desktop is open, and a small badge with a
// downward arrow while an update is available.
//
// Geometry, in points, with the origin at the lower left as the drawing is specified: the glyph box
// is 18 x 18 at the origin; the image is 18 high and 18 wide, plus (3 + 6n) + 2(n - 1) for n dots
// (27, 35, 43 for one to three). Dot i is a circle of diameter 6 with its lower-left corner at
// (21 + 8i, 6), outlined in black at 25 % (width 0.5). The badge is a circle of diameter 8 at
// (11, 10), its knock-out ring the same circle grown by 1 (it erases what the glyph drew there and
// is cut off where it leaves the image); its arrow is white, width 1.1, round caps and joins.

#include "app/model/AppModel.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::MenuBarIcon {

enum class Appearance { light, dark };

// "exclamationmark.triangle": the warning glyph; the only symbol the icon uses.
inline constexpr const char* warningSymbol = "exclamationmark.triangle";

struct Icon {
    QImage image;        // width() x 18 points at the requested device pixel ratio
    QString description; // "Ambervale", or "Ambervale, update available"
};

// The width in points for `dots` dots.
int width(std::size_t dots);
// Whether the mark's SVG could be read (made once, on first use); without it no glyph is drawn.
bool hasMark();
// Dark when the palette's window colour is dark: Qt 6.4 has no colour-scheme query.
Appearance appearanceOf(const QPalette& palette);
// The colour glyphs are recoloured with: black at 85 % in the light appearance, white at 85 % in
// the dark one.
QColor labelColor(Appearance appearance);
// The badge: the light teal (0.25, 0.78, 0.82) in the dark appearance, the accent teal otherwise.
QColor badgeColor(Appearance appearance);

// Draws the icon with `painter` in point coordinates, its top-left corner at the painter's origin,
// into a transparent layer of its own (the knock-out and recolouring act on the icon alone).
Icon image(const std::optional<std::string>& symbol, const std::vector<QColor>& dots, bool update,
           Appearance appearance, qreal devicePixelRatio);

// What the model's state puts into the icon.
// The warning symbol while the service is paused or has failed, else none (the mark).
std::optional<std::string> symbolFor(const AppModel& model);
// One colour per account whose Claude desktop runs, in the order of the accounts; accounts whose
// status has not been read yet get none.
std::vector<QColor> openProfileColors(const AppModel& model);
// An update is available or was found.
bool updateFor(const AppModel& model);
Icon forModel(const AppModel& model, Appearance appearance, qreal devicePixelRatio);

} // namespace ambervale::app::MenuBarIcon
