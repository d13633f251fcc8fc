// The badge face of an account: its letters, their size and the tooltip.

#include "app/viewmodels/ProfileBadgeFace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::profiles::AccountInfo;
using ambervale::profiles::ClaudeProfile;

namespace {

// Without a colour the desktop part is not created at all, so the profile is one that has just a
// name.
ClaudeProfile named(std::string name, std::optional<std::string> colour = std::nullopt) {
    ClaudeProfile p;
    p.name = std::move(name);
    if (colour)
        p.desktop = ClaudeProfile::Desktop{.color = colour};
    return p;
}

} // namespace

// The side of the badge is 40 in each case. One letter gets half of it, 20.0, and two letters get
// 16.8, which is 0.42 * 40, so that both fit.
TEST(ProfileBadgeFace, LettersSizeAndTooltip) {
    AccountInfo ada{.fullName = "Ada Lovelace", .email = "ada@example.com"};
    AccountInfo mono{.fullName = "Cher"};
    AccountInfo shown{.displayName = "ada", .email = "ada@example.com"};
    struct Case {
        const char* name;
        ClaudeProfile profile;
        std::optional<AccountInfo> account;
        ProfileBadgeFace face;
    };
    // The name is looked for in the account's full name, then its display name, then the profile
    // itself. A missing email leaves out the tooltip's line break as well, as with "Cher".
    const Case cases[] = {
        {"two initials", named("work"), ada, {"AL", 16.8, "Ada Lovelace\nada@example.com"}},
        {"one initial", named("work"), mono, {"C", 20.0, "Cher"}},
        {"display name when no full name", named("work"), shown, {"A", 20.0, "ada\nada@example.com"}},
        {"no account info: the display name", named("personal"), std::nullopt, {"P", 20.0, "Personal"}},
        {"default account", ClaudeProfile::defaultProfile(), std::nullopt, {"D", 20.0, "Default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileBadgeFace face = ProfileBadgeFace::of(c.profile, c.account, 40);
        EXPECT_EQ(face.text, c.face.text);
        // Compared with a small tolerance, because a product such as 0.42 * 40 need not equal 16.8
        // exactly in floating point.
        EXPECT_NEAR(face.fontSize, c.face.fontSize, 1e-9);
        EXPECT_EQ(face.tooltip, c.face.tooltip);
    }
}
