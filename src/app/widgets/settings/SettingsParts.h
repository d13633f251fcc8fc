#pragma once
// Pieces the settings tabs share: a switch with its explanation below it, and a switch set from the
// model. GUI thread only.

#include <QString>

class QCheckBox;
class QWidget;

namespace ambervale::app {

// A column of the switch and, 2 points below, its explanation in the caption style and the
// secondary colour, wrapping over as many lines as it needs.
QWidget* explainedSwitch(QCheckBox* box, const QString& explanation);
// Shows the model's value in a switch without the switch reporting it as the user's change.
void showChecked(QCheckBox* box, bool on);

} // namespace ambervale::app
