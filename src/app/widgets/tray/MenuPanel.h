#pragma once
// The window of the tray panel: a frameless popup that holds the MenuView, opens at the tray icon
// and keeps its top edge where it opened while the content grows or shrinks. Where no tray exists it
// is an ordinary window instead.

#include "app/widgets/tray/MenuView.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

namespace ambervale::app {

class MenuPanel final : public QWidget {
    Q_OBJECT

public:
    enum class Style { popup, window };

    // `actions.closePanel` is set to hide this panel.
    MenuPanel(AppModel& model, MenuActions actions, Style style = Style::popup, QWidget* parent = nullptr);

    MenuView& view() const { return *view_; }

    // Opens at the icon: below it (above it when the icon is at the bottom of its screen), else at
    // the pointer, else at the top right of the screen. An icon geometry that is empty (many
    // StatusNotifierItem hosts report none) counts as absent.
    void openAt(std::optional<QRect> iconGeometry);
    // The tray icon was clicked: an open panel closes, a closed one opens.
    void toggleAt(std::optional<QRect> iconGeometry);
    // Opens the panel as if the icon had been clicked, 0.3 s from now; an open panel is left alone.
    void openFromIcon();
    void setIconGeometry(std::optional<QRect> geometry) { iconGeometry_ = geometry; }

    // Where the panel's top-left corner goes for a panel of `size` on a screen of `available` area.
    static QPoint placement(const QSize& size, const QRect& available, std::optional<QRect> icon,
                            std::optional<QPoint> pointer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitContent();

    MenuView* view_ = nullptr;
    Style style_;
    std::optional<QRect> iconGeometry_;
};

} // namespace ambervale::app
