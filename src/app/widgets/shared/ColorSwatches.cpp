/*
 * Shows a row of round colour buttons of which at most the selected one wears a ring. The
 * constructor makes one Swatch for no colour and one per palette entry, and keeps them in
 * swatches_. A click goes through setSelection, which stores the name and moves the ring, and then
 * emits chosen. The selection is held as a name, and the rings are derived from it by comparing
 * names.
 */
#include "app/widgets/shared/ColorSwatches.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

namespace ambervale::app {

namespace {

constexpr int face = 20;
constexpr int ringOutside = 3;
constexpr int ringWidth = 2;
// The face, the ring beyond it and half the ring's stroke.
constexpr int side = face + 2 * (ringOutside + ringWidth / 2);

class Swatch final : public QAbstractButton {
public:
    // The parameter is moved into name_ first, so the body must read name_ and not name.
    Swatch(std::optional<std::string> name, ColorSwatches* owner) : QAbstractButton(owner), name_(std::move(name)) {
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("swatch.") + QString::fromStdString(name_.value_or("none")));
        QString help = QStringLiteral("Standard Claude icon");
        // An empty name keeps the standard text, since help[0] needs at least one character.
        if (name_ && !name_->empty()) {
            help = QString::fromStdString(*name_);
            help[0] = help[0].toUpper();
        }
        setToolTip(plainToolTip(help));
        setAccessibleName(help);
    }
    const std::optional<std::string>& name() const { return name_; }
    void setRinged(bool on) {
        if (on == ringed_)
            return;
        ringed_ = on;
        update();
    }
    bool ringed() const { return ringed_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Faded while the choice is not available (an account without its own copy).
        if (!isEnabled())
            painter.setOpacity(0.4);
        const QRectF disc(side / 2.0 - face / 2.0, side / 2.0 - face / 2.0, face, face);
        painter.setPen(Qt::NoPen);
        // A name that ProfileColor does not know is drawn like no colour, with the "nosign"
        // symbol, though its tooltip still shows the name.
        if (const auto colour = name_ ? ProfileColor::named(*name_) : std::nullopt) {
            QLinearGradient gradient(disc.topLeft(), disc.bottomLeft());
            gradient.setColorAt(0, colour->lighter(118));
            gradient.setColorAt(1, *colour);
            painter.setBrush(gradient);
            painter.drawEllipse(disc);
        } else {
            QColor back = roleColor(ColorRole::secondary);
            // This replaces the role's own opacity rather than multiplying it.
            back.setAlphaF(0.15f);
            painter.setBrush(back);
            painter.drawEllipse(disc);
            const qreal glyph = textFont(TextStyle::caption2).pointSizeF() * 1.1;
            painter.drawImage(QRectF(disc.center().x() - glyph / 2, disc.center().y() - glyph / 2, glyph, glyph),
                              Icons::image("nosign", roleColor(ColorRole::secondary), glyph, devicePixelRatioF()));
        }
        if (ringed_) {
            painter.setPen(QPen(roleColor(ColorRole::primary), ringWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc.adjusted(-ringOutside, -ringOutside, ringOutside, ringOutside));
        }
    }

private:
    std::optional<std::string> name_;
    bool ringed_ = false;
};

} // namespace

ColorSwatches::ColorSwatches(std::optional<std::string> selection, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The faces 7 points apart would put the rings 1 point into each other; they touch instead.
    row->setSpacing(0);
    std::vector<std::optional<std::string>> names{std::nullopt};
    for (const auto& [name, colour] : ProfileColor::palette())
        names.emplace_back(name);
    for (auto& name : names) {
        auto* swatch = new Swatch(std::move(name), this);
        // The selection is stored before the signal goes out, so a slot that calls selection()
        // gets the new value. Clicking the swatch already chosen emits chosen again.
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch] {
            setSelection(swatch->name());
            emit chosen(selection_);
        });
        row->addWidget(swatch, 0, Qt::AlignVCenter);
        swatches_.push_back(swatch);
    }
    row->addStretch(1);
    // Comes last because setSelection can only ring swatches that are already in swatches_.
    setSelection(std::move(selection));
}

// A name with no swatch is still stored and returned by selection(); it just leaves every swatch
// without a ring.
void ColorSwatches::setSelection(std::optional<std::string> selection) {
    selection_ = std::move(selection);
    for (QAbstractButton* button : swatches_) {
        // The cast holds because the constructor puts nothing but Swatch objects in swatches_.
        auto* swatch = static_cast<Swatch*>(button);
        swatch->setRinged(swatch->name() == selection_);
    }
}

QAbstractButton* ColorSwatches::swatch(const std::optional<std::string>& name) const {
    for (QAbstractButton* button : swatches_) {
        if (static_cast<Swatch*>(button)->name() == name)
            return button;
    }
    return nullptr;
}

} // namespace ambervale::app
