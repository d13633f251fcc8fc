/*
 * Draws a group's title as a checkable tool button whose arrow is set separately from its checked
 * state.
 */
#include "app/widgets/shared/Disclosure.h"

#include <QSignalBlocker>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace ambervale::app {

DisclosureButton::DisclosureButton(const QString& title, QWidget* parent) : QToolButton(parent) {
    setText(title);
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
}

// A click changes only the checked state; the arrow turns here. Signals are blocked just for
// setChecked, so a toggled() handler may call this without being called again.
void DisclosureButton::setOpen(bool open) {
    {
        const QSignalBlocker quiet(this);
        setChecked(open);
    }
    setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Open is said by the arrow, not by a pressed-in look.
    option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

} // namespace ambervale::app
