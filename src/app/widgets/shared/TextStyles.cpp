/*
 * Derives a font for each text style from a base font: a table gives the step in size, the weight
 * and whether the pitch is fixed, and the step is scaled to the size of the base. The other
 * functions apply that font to a widget or change a weight.
 */
#include "app/widgets/shared/TextStyles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

#include <algorithm>

namespace ambervale::app {

namespace {

struct Row {
    TextStyle style;
    double points; // added to the body size
    QFont::Weight weight;
    bool fixedPitch;
};

// The steps between the styles follow the desktop platforms' own ladders: a 13-point body gives
// 10, 10.5, 11, 12, 13, 13 semibold, 15, 17, 22 and 26 points.
constexpr Row table[] = {
    {TextStyle::caption2, -3, QFont::Normal, false},
    {TextStyle::caption, -2.5, QFont::Normal, false},
    {TextStyle::footnote, -2, QFont::Normal, false},
    {TextStyle::callout, -1, QFont::Normal, false},
    {TextStyle::body, 0, QFont::Normal, false},
    {TextStyle::headline, 0, QFont::DemiBold, false},
    {TextStyle::title3, 2, QFont::Normal, false},
    {TextStyle::title2, 4, QFont::Normal, false},
    {TextStyle::title, 9, QFont::Normal, false},
    {TextStyle::largeTitle, 13, QFont::Normal, false},
    {TextStyle::monospacedCaption, -2.5, QFont::Normal, true},
    {TextStyle::monospacedCallout, -1, QFont::Normal, true},
};

constexpr double smallest = 7;

} // namespace

QFont textFont(TextStyle style, const QFont& base) {
    // The result is used unchecked, so each TextStyle needs its row in the table.
    const Row* row =
        std::find_if(std::begin(table), std::end(table), [style](const Row& r) { return r.style == style; });
    QFont font = row->fixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    // pointSizeF() is -1 for a font sized in pixels; 10 points then stand in for the body.
    const double body = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    // The steps are meant for a 13-point body and shrink or grow with it: title is 13 + 9 = 22
    // there, but about 16.9 on a 10-point body. An 8-point body would put caption2 near 6.2, so
    // it's raised to 7.
    font.setPointSizeF(std::max(smallest, body + row->points * body / 13.0));
    font.setWeight(row->weight);
    font.setItalic(false);
    return font;
}

QFont textFont(TextStyle style) {
    return textFont(style, QApplication::font());
}

void setTextStyle(QWidget* widget, TextStyle style) {
    widget->setFont(textFont(style));
}

QFont withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

} // namespace ambervale::app
