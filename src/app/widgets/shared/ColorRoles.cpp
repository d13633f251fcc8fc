#include "app/widgets/shared/ColorRoles.h"

#include "app/widgets/shared/ProfileColor.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace ambervale::app {

namespace {

struct Row {
    ColorRole role;
    QColor light;
    QColor dark;
};

QColor withAlpha(int grey, double alpha) {
    QColor c(grey, grey, grey);
    c.setAlphaF(float(alpha));
    return c;
}

// The text roles are black or white at falling opacity; the hues are the desktop platforms' system
// colours, a little lighter in the dark appearance.
const Row* rowOf(ColorRole role) {
    static const Row table[] = {
        {ColorRole::primary, withAlpha(0, 0.85), withAlpha(255, 0.85)},
        {ColorRole::secondary, withAlpha(0, 0.50), withAlpha(255, 0.55)},
        {ColorRole::tertiary, withAlpha(0, 0.26), withAlpha(255, 0.25)},
        {ColorRole::quaternary, withAlpha(0, 0.10), withAlpha(255, 0.10)},
        {ColorRole::quinary, withAlpha(0, 0.05), withAlpha(255, 0.05)},
        {ColorRole::separator, withAlpha(0, 0.10), withAlpha(255, 0.10)},
        {ColorRole::controlBackground, QColor(255, 255, 255), QColor(30, 30, 30)},
        {ColorRole::blue, QColor(0, 122, 255), QColor(10, 132, 255)},
        {ColorRole::orange, QColor(255, 149, 0), QColor(255, 159, 10)},
        {ColorRole::red, QColor(255, 59, 48), QColor(255, 69, 58)},
        {ColorRole::green, QColor(40, 205, 65), QColor(50, 215, 75)},
        {ColorRole::brown, QColor(162, 132, 94), QColor(172, 142, 104)},
        {ColorRole::indigo, QColor(88, 86, 214), QColor(94, 92, 230)},
        {ColorRole::yellow, QColor(255, 204, 0), QColor(255, 214, 10)},
        {ColorRole::purple, QColor(175, 82, 222), QColor(191, 90, 242)},
        {ColorRole::pink, QColor(255, 45, 85), QColor(255, 55, 95)},
        {ColorRole::gray, QColor(142, 142, 147), QColor(152, 152, 157)},
        {ColorRole::teal, Zadazur::teal(), Zadazur::teal()},
    };
    for (const Row& row : table) {
        if (row.role == role)
            return &row;
    }
    return &table[0];
}

// Re-applies a role when the palette changes. The colour is chosen by the application's palette, not
// the widget's, so setting the widget's palette never feeds back into the choice.
class Foreground final : public QObject {
public:
    Foreground(QWidget* widget, ColorRole role) : QObject(widget), role_(role) { apply(widget); }
    void setRole(QWidget* widget, ColorRole role) {
        role_ = role;
        apply(widget);
    }

protected:
    // A window hears of a new application palette; a widget inside it sees its own palette change.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        case QEvent::ThemeChange:
            if (!applying_)
                apply(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply(QWidget* widget) {
        const QColor colour = roleColor(role_);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        palette.setColor(QPalette::ButtonText, colour);
        applying_ = true;
        widget->setPalette(palette);
        applying_ = false;
    }
    ColorRole role_;
    bool applying_ = false;
};

} // namespace

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor roleColor(ColorRole role, bool dark) {
    const Row* row = rowOf(role);
    return dark ? row->dark : row->light;
}

QColor roleColor(ColorRole role) {
    return roleColor(role, isDark(QApplication::palette()));
}

void setForeground(QWidget* widget, ColorRole role) {
    // Foreground has no meta-object of its own, so findChild<Foreground*> would take any child (a
    // label's text control, say) for one: look at the children's real types instead.
    for (QObject* child : widget->children()) {
        if (auto* existing = dynamic_cast<Foreground*>(child)) {
            existing->setRole(widget, role);
            return;
        }
    }
    widget->installEventFilter(new Foreground(widget, role));
}

} // namespace ambervale::app
