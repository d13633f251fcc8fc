/*
 * Paints the tray icon into a transparent image from what the model reports. forModel gathers a
 * symbol, the dot colours and an update flag and passes them to image, which sizes the image by
 * width and lets draw paint into it. The order in draw matters: recolouring tints whatever is
 * already in the glyph's box, and the badge's ring erases part of the finished glyph. The SVG
 * renderer is the one thing kept between calls.
 */
#include "app/widgets/tray/MenuBarIcon.h"

#include "app/services/updates/Updater.h"
#include "app/widgets/shared/ProfileColor.h"

#include <QPainterPath>
#include <QSvgRenderer>

#include <memory>

namespace ambervale::app::MenuBarIcon {

namespace {

constexpr qreal glyphBox = 18;
constexpr qreal height = 18;

// The application's mark: two U-shaped strokes under a dotted arch.
constexpr const char* markSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" fill="none" )"
    R"(stroke="#000" stroke-linecap="round">)"
    R"(<path stroke-width="1.9" d="M3.5 11v5.5A2.5 2.5 0 0 0 6 19h1a2.5 2.5 0 0 0 2.5-2.5V11M14.5 11v5.5A2.5 2.5 )"
    R"(0 0 0 17 19h1a2.5 2.5 0 0 0 2.5-2.5V11"/>)"
    R"(<path stroke-width="1.7" stroke-dasharray=".1 3.3" d="M6.5 9.5C6.5 2.5 17.5 2.5 17.5 9.5"/>)"
    R"(</svg>)";
constexpr qreal markSize = 19;

QSvgRenderer* markRenderer() {
    // Made on the first call and then kept; a null result is kept too, so an SVG that could not be
    // read is not parsed again.
    static std::unique_ptr<QSvgRenderer> renderer = [] {
        auto made = std::make_unique<QSvgRenderer>(QByteArray(markSVG));
        return made->isValid() ? std::move(made) : nullptr;
    }();
    return renderer.get();
}

// From the specified (lower-left origin) coordinates to the painter's (top-left origin) ones.
QRectF box(qreal x, qreal y, qreal w, qreal h) {
    // The painter places a rectangle by its top edge, so the height is subtracted as well: the
    // badge at y 10 with height 8 gets 18 - 10 - 8 = 0 and touches the top of the image.
    return QRectF(x, height - y - h, w, h);
}
QPointF at(qreal x, qreal y) {
    return QPointF(x, height - y);
}

// The warning triangle in the size of a 14-point symbol, outlined, with its exclamation mark.
void drawWarning(QPainter& p, const QRectF& r) {
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top() + 0.8);
    triangle.lineTo(r.right() - 0.6, r.bottom() - 0.6);
    triangle.lineTo(r.left() + 0.6, r.bottom() - 0.6);
    triangle.closeSubpath();
    p.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap));
    const qreal x = r.center().x();
    p.drawLine(QPointF(x, r.top() + 5.0), QPointF(x, r.bottom() - 4.6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(x, r.bottom() - 2.6), 0.85, 0.85);
}

void draw(QPainter& p, const std::optional<std::string>& symbol, const std::vector<QColor>& dots, bool update,
          Appearance appearance) {
    p.setRenderHint(QPainter::Antialiasing);
    // 1. The glyph, centred in its box, then recoloured in the label colour.
    std::optional<QRectF> glyph;
    if (symbol) {
        const QSizeF size(16, 14);
        glyph = QRectF(QPointF((glyphBox - size.width()) / 2, (glyphBox - size.height()) / 2), size);
        drawWarning(p, *glyph);
    } else if (QSvgRenderer* mark = markRenderer()) {
        // The mark is larger than its box: (18 - 19) / 2 = -0.5, so it reaches half a point past
        // the box on each side.
        glyph = QRectF((glyphBox - markSize) / 2, (glyphBox - markSize) / 2, markSize, markSize);
        mark->render(&p, *glyph);
    }
    if (glyph) {
        // SourceAtop keeps the alpha already there, so the fill colours the strokes and leaves the
        // empty pixels empty. The fill's own alpha mixes it with the black below: white at 217
        // over an opaque black stroke gives an opaque grey of 217.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(*glyph, labelColor(appearance));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // 2. The update badge, on a ring erased out of the glyph.
    if (update) {
        const QRectF badge = box(11, 10, 8, 8);
        // Clear makes the covered pixels transparent whatever the brush's colour; a brush must
        // still be set for the ellipse to have an area.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(badge.adjusted(-1, -1, 1, 1));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(badgeColor(appearance));
        p.drawEllipse(badge);
        // In lower-left coordinates a smaller y is lower: the shaft runs from 16.2 down to 11.9
        // and the head's ends lie at 13.6, so the arrow points down.
        const qreal midX = 11 + 4, minY = 10, maxY = 18;
        p.setPen(QPen(Qt::white, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawLine(at(midX, maxY - 1.8), at(midX, minY + 1.9));
        const QPointF head[] = {at(midX - 1.7, minY + 3.6), at(midX, minY + 1.9), at(midX + 1.7, minY + 3.6)};
        p.drawPolyline(head, 3);
    }

    // 3. The dots.
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const QRectF dot = box(glyphBox + 3 + 8 * qreal(i), (glyphBox - 6) / 2, 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(dots[i]);
        p.drawEllipse(dot);
        p.setPen(QPen(QColor(0, 0, 0, 64), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(dot);
    }
}

} // namespace

int width(std::size_t dots) {
    // Handled apart because dots is unsigned and dots - 1 would wrap round at zero.
    if (dots == 0)
        return int(glyphBox);
    // The last dot ends exactly at the right edge: for two dots it starts at 29 and is 6 wide, and
    // 18 + 15 + 2 = 35.
    return int(glyphBox) + int(3 + 6 * dots) + int(2 * (dots - 1));
}

bool hasMark() {
    return markRenderer() != nullptr;
}

Appearance appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

QColor labelColor(Appearance appearance) {
    return appearance == Appearance::dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor badgeColor(Appearance appearance) {
    return appearance == Appearance::dark ? QColor::fromRgbF(0.25f, 0.78f, 0.82f) : Zadazur::teal();
}

Icon image(const std::optional<std::string>& symbol, const std::vector<QColor>& dots, bool update,
           Appearance appearance, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int w = width(dots.size());
    // The size is in device pixels, rounded: one dot at ratio 1.5 gives 27 x 1.5 = 40.5, so 41 by
    // 27. Setting the ratio next lets draw work in points.
    QImage image(qRound(w * ratio), qRound(height * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, and the recolouring relies on empty ones being
    // transparent.
    image.fill(Qt::transparent);
    {
        // The scope ends the painter before the image is moved into the result.
        QPainter painter(&image);
        draw(painter, symbol, dots, update, appearance);
    }
    return Icon{.image = std::move(image),
                .description = update ? QStringLiteral("Ambervale, update available") : QStringLiteral("Ambervale")};
}

std::optional<std::string> symbolFor(const AppModel& model) {
    using Case = messaging::TrellStatus::Case;
    const auto kind = model.snapshot().status.kind();
    if (kind == Case::paused || kind == Case::failed)
        return std::string(warningSymbol);
    return std::nullopt;
}

std::vector<QColor> openProfileColors(const AppModel& model) {
    std::vector<QColor> colors;
    for (const auto& profile : model.profiles()) {
        auto it = model.statuses().find(profile.id());
        if (it != model.statuses().end() && it->second.desktopRunning)
            colors.push_back(ProfileColor::color(profile));
    }
    return colors;
}

bool updateFor(const AppModel& model) {
    return model.updater().state().kind == Updater::State::Kind::available || model.updater().found().has_value();
}

Icon forModel(const AppModel& model, Appearance appearance, qreal devicePixelRatio) {
    return image(symbolFor(model), openProfileColors(model), updateFor(model), appearance, devicePixelRatio);
}

} // namespace ambervale::app::MenuBarIcon
