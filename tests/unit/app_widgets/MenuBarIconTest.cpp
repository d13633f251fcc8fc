// The tray icon's pixels: sizes for 0 to 3 dots, where the dots, the badge and its knock-out ring
// fall (positions pinned in the icon's own top-left pixel grid), the glyph's colour per appearance,
// and what the model's state puts in.

#include "app/widgets/tray/MenuBarIcon.h"
#include "app/services/updates/Updater.h"
#include "app/widgets/shared/ProfileColor.h"

#include "support/MenuHarness.h"

#include <QColor>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using MenuBarIcon::Appearance;

namespace {

// The pixel at point (x, y) of an icon drawn at `ratio`, as an unpremultiplied colour.
QColor at(const QImage& image, double x, double y, double ratio) {
    return image.pixelColor(int(x * ratio), int(y * ratio));
}

} // namespace

TEST(MenuBarIcon, WidthAndHeightFollowTheDots) {
    ASSERT_TRUE(MenuBarIcon::hasMark());
    const std::vector<QColor> colours = {Qt::red, Qt::green, Qt::blue};
    const int widths[] = {18, 27, 35, 43};
    for (std::size_t n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::vector<QColor> dots(colours.begin(), colours.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(MenuBarIcon::width(n), widths[n]);
        for (double ratio : {1.0, 2.0}) {
            auto icon = MenuBarIcon::image(std::nullopt, dots, false, Appearance::light, ratio);
            EXPECT_EQ(icon.image.width(), int(widths[n] * ratio));
            EXPECT_EQ(icon.image.height(), int(18 * ratio));
            EXPECT_EQ(icon.image.devicePixelRatio(), ratio);
        }
    }
}

TEST(MenuBarIcon, DotsSitAfterTheGlyphAndTheLastEndsAtTheEdge) {
    const double r = 4;
    const QColor red(255, 0, 0), blue(0, 0, 255);
    auto icon = MenuBarIcon::image(std::nullopt, {red, blue}, false, Appearance::light, r).image;
    // Dot 0 spans x 21 to 27, dot 1 x 29 to 35, both y 6 to 12 (6 from the bottom of an 18-high image).
    EXPECT_EQ(at(icon, 24, 9, r), red);
    EXPECT_EQ(at(icon, 32, 9, r), blue);
    EXPECT_LT(at(icon, 28, 9, r).alpha(), 10) << "2 points between the dots";
    EXPECT_LT(at(icon, 19.6, 9, r).alpha(), 10) << "3 points between glyph box and first dot";
    EXPECT_LT(at(icon, 24, 4.5, r).alpha(), 10) << "below the dot's top edge at y 6";
    EXPECT_GT(at(icon, 34.6, 9, r).alpha(), 200) << "the last dot reaches the right edge";
    // The outline: black at 25 %, darker than the fill right at the edge.
    EXPECT_LT(at(icon, 21.1, 9, r).red(), 250);
}

TEST(MenuBarIcon, BadgeAndItsKnockOutRing) {
    const double r = 4;
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        auto plain = MenuBarIcon::image(std::nullopt, {}, false, appearance, r);
        auto badged = MenuBarIcon::image(std::nullopt, {}, true, appearance, r);
        EXPECT_EQ(plain.description, "Ambervale");
        EXPECT_EQ(badged.description, "Ambervale, update available");
        // The badge is the circle of diameter 8 at (11, 10) from the lower left: top-left (11, 0) here.
        const QColor badge = at(badged.image, 13, 2.5, r);
        const QColor expected =
            appearance == Appearance::dark ? QColor::fromRgbF(0.25f, 0.78f, 0.82f) : QColor(20, 128, 138);
        EXPECT_NEAR(badge.red(), expected.red(), 2);
        EXPECT_NEAR(badge.green(), expected.green(), 2);
        EXPECT_NEAR(badge.blue(), expected.blue(), 2);
        // The arrow is white, down the middle of the badge.
        EXPECT_GT(at(badged.image, 15, 4, r).lightness(), 240);
        // The right stroke of the mark ends at (15.7, 8.2): inside the ring, 4.6 points from the badge's
        // centre. It is there without the badge and erased with it.
        EXPECT_GT(at(plain.image, 15.6, 8.6, r).alpha(), 150);
        EXPECT_LT(at(badged.image, 15.6, 8.6, r).alpha(), 20);
        // The glyph takes the label colour of the appearance (85 % white or black, painted over the
        // black mark with source-atop: 217 grey in the dark, black in the light).
        const QColor glyph = at(plain.image, 15.6, 11, r);
        EXPECT_GT(glyph.alpha(), 150);
        EXPECT_NEAR(glyph.lightness(), appearance == Appearance::dark ? 217 : 0, 12);
    }
    // With no dots the ring and badge beyond x 18 are cut off: the image stays 18 wide.
    EXPECT_EQ(MenuBarIcon::image(std::nullopt, {}, true, Appearance::light, 1).image.width(), 18);
}

TEST(MenuBarIcon, TheWarningTriangleReplacesTheMark) {
    const double r = 4;
    auto mark = MenuBarIcon::image(std::nullopt, {}, false, Appearance::light, r).image;
    auto warning = MenuBarIcon::image(MenuBarIcon::warningSymbol, {}, false, Appearance::light, r).image;
    // The left stroke of the mark's left U, at (2.3, 9.8).
    EXPECT_GT(at(mark, 2.3, 9.8, r).alpha(), 150);
    EXPECT_LT(at(warning, 2.3, 9.8, r).alpha(), 20);
    // The triangle's base runs along y 15.4; its exclamation point stands in the middle.
    EXPECT_GT(at(warning, 9, 15.4, r).alpha(), 150);
    EXPECT_GT(at(warning, 9, 9, r).alpha(), 150);
}

TEST(MenuBarIcon, ChosenFromTheModel) {
    ambervale::testing::MenuHarness harness;
    AppModel& model = *harness.model;
    struct Case {
        messaging::TrellStatus status;
        bool warning;
    } cases[] = {
        {messaging::TrellStatus::running(), false},  {messaging::TrellStatus::starting(), false},
        {messaging::TrellStatus::disabled(), false}, {messaging::TrellStatus::waiting("w"), false},
        {messaging::TrellStatus::paused("p"), true}, {messaging::TrellStatus::failed("f"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status.title()));
        messaging::TrellSnapshot snapshot;
        snapshot.status = c.status;
        harness.publish(snapshot);
        EXPECT_EQ(MenuBarIcon::symbolFor(model).has_value(), c.warning);
    }
    // No Claude desktop runs here: no dots, whatever the accounts.
    EXPECT_TRUE(MenuBarIcon::openProfileColors(model).empty());
    EXPECT_FALSE(MenuBarIcon::updateFor(model));
    model.updater().setFound(Updater::Offer{.version = "1.0.1", .ready = false});
    EXPECT_TRUE(MenuBarIcon::updateFor(model)) << "an update found while idle still shows the badge";
    EXPECT_EQ(MenuBarIcon::forModel(model, Appearance::light, 1).description, "Ambervale, update available");
}
