/*
 * Holds a MenuView in a window of its own, places it by the tray icon and fits its height to the
 * content. openAt rebuilds the view first, because the placement needs the new height, and showing
 * the window then leads through showEvent to the view's appeared. Later changes come back as
 * contentResized and end in fitContent, which moves the bottom edge alone.
 */
#include "app/widgets/tray/MenuPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

namespace {

constexpr int gap = 4;

QScreen* screenFor(std::optional<QRect> icon, std::optional<QPoint> pointer) {
    if (icon)
        if (QScreen* s = QGuiApplication::screenAt(icon->center()))
            return s;
    if (pointer)
        if (QScreen* s = QGuiApplication::screenAt(*pointer))
            return s;
    return QGuiApplication::primaryScreen();
}

} // namespace

MenuPanel::MenuPanel(AppModel& model, MenuActions actions, Style style, QWidget* parent)
    : QWidget(parent, style == Style::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window), style_(style) {
    setObjectName("menuPanel");
    setWindowTitle("Ambervale");
    // Replaces whatever the caller set, and must happen before the actions are moved into the
    // view, which calls it ahead of its commands.
    actions.closePanel = [this] { hide(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MenuView(model, std::move(actions), this);
    layout->addWidget(view_, 0, Qt::AlignTop);
    // The view has already built its content once in its constructor, before this connection
    // exists, so the resize below sets the first size.
    connect(view_, &MenuView::contentResized, this, [this] { QTimer::singleShot(0, this, [this] { fitContent(); }); });
    resize(view_->sizeHint());
}

void MenuPanel::fitContent() {
    const int height = view_->sizeHint().height();
    if (height <= 0)
        return;
    // The bottom edge follows the content (in whole pixels, so any change is more than half a
    // point); the top edge stays where the panel opened.
    if (height != this->height())
        setGeometry(QRect(geometry().topLeft(), QSize(MenuView::panelWidth, height)));
}

// Example: a 300 x 400 panel, an available area of 1440 x 875 from (0, 25) and a 24 x 24 icon at
// (1000, 0). The icon's centre (1011, 11) is in the upper half, so the panel goes to x 1011 - 150
// = 861 and y 23 + 1 + 4 = 28.
QPoint MenuPanel::placement(const QSize& size, const QRect& available, std::optional<QRect> icon,
                            std::optional<QPoint> pointer) {
    QPoint top;
    if (icon && !icon->isEmpty()) {
        const bool below = icon->center().y() < available.center().y();
        top = QPoint(icon->center().x() - size.width() / 2,
                     below ? icon->bottom() + 1 + gap : icon->top() - gap - size.height());
    } else if (pointer) {
        const bool below = pointer->y() < available.center().y();
        top = QPoint(pointer->x() - size.width() / 2, below ? pointer->y() + gap : pointer->y() - gap - size.height());
    } else {
        top = QPoint(available.right() + 1 - size.width() - gap, available.top() + gap);
    }
    // std::clamp needs its upper bound not to be under the lower one, hence the inner max; a panel
    // larger than the area starts at its left or top edge.
    top.setX(std::clamp(top.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
    top.setY(std::clamp(top.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    return top;
}

void MenuPanel::openAt(std::optional<QRect> iconGeometry) {
    if (iconGeometry && iconGeometry->isEmpty())
        iconGeometry.reset();
    if (iconGeometry)
        iconGeometry_ = iconGeometry;
    view_->rebuild();
    const QSize size(MenuView::panelWidth, view_->sizeHint().height());
    std::optional<QPoint> pointer;
    if (!iconGeometry)
        pointer = QCursor::pos();
    // A pointer at exactly (0, 0) counts as unknown, which leads to the top right corner.
    if (pointer && pointer->isNull())
        pointer.reset();
    QScreen* screen = screenFor(iconGeometry, pointer);
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    setGeometry(QRect(placement(size, available, iconGeometry, pointer), size));
    show();
    raise();
    activateWindow();
}

void MenuPanel::toggleAt(std::optional<QRect> iconGeometry) {
    if (isVisible()) {
        hide();
        return;
    }
    openAt(iconGeometry);
}

void MenuPanel::openFromIcon() {
    // Visibility and the stored geometry are read when the timer fires, so a panel opened in the
    // meantime stays as it is.
    QTimer::singleShot(300, this, [this] {
        if (isVisible())
            return;
        openAt(iconGeometry_);
    });
}

void MenuPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->appeared();
}

} // namespace ambervale::app
