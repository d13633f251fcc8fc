/*
 * Puts a warning or error symbol beside a wrapping text label. The symbol's size and offset are
 * worked out once, in the constructor, from the label's font at that moment; setText later changes
 * only the words and whether the mark is shown.
 */
#include "app/widgets/shared/Marks.h"

#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

MarkedText::MarkedText(Kind kind, const QString& text, QWidget* parent) : QWidget(parent), kind_(kind) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    label_ = plainLabel(text, this);
    label_->setObjectName(QStringLiteral("text"));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(label_, ColorRole::primary);
    const QFontMetrics metrics(label_->font());
    symbol_ = kind == Kind::error
                  ? new SymbolLabel("xmark.octagon.fill", ColorRole::red, metrics.ascent() + 1, this)
                  : new SymbolLabel("exclamationmark.triangle.fill", ColorRole::orange, metrics.ascent() + 1, this);
    symbol_->setObjectName(QStringLiteral("symbol"));
    // On the first line of the text, however many lines it wraps onto.
    auto* symbolColumn = new QVBoxLayout;
    // Centres the symbol in the first line. With height 16 and ascent 12 the symbol is 13 high and
    // the margin is (16 - 12 - 1) / 2 = 1; max keeps it from going negative.
    symbolColumn->setContentsMargins(0, std::max(0, (metrics.height() - metrics.ascent() - 1) / 2), 0, 0);
    symbolColumn->addWidget(symbol_);
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);
    row->addWidget(label_, 1);
    setVisible(!text.isEmpty());
}

void MarkedText::setText(const QString& text) {
    // An unchanged text is not set again, which leaves the user's mouse selection alone.
    if (label_->text() != text)
        label_->setText(text);
    setVisible(!text.isEmpty());
}

QString MarkedText::text() const {
    return label_->text();
}

MarkedText* errorMark(const QString& text, QWidget* parent) {
    return new MarkedText(MarkedText::Kind::error, text, parent);
}

MarkedText* warningMark(const QString& text, QWidget* parent) {
    return new MarkedText(MarkedText::Kind::warning, text, parent);
}

} // namespace ambervale::app
