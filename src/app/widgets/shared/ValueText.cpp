/*
 * Shows a value on one line and cuts it with an ellipsis when the label is too narrow. The full
 * text goes to the tooltip and the accessible name, its one-line form is kept for measuring, and
 * the label's own text is cut afresh from that form on each new text, resize or font change.
 */
#include "app/widgets/shared/ValueText.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"

#include <QEvent>
#include <QFontMetrics>

namespace ambervale::app {

ValueText::ValueText(const QString& text, Style style, Qt::TextElideMode cut, QWidget* parent)
    : QLabel(parent), cut_(cut) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setForeground(this, style == Style::primary ? ColorRole::primary : ColorRole::secondary);
    setFullText(text);
}

ValueText::ValueText(const std::string& text, Style style, Qt::TextElideMode cut, QWidget* parent)
    : ValueText(QString::fromStdString(text), style, cut, parent) {}

void ValueText::setFullText(const QString& text) {
    // The null check lets the first call through even when the text equals full_.
    if (text == full_ && !line_.isNull())
        return;
    full_ = text;
    line_ = oneLine(text);
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    elide();
    updateGeometry();
}

QSize ValueText::sizeHint() const {
    const QFontMetrics metrics(font());
    // Measured on the uncut line; going by the shown text, a label once cut would never ask for
    // its full width again.
    return QSize(metrics.horizontalAdvance(line_) + 2, metrics.height());
}

QSize ValueText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Room for about one wide letter and the ellipsis, or less when the whole line is shorter.
    return QSize(std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("W…"))), metrics.height());
}

void ValueText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ValueText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ValueText::elide() {
    const QFontMetrics metrics(font());
    // Before the label has a width, its own size hint stands in, and the line fits whole.
    const int room = width() > 0 ? width() : sizeHint().width();
    QLabel::setText(metrics.horizontalAdvance(line_) <= room ? line_ : metrics.elidedText(line_, cut_, room));
}

} // namespace ambervale::app
