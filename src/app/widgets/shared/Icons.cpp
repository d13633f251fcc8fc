/*
 * Turns SVG drawings from the compiled-in resource into symbols of a single colour. Drawing goes
 * through image(), which takes the name's renderer from a cache, renders it and replaces its
 * colours. TintedEngine does so at each paint on behalf of a QIcon, while SymbolLabel keeps a
 * finished pixmap and redraws it when its symbol, size, palette or screen changes. The cache is
 * shared by all of them and has no lock.
 */
#include "app/widgets/shared/Icons.h"

#include <QDir>
#include <QEvent>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <QWindow>

#include <map>
#include <memory>

// The resource sits in a static library: it is registered by name before its first use, or the
// linker would drop it with nothing referring to it.
static void registerIconResource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace ambervale::app::Icons {

namespace {

QString pathOf(std::string_view name) {
    return QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral(".svg");
}

// Gives the renderer for a name, or null if its file is missing or unreadable. The failure is
// cached too, as a null entry, so the file is not tried again. Entries are never removed, so a
// returned pointer stays valid while the program runs.
QSvgRenderer* renderer(std::string_view name) {
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        registerIconResource();
        auto made = std::make_unique<QSvgRenderer>(pathOf(name));
        if (!made->isValid())
            made.reset();
        it = cache.emplace(std::string(name), std::move(made)).first;
    }
    return it->second.get();
}

// Draws the role's colour at the size asked for, so a list row or a button gets a sharp symbol.
class TintedEngine final : public QIconEngine {
public:
    TintedEngine(std::string name, ColorRole role) : name_(std::move(name)), role_(role) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        // Looked up at each paint, so an existing icon takes the new colour after a palette
        // change.
        QColor colour = roleColor(role_);
        // Disabled scales the role's opacity: 0.50 becomes 0.20. The other modes, and on or off,
        // look alike.
        if (mode == QIcon::Disabled)
            colour.setAlphaF(colour.alphaF() * 0.4f);
        // The largest square that fits is centred: in a 20 by 16 rectangle the side is 16 and the
        // symbol starts 2 from the left.
        const qreal side = std::min(rect.width(), rect.height());
        const QImage drawn = image(name_, colour, side, ratio);
        painter->drawImage(
            QRectF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side), drawn);
    }
    // The pixmap keeps a pixel ratio of 1, so size is in pixels. It is cleared first because a new
    // pixmap has undefined contents.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    QIconEngine* clone() const override { return new TintedEngine(name_, role_); }

private:
    std::string name_;
    ColorRole role_;
};

} // namespace

// The folder is listed once, at the first call; chopped(4) takes off ".svg".
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        registerIconResource();
        std::vector<std::string> found;
        for (const QString& file :
             QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
            found.push_back(file.chopped(4).toStdString());
        return found;
    }();
    return all;
}

bool exists(std::string_view name) {
    return renderer(name) != nullptr;
}

QImage image(std::string_view name, const QColor& colour, qreal points, qreal ratio) {
    // Rounded to whole pixels, so 13 points at ratio 1.5 give 20. At least one pixel is kept, as
    // an image without any could not be painted on.
    const int side = std::max(1, qRound(points * ratio));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (QSvgRenderer* svg = renderer(name)) {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        svg->render(&painter, QRectF(0, 0, side, side));
        // The drawing's coverage is the mask; the colour is ours.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(out.rect(), colour);
    }
    // Set after painting: the code above works in pixels, and a ratio set earlier would make the
    // painter scale its coordinates.
    out.setDevicePixelRatio(ratio);
    return out;
}

QPixmap pixmap(std::string_view name, const QColor& colour, qreal points, qreal ratio) {
    return QPixmap::fromImage(image(name, colour, points, ratio));
}

QIcon icon(std::string_view name, ColorRole role) {
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedEngine(std::string(name), role));
}

} // namespace ambervale::app::Icons

namespace ambervale::app {

SymbolLabel::SymbolLabel(std::string name, ColorRole role, qreal points, QWidget* parent)
    : QLabel(parent), name_(std::move(name)), role_(role), points_(points) {
    setAlignment(Qt::AlignCenter);
    setAccessibleName(QString());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    redraw();
}

void SymbolLabel::setSymbol(std::string name, ColorRole role) {
    if (name == name_ && role == role_)
        return;
    name_ = std::move(name);
    role_ = role;
    redraw();
}

void SymbolLabel::setPoints(qreal points) {
    if (points == points_)
        return;
    points_ = points;
    redraw();
}

bool SymbolLabel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
    case QEvent::ScreenChangeInternal:
        // Cannot loop through PaletteChange, because redraw sets a pixmap and a size but no
        // palette.
        redraw();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

// The native window knows its screen's ratio but exists only once the window has been created;
// until then the widget's own ratio is used. The size is rounded up, so 13.2 points get a 14-point
// label and the symbol is not cut.
void SymbolLabel::redraw() {
    const qreal ratio =
        window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
    setPixmap(Icons::pixmap(name_, roleColor(role_), points_, ratio));
    setFixedSize(qCeil(points_), qCeil(points_));
}

} // namespace ambervale::app
