/*
 * Checks the guards that tell an account's own paths and names from ones that must not be used:
 * protected folders, launcher paths that don't belong to the name, and names that aren't
 * sanitized. The expected paths hang on the home folder, so each test that uses paths creates its
 * TempHome first.
 */
#include "support/DesktopTestSupport.h"

#include "core/profiles/ProfileGuards.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::profiles;

TEST(Guards, ProtectedPaths) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    // Empty and relative paths count as protected. Other spellings of a protected folder, with a
    // trailing slash or "..", are recognised too. Protection covers the folder itself, not its
    // contents: ~/.claude is protected, ~/.claude/projects is not.
    struct Case {
        const char* label;
        fs::path path;
        bool isProtected;
    } cases[] = {
        {"empty", "", true},
        {"relative", "Applications/Claude Work.app", true},
        {"root", "/", true},
        {"home", home.path(), true},
        {"home with a trailing slash", home.path().string() + "/", true},
        {"parent of home", home.path().parent_path(), true},
        {"dot-dot back to home", home.path() / "Applications/..", true},
        {"default Claude Code folder", home.path() / ".claude", true},
        {"default desktop data", paths().applicationSupport("Claude"), true},
        {"shared Claude.app", app.path(), true},
        {"Applications folder", paths().userApplications(), true},
        {"an account's launcher", ProfileManager::launcherPath("work"), false},
        {"an account's Claude Code folder", home.path() / ".claude-work", false},
        {"inside the default folder", home.path() / ".claude/projects", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ProfileManager::isProtectedPath(c.path), c.isProtected);
    }
}

TEST(Guards, LauncherPathMustBeDerivedFromTheName) {
    TempHome home;
    // Hyphens become spaces and each word gets a capital: client-acme gives "Claude Client
    // Acme.app".
    EXPECT_EQ(ProfileManager::launcherPath("client-acme"), home.path() / "Applications/Claude Client Acme.app");
    EXPECT_TRUE(ProfileManager::checkLauncherPath("work", ProfileManager::launcherPath("work").string()).ok());
    EXPECT_FALSE(ProfileManager::checkLauncherPath("work", ProfileManager::launcherPath("home").string()).ok());
    // The path is the right one for work, yet the name "Work" is refused: the name must itself be
    // sanitized. The empty name fails in the same way, even with a path spelled to fit it.
    EXPECT_FALSE(ProfileManager::checkLauncherPath("Work", ProfileManager::launcherPath("work").string()).ok());
    EXPECT_FALSE(ProfileManager::checkLauncherPath("", (home.path() / "Applications/Claude .app").string()).ok());
    for (const char* name : {"work", "client-acme", "a1"})
        EXPECT_TRUE(ProfileManager::isSanitizedName(name)) << name;
    // Hyphens may only stand singly between other characters; capitals, spaces, dots and slashes
    // are out.
    for (const char* name : {"", "Work", "a b", "-a", "a-", "../x", "a--b"})
        EXPECT_FALSE(ProfileManager::isSanitizedName(name)) << name;
}
