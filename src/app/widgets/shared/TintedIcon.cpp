/*
 * Pairs a symbol with a title and sizes the symbol from the title's font. On one line the row
 * centres both; wrapping() moves the symbol into a column of its own, where placeIcon() sets the
 * space above it so that it lines up with the first line of text.
 */
#include "app/widgets/shared/TintedIcon.h"

#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

TintedIcon::TintedIcon(std::string symbol, ColorRole color, const QString& title, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    title_ = plainLabel(title, this);
    title_->setObjectName(QStringLiteral("title"));
    setForeground(title_, ColorRole::primary);
    // Made after the title, whose font gives its size.
    icon_ = new SymbolLabel(std::move(symbol), color, QFontMetrics(title_->font()).ascent() + 1, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

TintedIcon* TintedIcon::wrapping() {
    title_->setWordWrap(true);
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The text takes the width the trailing space had.
    row->setStretch(row->count() - 1, 0);
    row->setStretchFactor(title_, 1);
    // Over several lines the symbol stays with the first one: centred on it, not on the whole text.
    row->setAlignment(title_, Qt::AlignTop);
    row->removeWidget(icon_);
    iconColumn_ = new QVBoxLayout();
    iconColumn_->setContentsMargins(0, 0, 0, 0);
    // A placeholder that must stay first in the column: placeIcon() finds it at index 0 and gives
    // it its height.
    iconColumn_->addSpacing(0);
    iconColumn_->addWidget(icon_);
    iconColumn_->addStretch(1);
    row->insertLayout(0, iconColumn_);
    placeIcon();
    return this;
}

void TintedIcon::setTitleFont(const QFont& font) {
    title_->setFont(font);
    icon_->setPoints(QFontMetrics(font).ascent() + 1);
    // Comes last because it measures the new font and the resized symbol.
    placeIcon();
}

void TintedIcon::placeIcon() {
    if (!iconColumn_)
        return;
    const int lead = std::max(0, (QFontMetrics(title_->font()).height() - icon_->sizeHint().height()) / 2);
    if (auto* spacer = iconColumn_->itemAt(0)->spacerItem())
        spacer->changeSize(0, lead, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A spacer's changed size counts only once its layout is invalidated.
    iconColumn_->invalidate();
}

} // namespace ambervale::app
