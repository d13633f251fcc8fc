// Files of the accounts that others write, nested 200,000 deep and read on a thread with the usual
// stack: each reads as unreadable, nothing is written over it, and nothing crashes.

#include "core/profiles/AccountInfo.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ReadProtection.h"

#include "support/DeepJson.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
namespace fx = ambervale::testing;

namespace {

// Kept as one string so that a test can write it and later compare the file with exactly the same
// text.
const std::string deepMember = "{\"x\":" + fx::nestedArrays() + "}";

// Also creates the config folder, since the tests put files straight into it.
ClaudeProfile codeAccount(const fx::TempHome& home, const std::string& name) {
    ClaudeProfile profile;
    profile.name = name;
    const fs::path dir = home.path() / (".claude-" + name);
    fs::create_directories(dir);
    profile.code = ClaudeProfile::Code{dir.string(), "claude-" + name, "zsh", "", std::nullopt};
    return profile;
}

TEST(DeepFiles, TheRegistryIsCorruptAndNeverWritten) {
    fx::TempHome home;
    const std::string text = R"({"version":1,"profiles":[{"name":"work","extra":)" + fx::nestedArrays() + "}]}";
    fs::create_directories(ProfileRegistry::directory());
    fx::spit(ProfileRegistry::path(), text);
    // A failed ASSERT inside the lambda leaves only the lambda, so the comparison of the file
    // after it still runs.
    fx::onDefaultStack([&] {
        EXPECT_TRUE(ProfileRegistry::isCorrupt());
        // An empty list alone doesn't tell a corrupt registry from one without accounts; isCorrupt
        // does. An add that trusted the empty list would replace the file with just the new
        // account, so it has to fail.
        EXPECT_TRUE(ProfileRegistry::load().empty());
        auto added = ProfileRegistry::add(ClaudeProfile{.name = "home"});
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error().code, ProfileRegistry::corruptCode);
    });
    EXPECT_EQ(fx::slurp(ProfileRegistry::path()), text);
}

TEST(DeepFiles, SettingsAreLeftAloneWithANote) {
    fx::TempHome home;
    auto work = codeAccount(home, "work");
    auto play = codeAccount(home, "play");
    const fs::path settings = fs::path(work.code->configDir) / "settings.json";
    fx::spit(settings, deepMember);
    fx::onDefaultStack([&] {
        EXPECT_EQ(ReadProtection::readSettings(settings.string()), std::nullopt);
        // Only work has a settings.json, and the single note is about it: an account without the
        // file adds no note.
        auto notes = ReadProtection::resync({work, play}, true);
        EXPECT_EQ(notes, std::vector<std::string>{"work: settings.json is not valid JSON; left alone."});
        ReadProtection::strip(work);
    });
    // Covers both resync and strip, since strip's own outcome isn't checked.
    EXPECT_EQ(fx::slurp(settings), deepMember);
}

TEST(DeepFiles, AccountFilesReadAsNoAccount) {
    fx::TempHome home;
    auto work = codeAccount(home, "work");
    // The address stands before the deep part, so a reader that stopped once it had the address
    // would succeed. Expecting nullopt means the whole file must parse; the same goes for
    // lastKnownAccountUuid in config.json below.
    fx::spit(fs::path(work.code->configDir) / ".claude.json",
             R"({"oauthAccount":{"emailAddress":"a@b.c"},"projects":)" + fx::nestedObjects("p") + "}");
    const fs::path data = home.path() / "desktop-data";
    fs::create_directories(data);
    fx::spit(data / "config.json", R"({"lastKnownAccountUuid":"u","x":)" + fx::nestedArrays() + "}");
    fx::onDefaultStack([&] {
        EXPECT_EQ(AccountInfo::read(work), std::nullopt);
        EXPECT_EQ(DesktopInstances::accountID(data.string()), std::nullopt);
    });
}

} // namespace
