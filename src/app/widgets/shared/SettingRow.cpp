/*
 * Lays out a label and an optional content widget at the two ends of a row, with a stretch between
 * them.
 */
#include "app/widgets/shared/SettingRow.h"

#include "app/widgets/shared/PlainText.h"

#include <QHBoxLayout>

#include <algorithm>

namespace ambervale::app {

SettingRow::SettingRow(const QString& label, int spacing, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    label_ = plainLabel(oneLine(label), this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // A spacing of 8 adds 4 to the label's trailing side; from 12 up it adds nothing.
    label_->setContentsMargins(0, 0, std::max(0, 12 - spacing), 0);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // A null content leaves a row with only its label.
    if (content)
        row->addWidget(content, 0, Qt::AlignVCenter);
}

} // namespace ambervale::app
