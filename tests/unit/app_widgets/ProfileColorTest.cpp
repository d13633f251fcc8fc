// The interface colour of an account.

#include "app/widgets/shared/ProfileColor.h"

#include "core/profiles/ProfileColors.h"

#include <QColor>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::profiles::ClaudeProfile;

namespace {

// Builds a profile with just a name and, when a colour is given, a desktop section holding it.
// Without one the desktop section stays unset, so the colour has to come from the name.
ClaudeProfile named(std::string name, std::optional<std::string> colour = std::nullopt) {
    ClaudeProfile p;
    p.name = std::move(name);
    if (colour)
        p.desktop = ClaudeProfile::Desktop{.color = colour};
    return p;
}

} // namespace

TEST(ProfileColor, DefaultIsGreyStoredPaletteNamesWinOthersDeriveFromTheName) {
    ClaudeProfile def = ClaudeProfile::defaultProfile();
    // The default profile gets a stored palette colour, so the grey expected below shows that
    // being the default outranks storage.
    def.desktop = ClaudeProfile::Desktop{.color = "red"};
    struct Case {
        const char* name;
        ClaudeProfile profile;
        const char* colour;
    };
    // For "work" the characters add up to 119 + 111 + 114 + 107 = 451. For é the two bytes would
    // add up to 195 + 169 = 364, which is 4 mod 8, so only summing by scalar gives entry 1, green.
    const Case cases[] = {
        {"default, whatever is stored", def, "gray"},
        {"work: 451 mod 8 = 3", named("work"), "orange"},
        {"stored palette name", named("work", "teal"), "teal"},
        {"stored name not in the palette", named("work", "magenta"), "orange"},
        {"a: 97 mod 8 = 1", named("a"), "green"},
        {"empty name: 0", named(""), "blue"},
        {"é: 233 mod 8 = 1, by scalar not byte", named("\xC3\xA9"), "green"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfileColor::name(c.profile), c.colour);
    }
    EXPECT_EQ(ProfileColor::color(named("work", "teal")), *ProfileColor::named("teal"));
    // The interface palette has the Dock colours' names, in the same order.
    std::vector<std::string> paletteNames, dockNames;
    for (const auto& entry : ProfileColor::palette())
        paletteNames.push_back(entry.first);
    for (const auto& entry : profiles::ProfileColors::hues())
        dockNames.push_back(entry.first);
    // A derived index picks an entry by position, so order matters as much as the names do.
    EXPECT_EQ(paletteNames, dockNames);
    // The fractions are 20, 128 and 138 divided by 255.
    EXPECT_EQ(Zadazur::teal(), QColor::fromRgbF(0.0784313725490196f, 0.5019607843137255f, 0.5411764705882353f));
}
