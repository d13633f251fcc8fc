/*
 * Builds a switch with a caption below it, and sets a switch from the model without its handlers
 * running.
 */
#include "app/widgets/settings/SettingsParts.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

QWidget* explainedSwitch(QCheckBox* box, const QString& explanation) {
    auto* cell = new QWidget;
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(box);
    QLabel* text = plainLabel(explanation, cell);
    // Taken from the box's name at this moment, so the box must be named before the call.
    text->setObjectName(box->objectName() + QStringLiteral(".caption"));
    text->setWordWrap(true);
    text->setFont(textFont(TextStyle::caption));
    setForeground(text, ColorRole::secondary);
    column->addWidget(text);
    return cell;
}

void showChecked(QCheckBox* box, bool on) {
    if (box->isChecked() == on)
        return;
    // Unblocked, toggled would reach a tab's handler and save the value just read.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

} // namespace ambervale::app
