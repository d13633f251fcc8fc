#pragma once
// The text styles every screen uses, as one table relative to the application font (the body
// style), so that a larger or smaller desktop font scales every screen alike. GUI thread only.

#include <QFont>

class QWidget;

namespace ambervale::app {

enum class TextStyle {
    caption2,
    caption,
    footnote,
    callout,
    body,
    headline, // body size, semibold
    title3,
    title2,
    title,
    largeTitle,
    monospacedCaption, // the caption size in the fixed-pitch font
    monospacedCallout,
};

// The style's font derived from `base` (the application font when omitted).
QFont textFont(TextStyle style);
QFont textFont(TextStyle style, const QFont& base);
// Gives the widget the style's font; its other font settings (weight, italics) are replaced too.
void setTextStyle(QWidget* widget, TextStyle style);
QFont withWeight(QFont font, QFont::Weight weight);

} // namespace ambervale::app
