/*
 * Checks how running Claude processes are matched to accounts, and how accounts signed in to the
 * same Claude account are found. The fixture gives each test a temporary home and three accounts.
 * The first three tests pass a process listing, hand-written or taken from the live system, to
 * DesktopInstances::find and compare the instances it returns. The last two write config.json
 * files into data folders instead and check the account ids read from them.
 */
#include "core/profiles/DesktopInstances.h"

#include "core/profiles/ProfileManager.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unordered_set>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::ClaudeAppBundle;
using ambervale::testing::TempHome;
namespace fx = ambervale::testing;

namespace {

// The two /Applications paths are just text here: the listing tests pass without any bundle
// existing at them.
ClaudeProfile desktopProfile(const std::string& name, const std::string& dataDir) {
    ClaudeProfile profile;
    profile.name = name;
    profile.desktop = ClaudeProfile::Desktop{dataDir, "/Applications/Claude " + name + ".app",
                                             "/Applications/Claude.app", std::nullopt};
    return profile;
}

class DesktopInstancesTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so home has to come first: both data folders
    // derive from it, and profiles is then built from them.
    TempHome home;
    std::string workData = (home.paths().configHome / "Claude-Work").string();
    // This path begins with the whole of workData, so matching by prefix would hand work2's
    // processes to work.
    std::string work2Data = (home.paths().configHome / "Claude-Work2").string();
    std::vector<ClaudeProfile> profiles{ClaudeProfile::defaultProfile(), desktopProfile("work", workData),
                                        desktopProfile("work2", work2Data)};
};

} // namespace

TEST_F(DesktopInstancesTest, RecognisesMainProcessesAndMatchesTheirDataFolders) {
    const std::string app = "/Applications/Claude.app/Contents/MacOS/Claude";
    // The helper's path also runs through Claude.app/Contents, and in the listing it carries
    // work's data folder. Counting it would report one running Claude several times.
    const std::string helper = "/Applications/Claude.app/Contents/Frameworks/Claude Helper (Renderer).app/Contents/"
                               "MacOS/Claude Helper (Renderer)";
    const std::string spaced = "/Volumes/My Disk/Claude Data";
    // The lines probe different rules. 103 runs Claude2 and 109 runs Claude.bin, so the executable
    // name must match in full. The data folder of 106 contains spaces and ends where the next
    // option starts, giving "/Volumes/My Disk/Claude Data" rather than "/Volumes/My". Blank lines,
    // the abc line, 108 without a command and 99999999999, which is too large for a 32-bit pid,
    // are skipped.
    const std::string listing =
        "  101 " + app + "\n" + "  102 " + helper + " --type=renderer --user-data-dir=" + workData + "\n" + "  103 " +
        app + "2\n" + "  104 " + app + " --user-data-dir=" + workData + " --enable-logging\n" + "  105 " + app +
        " --user-data-dir=" + work2Data + "\n" + "\n" + "  106 " + app + " --user-data-dir=" + spaced + " --foo=bar\n" +
        "  107 " + app + " --user-data-dir=" + workData + "\n" + "   \t \n" + "abc " + app + "\n" + "99999999999 " +
        app + "\n" + "108\n" + "  109 /usr/bin/Claude.app/Contents/MacOS/Claude.bin\n";

    auto found = DesktopInstances::find(listing, profiles);
    // 101 has no --user-data-dir and so falls to the default account. 106 names a folder that
    // belongs to no account, yet it stays in the result without an owner. 104 and 107 both map to
    // work and both are kept. Comparing whole vectors also fixes the order, which follows the
    // listing.
    const std::vector<DesktopInstance> expected{
        {101, "/Applications/Claude.app", std::nullopt, "(default)", std::nullopt},
        {104, "/Applications/Claude.app", workData, "work", std::nullopt},
        {105, "/Applications/Claude.app", work2Data, "work2", std::nullopt},
        {106, "/Applications/Claude.app", spaced, std::nullopt, std::nullopt},
        {107, "/Applications/Claude.app", workData, "work", std::nullopt},
    };
    EXPECT_EQ(found, expected);

    // Without the default account in the list, a process on the default data belongs to nobody.
    auto withoutDefault = DesktopInstances::find("  101 " + app + "\n", {profiles[1], profiles[2]});
    ASSERT_EQ(withoutDefault.size(), 1u);
    EXPECT_EQ(withoutDefault[0].profileID, std::nullopt);
}

TEST_F(DesktopInstancesTest, APrivateCopyWithoutItsDataFolderRunsOnTheDefaultAccount) {
    const std::string copy = DesktopInstances::privateCopyPath("work");
    EXPECT_EQ(copy, (home.paths().configHome / "pellmoor" / "apps" / "Claude work.app").string());
    const std::string listing = "7 " + copy + "/Contents/MacOS/Claude\n" + "8 " + copy +
                                "/Contents/MacOS/Claude --user-data-dir=" + workData + "\n";

    auto found = DesktopInstances::find(listing, profiles);
    ASSERT_EQ(found.size(), 2u);
    // Pid 7 runs from work's private copy but names no data folder. Its account field stays empty
    // even though the default account is in the list, and the last field names work as the copy's
    // account. Pid 8 passes the folder and is an ordinary work instance.
    EXPECT_EQ(found[0], (DesktopInstance{7, copy, std::nullopt, std::nullopt, "work"}));
    EXPECT_EQ(found[1], (DesktopInstance{8, copy, workData, "work", std::nullopt}));

    // Relies on std::hash and operator== agreeing for DesktopInstance: inserting found[0] again
    // must leave two elements.
    std::unordered_set<DesktopInstance> distinct(found.begin(), found.end());
    distinct.insert(found[0]);
    EXPECT_EQ(distinct.size(), 2u);
}

TEST_F(DesktopInstancesTest, FindsTheBundleStubInTheRealProcessListing) {
    // A private copy is recognised by its path, so the bundle has to sit in this folder under the
    // name privateCopyPath("work") gives.
    const fs::path copies = home.paths().configHome / "pellmoor" / "apps";
    fs::create_directories(copies);
    auto shared = ClaudeAppBundle::create(home.path() / "Applications");
    auto copy = ClaudeAppBundle::create(copies, "1.2.3", "Claude work.app");

    pid_t onWork = shared.start({"--user-data-dir=" + workData, "--enable-logging"});
    // Started without a data folder on purpose, as the live counterpart of pid 7 in the test
    // above.
    pid_t wrong = copy.start();
    ASSERT_GT(onWork, 0);
    ASSERT_GT(wrong, 0);

    // The stubs show up once they have exec'd; wait for both (bounded, no fixed sleep).
    std::vector<DesktopInstance> ours;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each pass takes a new listing, so earlier matches have to go; otherwise one stub seen in
        // two passes would count as two.
        ours.clear();
        // The live listing can hold other Claude processes of this machine, hence the filter on
        // the two pids.
        for (const auto& instance : DesktopInstances::find(ProfileManager::runningCommands(), profiles))
            if (instance.pid == onWork || instance.pid == wrong)
                ours.push_back(instance);
        if (ours.size() == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both stubs are ended before the size is asserted, because a failing ASSERT returns from the
    // test at once and would leave them running.
    fx::killAndReap(onWork);
    fx::killAndReap(wrong);

    ASSERT_EQ(ours.size(), 2u);
    for (const auto& instance : ours) {
        if (instance.pid == onWork)
            EXPECT_EQ(instance, (DesktopInstance{onWork, shared.path().string(), workData, "work", std::nullopt}));
        else
            EXPECT_EQ(instance, (DesktopInstance{wrong, copy.path().string(), std::nullopt, std::nullopt, "work"}));
    }
}

TEST_F(DesktopInstancesTest, GroupsAccountsSignedInToTheSameClaudeAccount) {
    const std::string personalData = (home.paths().configHome / "Claude-Personal").string();
    const std::string noConfigData = (home.paths().configHome / "Claude-Fresh").string();
    home.write(".config/Claude/config.json", R"({"lastKnownAccountUuid":"acct-1"})");
    home.write(".config/Claude-Work/config.json", R"({"lastKnownAccountUuid":"acct-2"})");
    home.write(".config/Claude-Work2/config.json", R"({"lastKnownAccountUuid":"acct-1","other":1})");
    home.write(".config/Claude-Personal/config.json", R"({"lastKnownAccountUuid":""})");
    fs::create_directories(noConfigData);

    auto all = profiles;
    all.push_back(desktopProfile("personal", personalData));
    all.push_back(desktopProfile("fresh", noConfigData));
    // Has no desktop side, so sharedAccounts must pass over it rather than read an unset optional.
    ClaudeProfile codeOnly;
    codeOnly.name = "code-only";
    all.push_back(codeOnly);

    auto shared = DesktopInstances::sharedAccounts(all);
    // The relation is listed from both sides: the default account and work2 share acct-1, so each
    // names the other. work has acct-2 to itself and gets no entry at all, not an empty list.
    const std::map<std::string, std::vector<std::string>> expected{{"(default)", {"work2"}}, {"work2", {"(default)"}}};
    EXPECT_EQ(shared, expected);
}

TEST_F(DesktopInstancesTest, AccountIdNeedsANonEmptyStringInAnObject) {
    struct Case {
        const char* name;
        const char* config; // nullptr: no file
        std::optional<std::string> id;
    } cases[] = {
        {"signed in", R"({"lastKnownAccountUuid":"u-1"})", "u-1"},
        {"no file", nullptr, std::nullopt},
        {"not JSON", "{lastKnown", std::nullopt},
        {"array", R"(["u-1"])", std::nullopt},
        {"number", R"({"lastKnownAccountUuid":7})", std::nullopt},
        {"empty", R"({"lastKnownAccountUuid":""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so a config.json written for one cannot answer for the
        // next. For "no file" the folder exists but stays empty.
        const fs::path dir = home.path() / "data" / c.name;
        fs::create_directories(dir);
        if (c.config)
            fx::spit(dir / "config.json", c.config);
        EXPECT_EQ(DesktopInstances::accountID(dir.string()), c.id);
    }
}
