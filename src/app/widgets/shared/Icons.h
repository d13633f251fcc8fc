#pragma once
// The symbols the screens show, our own drawings (widgets/icons/<name>.svg, compiled in as a
// resource), named after the system symbols the screens call for ("xmark.octagon.fill"). Each is a
// mask: drawn in one colour, whatever colours its file uses. GUI thread only.

#include "app/widgets/shared/ColorRoles.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::Icons {

// Every symbol there is, sorted.
const std::vector<std::string>& names();
bool exists(std::string_view name);
// The symbol in `colour`, `points` on a side, at `ratio` device pixels per point; a transparent
// image for an unknown name.
QImage image(std::string_view name, const QColor& colour, qreal points, qreal ratio = 1);
QPixmap pixmap(std::string_view name, const QColor& colour, qreal points, qreal ratio = 1);
// An icon for list rows and buttons, drawn in the role's colour at whatever size it is asked for.
QIcon icon(std::string_view name, ColorRole role);

} // namespace ambervale::app::Icons

namespace ambervale::app {

// A label showing one symbol, `points` on a side, in the role's colour; it is drawn again when the
// palette or the screen's pixel ratio changes. Hidden from accessibility.
class SymbolLabel final : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(std::string name, ColorRole role, qreal points, QWidget* parent = nullptr);
    void setSymbol(std::string name, ColorRole role);
    void setPoints(qreal points);
    const std::string& symbol() const { return name_; }
    ColorRole role() const { return role_; }

protected:
    bool event(QEvent* event) override;

private:
    void redraw();
    std::string name_;
    ColorRole role_;
    qreal points_;
};

} // namespace ambervale::app
