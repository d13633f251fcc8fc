/*
 * Builds a scrolling form out of titled groups. A Section stacks a header, a painted box whose
 * form layout holds the rows, and a footer; a Form stacks sections in the content widget of its
 * scroll area. Header and footer take up space only while they have text. Callers add sections and
 * widgets first and call finish() last.
 */
#include "app/widgets/shared/Section.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

constexpr int boxRadius = 8;

// The rounded box behind a section's rows, in the control background with a separator edge.
class Box final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so the box takes its colours from the palette it has at that moment.
        const bool dark = isDark(palette());
        QColor fill = roleColor(ColorRole::controlBackground, dark);
        fill.setAlphaF(dark ? 0.55f : 0.75f);
        painter.setPen(QPen(roleColor(ColorRole::separator, dark), 1));
        painter.setBrush(fill);
        // The one-unit pen is centred on the outline, so half a unit of inset keeps the whole edge
        // inside the widget instead of clipping its outer half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
    }
};

} // namespace

Section::Section(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    header_ = plainLabel(header, this);
    header_->setObjectName(QStringLiteral("header"));
    header_->setFont(textFont(TextStyle::headline));
    header_->setVisible(!header.isEmpty());
    column->addWidget(header_);
    box_ = new Box(this);
    box_->setObjectName(QStringLiteral("box"));
    form_ = new QFormLayout(box_);
    form_->setContentsMargins(12, 10, 12, 10);
    form_->setHorizontalSpacing(12);
    form_->setVerticalSpacing(8);
    // Fields whose size policy lets them grow take the width left beside the labels, whatever the
    // platform style's own default is.
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(box_);
    footer_ = plainLabel(QString(), this);
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setWordWrap(true);
    footer_->setFont(textFont(TextStyle::caption));
    setForeground(footer_, ColorRole::secondary);
    // Hidden until setFooter gets a text, so the column leaves no gap below the box.
    footer_->hide();
    column->addWidget(footer_);
}

QLabel* Section::addRow(const QString& label, QWidget* field) {
    // Our own label, never the layout's: the layout's would make the field its buddy, and a buddy
    // turns "&" into a shortcut.
    QLabel* title = plainLabel(label, box_);
    form_->addRow(title, field);
    return title;
}

void Section::addRow(QWidget* wide) {
    form_->addRow(wide);
}

// An empty text hides the header, as in the constructor, and a later text brings it back.
void Section::setHeader(const QString& text) {
    header_->setText(text);
    header_->setVisible(!text.isEmpty());
}

void Section::setFooter(const QString& text) {
    footer_->setText(text);
    footer_->setVisible(!text.isEmpty());
}

Form::Form(QWidget* parent) : QScrollArea(parent) {
    // Makes the content follow the width of the view, so rows stretch with the window instead of
    // staying at their hinted size.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("formContent"));
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(18);
    // Handed over once its layout is in place, as QScrollArea requires; the scroll area owns the
    // content from here on.
    setWidget(content);
}

Section* Form::addSection(const QString& header) {
    auto* section = new Section(header, widget());
    column_->addWidget(section);
    return section;
}

// The layout makes the widget a child of the content, so it scrolls and is destroyed with the
// form.
void Form::addWidget(QWidget* widget) {
    column_->addWidget(widget);
}

void Form::finish() {
    // The stretch takes the spare height. Anything added after it would land below that space, at
    // the bottom of a short form.
    column_->addStretch(1);
}

} // namespace ambervale::app
