/*
 * Builds the parts of a menu-like panel: clickable rows, pills, dividers, section titles, account
 * badges and symbols. MenuRow supplies the layout and the hover highlight, and MenuItem fills such
 * a row with labels. The small make functions each read the widget's present font or palette,
 * change one aspect and set it back, so they can be combined on one widget. Colours taken from a
 * palette in these helpers are fixed at the call, whereas the paint methods read the palette at
 * each paint.
 */
#include "app/widgets/shared/MenuWidgets.h"

#include "app/viewmodels/ProfileBadgeFace.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/ProfileColor.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTextDocument>

namespace ambervale::app {

// Sets the opacity outright, so a second call does not fade the text further. The hue is that of
// the widget's window text now, and it is given to the Text role as well.
void makeSecondary(QWidget* widget, double opacity) {
    QPalette palette = widget->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(float(opacity));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    widget->setPalette(palette);
}

void makeCallout(QWidget* widget) {
    QFont font = widget->font();
    // A font sized in pixels reports -1 here and is left as it is. Each call takes off one more
    // point, so call it once per widget.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() - 1);
    widget->setFont(font);
}

void makeSemibold(QWidget* widget) {
    QFont font = widget->font();
    font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

MenuRow::MenuRow(int horizontal, int vertical, int spacing, QWidget* parent) : QAbstractButton(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(horizontal, vertical, horizontal, vertical);
    row_->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rows take no keyboard focus, so clicking one leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

// The height is fixed by the size policy, so this hint from the contents and margins decides how
// tall the row is.
QSize MenuRow::sizeHint() const {
    return row_->sizeHint();
}

// Draws only the highlight; the labels are child widgets and appear on top of it. A disabled row
// shows none, but hover_ is still tracked, so the highlight can appear if the row is enabled under
// the pointer.
void MenuRow::paintEvent(QPaintEvent*) {
    if (!hover_ || !isEnabled())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void MenuRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    // The highlight depends on hover_, so both enter and leave ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

MenuItem::MenuItem(const std::string& title, const std::string& shortcut, QWidget* parent) : MenuRow(10, 4, 6, parent) {
    auto* titleLabel = plainLabel(title, this);
    titleLabel->setObjectName("title");
    row()->addWidget(titleLabel);
    // The stretch takes the spare width and pushes the shortcut to the right edge.
    row()->addStretch(1);
    if (!shortcut.empty()) {
        auto* shortcutLabel = plainLabel(shortcut, this);
        shortcutLabel->setObjectName("shortcut");
        makeSecondary(shortcutLabel);
        row()->addWidget(shortcutLabel);
    }
    // The row itself has no button text, so assistive tools are given the title; the shortcut is
    // not part of it.
    setAccessibleName(QString::fromStdString(title));
}

QLabel* menuPill(const std::string& text, int horizontal, int vertical, bool caption, QWidget* parent) {
    auto* pill = plainLabel(text, parent);
    const QString teal = Zadazur::teal().name();
    // Style sheet padding puts the vertical value first, so horizontal 6 and vertical 2 give
    // "padding: 2px 6px". The arguments are filled in that order.
    pill->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; font-weight: 600; padding: %2px %3px; "
                                       "border-radius: %4px; }")
                            .arg(teal)
                            .arg(vertical)
                            .arg(horizontal)
                            .arg(caption ? 7 : 11));
    // A caption pill is 2 points smaller than the label's font, any other 1 point smaller through
    // makeCallout.
    if (caption) {
        QFont font = pill->font();
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() - 2);
        pill->setFont(font);
    } else {
        makeCallout(pill);
    }
    // Keeps a layout from stretching the coloured background beyond the text and its padding.
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

QWidget* menuDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    // The side margins match the 10 points of MenuItem, so the line starts and ends with the
    // items' contents.
    layout->setContentsMargins(10, 2, 10, 2);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the WindowText colour, so fading that role fades the line.
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.15f);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    layout->addWidget(line);
    holder->setObjectName("divider");
    return holder;
}

QLabel* sectionTitle(const std::string& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    makeCallout(label);
    makeSemibold(label);
    makeSecondary(label);
    return label;
}

ProfileBadge::ProfileBadge(const profiles::ClaudeProfile& profile, const std::optional<profiles::AccountInfo>& account,
                           const std::optional<QImage>& photo, int size, bool running, QWidget* parent)
    : QWidget(parent), profile_(profile), account_(account), photo_(photo), size_(size), running_(running) {
    setFixedSize(size, size);
    // Worked out once here, so a badge for changed account data has to be made anew to get a new
    // tooltip.
    setToolTip(plainToolTip(ProfileBadgeFace::of(profile, account, size).tooltip));
}

void ProfileBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size_, size_);
    QPainterPath circle;
    circle.addEllipse(square);
    // The circle clips the photo or the face only. The state is restored before the running dot,
    // which reaches beyond the circle at the lower right corner and would otherwise be cut.
    painter.save();
    painter.setClipPath(circle);
    // A photo that is present but null counts as no photo, and the coloured face is drawn instead.
    if (photo_ && !photo_->isNull()) {
        const QImage scaled = photo_->scaled(QSize(size_, size_) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                             Qt::SmoothTransformation);
        painter.drawImage(square, scaled);
    } else {
        const QColor color = ProfileColor::color(profile_);
        QLinearGradient gradient(square.topLeft(), square.bottomLeft());
        gradient.setColorAt(0, color.lighter(115));
        gradient.setColorAt(1, color);
        painter.fillPath(circle, gradient);
        const auto face = ProfileBadgeFace::of(profile_, account_, size_);
        QFont font = this->font();
        font.setBold(true);
        // The size is cut to whole pixels, 9.6 to 9, and kept at 1 or more because Qt rejects a
        // pixel size of zero.
        font.setPixelSize(std::max(1, int(face.fontSize)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(square, Qt::AlignCenter, QString::fromStdString(face.text));
    }
    painter.restore();
    if (running_) {
        // The dot is 8 points wide whatever the badge's size: in a badge of 24 it covers 16 to 24
        // both ways.
        const QRectF dot(size_ - 8, size_ - 8, 8, 8);
        // An outline in the window's colour sets the dot apart from the badge.
        painter.setPen(QPen(palette().color(QPalette::Window), 1.5));
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(dot);
    }
}

// The names are string literals, so the returned views stay valid. Leaving out a default case lets
// the compiler warn about an enumerator that is not handled.
std::string_view symbolName(Symbol symbol) {
    switch (symbol) {
    case Symbol::warningFill:
        return "exclamationmark.triangle.fill";
    case Symbol::errorFill:
        return "xmark.octagon.fill";
    case Symbol::downloadFill:
        return "arrow.down.circle.fill";
    case Symbol::download:
        return "arrow.down.circle";
    case Symbol::terminal:
        return "terminal";
    case Symbol::chevron:
        return "chevron.right";
    }
    return {};
}

// Draws the symbol once in a fixed colour; unlike SymbolLabel it does not follow a later palette
// or screen change. The pixel ratio is the parent's, or 1 without a parent.
QLabel* symbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(Icons::pixmap(symbolName(symbol), color, size, ratio));
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    return label;
}

} // namespace ambervale::app
