/*
 * Checks the colour names and their hue angles, and how a colour reaches the icons of an account's
 * private copy and launcher. ProfileColors::apply changes icons only, while
 * ProfileManager::setColor also stores the choice in the registry and refuses a colour for an
 * account without a copy. The tests share ColouredAccount, which sets up a temporary home, an app
 * bundle and a registered account. Icons are compared as decoded images against a tint computed
 * from the app's own icon.
 */
#include "support/DesktopTestSupport.h"

#include "core/common/FileIO.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/IconImage.h"
#include "support/Fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::profiles;

namespace {

// An account with a launcher and, when asked, its private copy, as creation leaves them.
struct ColouredAccount {
    // The order of these members matters: home must be in place before paths() is asked for the
    // applications folder, and app must exist before profile takes its path. Destruction runs in
    // reverse, so the temporary home goes last.
    TempHome home;
    TestPlatform tp;
    ClaudeAppBundle app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile profile = makeAccount("work", app.path());

    // Uses EXPECT because ASSERT returns from the function in a way a constructor doesn't allow. A
    // failed step is therefore reported, but the steps after it still run.
    explicit ColouredAccount(bool withCopy) {
        EXPECT_TRUE(ProfileManager::compileLauncher(profile.name, profile.desktop->dataDir, profile.desktop->appPath,
                                                    app.path().string(), std::nullopt, std::nullopt, withCopy,
                                                    tp.recording)
                        .ok());
        if (withCopy) {
            EXPECT_TRUE(*ProfileManager::ensureCopy(profile, true, "", tp.recording));
        }
        // Registered so that setColor has an entry to update and load().at(0) finds this account.
        EXPECT_TRUE(ProfileRegistry::add(profile).ok());
    }
    std::string clone() const { return ProfileManager::clonePath("work"); }
    const std::string& launcher() const { return profile.desktop->appPath; }
    // Dereferences the decoded icon without a check, so it is only for a bundle that has been
    // tinted.
    platform::IconImage customIcon(const std::string& bundle) const {
        return *platform::readICNS(slurp(platform::customIconFile(bundle)));
    }
    // Tints with the same platform function as a reference, so the tests check which icon and
    // which angle were used, not the colour arithmetic.
    platform::IconImage expected(double degrees) const {
        return *platform::tintedIcon(*platform::readICNS(slurp(app.icon())), degrees);
    }
};

} // namespace

TEST(Colors, HueTable) {
    const std::vector<std::pair<std::string, double>> expected{{"orange", 25},  {"red", 330},  {"yellow", 55},
                                                               {"green", 110},  {"teal", 160}, {"blue", 210},
                                                               {"purple", 265}, {"pink", 300}};
    // Compares the order as well as the values; the list isn't sorted by angle.
    EXPECT_EQ(ProfileColors::hues(), expected);
    EXPECT_EQ(ProfileColors::degrees("purple"), 265.0);
    // 265 × π / 180 is about 4.6251, within the tolerance of 0.001.
    EXPECT_NEAR(*ProfileColors::degrees("purple") * M_PI / 180, 4.625, 0.001);
    // Names match exactly: "Blue" is not "blue", and an empty name is no colour.
    EXPECT_FALSE(ProfileColors::degrees("Blue"));
    EXPECT_FALSE(ProfileColors::degrees(""));
}

TEST(Colors, ApplyTintsCopyAndLauncherFromTheCopysOwnIcon) {
    ColouredAccount a(true);
    ASSERT_TRUE(ProfileColors::apply(std::string("blue"), a.profile, a.tp.recording).ok());
    ASSERT_TRUE(ProfileColors::apply(std::string("purple"), a.profile, a.tp.recording).ok());
    // The second colour starts again from Claude's icon, not from the blue one.
    for (const auto& bundle : {a.clone(), a.launcher()}) {
        SCOPED_TRACE(bundle);
        EXPECT_TRUE(ProfileColors::hasCustomIcon(bundle));
        EXPECT_EQ(a.customIcon(bundle), a.expected(265));
    }
    // Without this, a tint that did nothing would pass the comparisons above.
    EXPECT_NE(a.expected(265), a.expected(0));
    // The desktop entry shows the tinted icon.
    EXPECT_NE(slurp(a.tp.entries.entryPath(a.launcher())).find("Icon="), std::string::npos);

    // No colour: the standard icon again on both.
    ASSERT_TRUE(ProfileColors::apply(std::nullopt, a.profile, a.tp.recording).ok());
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.clone()));
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.launcher()));
}

TEST(Colors, ApplyErrors) {
    ColouredAccount a(true);
    auto unknown = ProfileColors::apply(std::string("Blue"), a.profile, a.tp.recording);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Unknown colour Blue.");
    EXPECT_EQ(unknown.error().code, ProfileError::failedCode);

    // Only the copy loses its icon; the shared app keeps its own. Apply fails all the same, so it
    // doesn't fall back to the shared icon when a copy exists.
    fs::remove(fs::path(a.clone()) / "Contents/Resources/electron.icns");
    auto unreadable = ProfileColors::apply(std::string("red"), a.profile, a.tp.recording);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message, "Could not read Claude's icon to tint it.");
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.clone()));
}

TEST(Colors, WithoutACopyOnlyTheLauncherChangesAndNoColourIsStored) {
    ColouredAccount a(false);
    // The refusal comes before any icon is touched, as the launcher check below shows.
    auto refused = ProfileManager::setColor(std::string("green"), a.profile, a.tp.recording);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Give the account its own copy of Claude first: the colour lives on that copy.");
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.launcher()));

    // Apply alone tints the launcher from the shared app; clearing works without a copy too.
    ASSERT_TRUE(ProfileColors::apply(std::string("green"), a.profile, a.tp.recording).ok());
    EXPECT_EQ(a.customIcon(a.launcher()), a.expected(110));
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.app.path().string())); // the shared app is never tinted
    ASSERT_TRUE(ProfileManager::setColor(std::nullopt, a.profile, a.tp.recording).ok());
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.launcher()));
}

TEST(Colors, SetColorAppliesAndStores) {
    ColouredAccount a(true);
    ASSERT_TRUE(ProfileManager::setColor(std::string("teal"), a.profile, a.tp.recording).ok());
    // Teal has to arrive in both places: its name in the registry and its angle, 160, in the
    // copy's icon.
    EXPECT_EQ(ProfileRegistry::load().at(0).desktop->color, "teal");
    EXPECT_EQ(a.customIcon(a.clone()), a.expected(160));

    // With the launcher gone only the copy changes.
    fs::remove_all(a.launcher());
    // A missing launcher is neither an error nor created again.
    ASSERT_TRUE(ProfileManager::setColor(std::nullopt, a.profile, a.tp.recording).ok());
    EXPECT_FALSE(ProfileRegistry::load().at(0).desktop->color);
    EXPECT_FALSE(ProfileColors::hasCustomIcon(a.clone()));
    EXPECT_FALSE(fs::exists(a.launcher()));

    // A fresh copy gets the stored colour again.
    a.profile.desktop->color = "pink";
    // The registry holds no colour at this point, so pink can only come from the profile passed
    // in. A caller with an outdated profile would get the outdated colour.
    EXPECT_TRUE(*ProfileManager::ensureCopy(a.profile, true, "", a.tp.recording));
    EXPECT_EQ(a.customIcon(a.clone()), a.expected(300));

    // The default account has no colour to set.
    EXPECT_TRUE(ProfileManager::setColor(std::string("red"), ClaudeProfile::defaultProfile(), a.tp.recording).ok());
}
