#pragma once
// The default button of a standalone window: Return and Enter press it from anywhere in the window,
// as in a dialog. A button's own default flag does that only inside a QDialog; the standalone
// windows are plain widgets. GUI thread only.

#include <vector>

class QPushButton;
class QWidget;

namespace ambervale::app {

// Return and Enter anywhere in `view` press the first of `buttons` that is shown and enabled there,
// also while another button or a text field has the focus; nothing when none is. One call per view,
// listing the default buttons of its states in order.
void defaultButtons(QWidget* view, std::vector<QPushButton*> buttons);

} // namespace ambervale::app
