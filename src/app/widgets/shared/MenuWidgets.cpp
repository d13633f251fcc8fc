#include "app/widgets/shared/MenuWidgets.h"

#include "app/viewmodels/ProfileBadgeFace.h"
#include "app/widgets/shared/ProfileColor.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTextDocument>

namespace ambervale::app {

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
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

QSize MenuRow::sizeHint() const {
    return row_->sizeHint();
}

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
    row()->addStretch(1);
    if (!shortcut.empty()) {
        auto* shortcutLabel = plainLabel(shortcut, this);
        shortcutLabel->setObjectName("shortcut");
        makeSecondary(shortcutLabel);
        row()->addWidget(shortcutLabel);
    }
    setAccessibleName(QString::fromStdString(title));
}

QLabel* menuPill(const std::string& text, int horizontal, int vertical, bool caption, QWidget* parent) {
    auto* pill = plainLabel(text, parent);
    const QString teal = Zadazur::teal().name();
    pill->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; font-weight: 600; padding: %2px %3px; "
                                       "border-radius: %4px; }")
                            .arg(teal)
                            .arg(vertical)
                            .arg(horizontal)
                            .arg(caption ? 7 : 11));
    if (caption) {
        QFont font = pill->font();
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() - 2);
        pill->setFont(font);
    } else {
        makeCallout(pill);
    }
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

QWidget* menuDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(10, 2, 10, 2);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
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
    setToolTip(plainToolTip(ProfileBadgeFace::of(profile, account, size).tooltip));
}

void ProfileBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size_, size_);
    QPainterPath circle;
    circle.addEllipse(square);
    painter.save();
    painter.setClipPath(circle);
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
        font.setPixelSize(std::max(1, int(face.fontSize)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(square, Qt::AlignCenter, QString::fromStdString(face.text));
    }
    painter.restore();
    if (running_) {
        const QRectF dot(size_ - 8, size_ - 8, 8, 8);
        painter.setPen(QPen(palette().color(QPalette::Window), 1.5));
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(dot);
    }
}

namespace {

void drawSymbol(QPainter& p, Symbol symbol, const QColor& color, qreal s) {
    p.setRenderHint(QPainter::Antialiasing);
    const QPen pen(color, s / 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::warningFill: {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.08);
        triangle.lineTo(s * 0.96, s * 0.9);
        triangle.lineTo(s * 0.04, s * 0.9);
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        p.setPen(QPen(Qt::white, s / 9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.36), QPointF(s / 2, s * 0.6));
        p.drawPoint(QPointF(s / 2, s * 0.76));
        break;
    }
    case Symbol::errorFill: {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            const double angle = (22.5 + 45 * i) * 3.14159265358979 / 180;
            octagon << QPointF(s / 2 + s * 0.46 * std::cos(angle), s / 2 + s * 0.46 * std::sin(angle));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(octagon);
        p.setPen(QPen(Qt::white, s / 9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
    }
    case Symbol::downloadFill:
    case Symbol::download: {
        const bool filled = symbol == Symbol::downloadFill;
        p.setPen(filled ? Qt::NoPen : pen);
        p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
        p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        p.setPen(QPen(filled ? Qt::white : color, s / 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(s / 2, s * 0.28), QPointF(s / 2, s * 0.7));
        const QPointF head[] = {{s * 0.33, s * 0.54}, {s / 2, s * 0.7}, {s * 0.67, s * 0.54}};
        p.drawPolyline(head, 3);
        break;
    }
    case Symbol::terminal: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.18, s * 0.8, s * 0.64), s * 0.1, s * 0.1);
        const QPointF prompt[] = {{s * 0.26, s * 0.38}, {s * 0.4, s * 0.5}, {s * 0.26, s * 0.62}};
        p.drawPolyline(prompt, 3);
        p.drawLine(QPointF(s * 0.48, s * 0.62), QPointF(s * 0.66, s * 0.62));
        break;
    }
    case Symbol::chevron: {
        p.setPen(QPen(color, s / 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF chevron[] = {{s * 0.38, s * 0.22}, {s * 0.64, s * 0.5}, {s * 0.38, s * 0.78}};
        p.drawPolyline(chevron, 3);
        break;
    }
    }
}

} // namespace

QLabel* symbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        drawSymbol(painter, symbol, color, size);
    }
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    return label;
}

} // namespace ambervale::app
