/*
 * Checks how ProfileManager::status derives an account's state from a process listing and from the
 * folders on disk. The first two tests pass a listing written by hand, or an empty one, so the
 * outcome rests on known text. The last takes a real listing while stub processes run and compares
 * the status with what DesktopInstances::find makes of the same text. Every test sets up its
 * temporary home before the stub application and the accounts that refer to it.
 */
#include "support/DesktopTestSupport.h"

#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ProfileStatus.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::profiles;

TEST(Status, RunningFromTheListing) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile standard = ClaudeProfile::defaultProfile();
    ClaudeProfile work = makeAccount("work", app.path());
    ClaudeProfile work2 = makeAccount("work2", app.path());
    // One folder is now a prefix of the other, so a plain text search for work's folder would also
    // match the process of work2.
    work2.desktop->dataDir = work.desktop->dataDir + "2"; // Claude-WORK beside Claude-WORK2
    const std::string exe = app.executable().string();
    const std::string copy = ProfileManager::clonePath("work") + "/Contents/MacOS/Claude";
    // A listing line holds a process id, the executable and its arguments. The shared executable
    // without a data folder counts for the default account, and with one for the account owning
    // that folder. Helper processes, marked by --type=, do not count, and a private copy without a
    // data folder counts for none of the three.
    struct Case {
        const char* label;
        std::string listing;
        bool standardRuns, workRuns, work2Runs;
    } cases[] = {
        {"empty listing", "", false, false, false},
        {"shared app alone", "  101 " + exe + "\n", true, false, false},
        {"shared app with a data folder", "101 " + exe + " --user-data-dir=" + work.desktop->dataDir + "\n", false,
         true, false},
        {"longer folder beginning with this one", "101 " + exe + " --user-data-dir=" + work2.desktop->dataDir, false,
         false, true},
        {"folder followed by another argument", "101 " + exe + " --user-data-dir=" + work.desktop->dataDir + " --x",
         false, true, false},
        {"helpers only", "102 " + exe + " --type=renderer\n103 " + exe + " --type=gpu-process\n", false, false, false},
        {"private copy without a data folder", "104 " + copy + "\n", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All three accounts are asked about every listing, so a process credited to the wrong one
        // fails as well as one that is missed.
        EXPECT_EQ(ProfileManager::status(standard, c.listing).desktopRunning, c.standardRuns);
        EXPECT_EQ(ProfileManager::status(work, c.listing).desktopRunning, c.workRuns);
        EXPECT_EQ(ProfileManager::status(work2, c.listing).desktopRunning, c.work2Runs);
    }
}

TEST(Status, FoldersAndSignIn) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile work = makeAccount("work", app.path());
    const fs::path config = fs::path(work.desktop->dataDir) / "config.json";
    // Only a non-empty string under lastKnownAccountUuid means signed in. Broken JSON, an array or
    // a number reads as signed out and is not an error.
    struct Case {
        const char* label;
        std::optional<std::string> text;
        bool signedIn;
    } cases[] = {
        {"no file", std::nullopt, false},
        {"account id", std::string(R"({"lastKnownAccountUuid":"0b9c"})"), true},
        {"empty id", std::string(R"({"lastKnownAccountUuid":""})"), false},
        {"number", std::string(R"({"lastKnownAccountUuid":7})"), false},
        {"not json", std::string("{"), false},
        {"array", std::string("[]"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous row's text. In the first row there is nothing to remove, which
        // fs::remove does not treat as an error.
        fs::remove(config);
        if (c.text)
            home.write(fs::relative(config, home.path()), *c.text);
        EXPECT_EQ(ProfileManager::status(work, "").desktopSignedIn, c.signedIn);
    }

    ProfileStatus none = ProfileManager::status(work, "");
    EXPECT_FALSE(none.launcherExists);
    EXPECT_FALSE(none.configDirExists);
    fs::create_directories(work.code->configDir);
    // An empty folder at the launcher's place is enough for launcherExists; the bundle's contents
    // play no part.
    fs::create_directories(work.desktop->appPath);
    ProfileStatus both = ProfileManager::status(work, "");
    EXPECT_TRUE(both.launcherExists);
    EXPECT_TRUE(both.configDirExists);

    // Claude Code only: every desktop field empty, the rest untouched.
    ClaudeProfile codeOnly = work;
    codeOnly.desktop.reset();
    ProfileStatus expected;
    expected.configDirExists = true;
    // The listing does show the shared application running, but an account without a desktop side
    // must not be credited with it. Comparing the whole structure also covers the fields not named
    // here.
    EXPECT_EQ(ProfileManager::status(codeOnly, "1 " + app.executable().string()), expected);
}

TEST(Status, AllProfilesStartWithTheDefault) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    // Added as b, then a, so the result can tell the order of adding from the order of names.
    ASSERT_TRUE(ProfileRegistry::add(makeAccount("b", app.path())).ok());
    ASSERT_TRUE(ProfileRegistry::add(makeAccount("a", app.path())).ok());
    auto all = ProfileManager::allProfiles();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0].isDefault);
    EXPECT_EQ(all[1].name, "b");
    EXPECT_EQ(all[2].name, "a");
}

// One real listing with Claude running for the default account and for one account: the status
// agrees with the running instances found in the same listing.
TEST(Status, AgreesWithRunningInstancesOnARealListing) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile standard = ClaudeProfile::defaultProfile();
    ClaudeProfile work = makeAccount("work", app.path());
    ClaudeProfile idle = makeAccount("idle", app.path());
    pid_t mine = app.start({"--user-data-dir=" + work.desktop->dataDir});
    pid_t plain = app.start();
    // Waiting for both launch records makes sure that the listing taken next is not read before
    // the stubs have started.
    ASSERT_TRUE(waitUntil([&] { return app.launches().size() == 2; }, std::chrono::seconds(15)));
    // Read once while both stubs run. As it is plain text afterwards, they can be killed before
    // anything is compared.
    const std::string listing = ProfileManager::runningCommands();
    killAndReap(mine);
    killAndReap(plain);

    const std::vector<ClaudeProfile> profiles{standard, work, idle};
    auto instances = DesktopInstances::find(listing, profiles);
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.id());
        bool found = std::any_of(instances.begin(), instances.end(),
                                 [&](const DesktopInstance& i) { return i.profileID == p.id(); });
        EXPECT_EQ(ProfileManager::status(p, listing).desktopRunning, found);
    }
    // The loop would also pass if both sides found nothing, so the expected states are spelled out
    // here.
    EXPECT_TRUE(ProfileManager::status(standard, listing).desktopRunning);
    EXPECT_TRUE(ProfileManager::status(work, listing).desktopRunning);
    EXPECT_FALSE(ProfileManager::status(idle, listing).desktopRunning);
}
