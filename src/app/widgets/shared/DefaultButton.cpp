/*
 * Binds Return and Enter in a view to a click on the first usable button of a list.
 */
#include "app/widgets/shared/DefaultButton.h"

#include <QPushButton>
#include <QShortcut>

namespace ambervale::app {

void defaultButtons(QWidget* view, std::vector<QPushButton*> buttons) {
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), view);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, view, [view, buttons] {
            // Tested at each press, so one list serves a view whose states show different buttons.
            for (QPushButton* button : buttons) {
                if (button->isVisibleTo(view) && button->isEnabled()) {
                    button->click();
                    return;
                }
            }
        });
    }
}

} // namespace ambervale::app
