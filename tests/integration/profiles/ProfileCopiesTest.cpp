/*
 * Exercises the life of an account's own copy of Claude.app: comparing its version with the shared
 * app, making and refreshing it, blocking its self-updates and pointing the launcher at it. Tests
 * that touch the disk first create a TempHome and then build stub bundles below paths(), the
 * shared app in systemApplications and the copies in copiesFolder(). ProfileManager finds a copy
 * by the account's name alone, through clonePath, so bundle file names have to follow that
 * pattern. Calls that can fail return a result whose ok() is checked apart from the value inside
 * it.
 */
#include "support/DesktopTestSupport.h"

#include "core/common/Json.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "platform/ScriptApplets.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::profiles;
using ProfileManager::BlockResult;
using ProfileManager::CopyState;

namespace {

// Rewrites the version in the bundle's Info.plist, which is how the tests make a copy look old,
// new or unreadable. Passing nullopt removes the key, and copyState then reports unknown. The
// ASSERT macros return from this helper alone, so a failure here marks the test as failed but the
// caller carries on.
void setVersion(const fs::path& app, const std::optional<std::string>& version) {
    auto info = platform::InfoPlist::load(platform::infoPlistPath(app));
    ASSERT_TRUE(info.ok());
    if (version)
        info->setString("CFBundleShortVersionString", *version);
    else
        info->remove("CFBundleShortVersionString");
    ASSERT_TRUE(info->save(platform::infoPlistPath(app)).ok());
}

Json readJson(const fs::path& file) {
    return Json::parse(slurp(file));
}

} // namespace

TEST(Copies, CompareVersions) {
    // Parts are compared as numbers, so 1.10 is above 1.9 although it sorts lower as text. Missing
    // parts count as zero, which makes 1.2 equal to 1.2.0, and so does a part that is no number,
    // as in 1.x against 1.0. The doubled dot in 1..2 adds no part: were it read as 1.0.2, it would
    // be below 1.2 instead of equal.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"1.x", "1.0", 0},        {"", "0", 0},
        {"", "0.0.1", -1},   {"2", "1.99.99", 1}, {"1..2", "1.2", 0},  {"0.14.10", "0.14.9", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ProfileManager::compareVersions(c.a, c.b), c.expected);
    }
}

TEST(Copies, PathsAndStates) {
    TempHome home;
    auto app = ClaudeAppBundle::create(paths().systemApplications, "1.2.0");
    ClaudeProfile p = makeAccount("work", app.path());
    EXPECT_EQ(ProfileManager::clonePath("work"), (paths().configHome / "pellmoor/apps/Claude work.app").string());
    EXPECT_EQ(ProfileManager::appVersion(app.path().string()), "1.2.0");

    // Three ways to be missing: the default account has no copy of its own, an account without a
    // desktop side cannot have one, and work has none on disk yet.
    EXPECT_EQ(ProfileManager::copyState(ClaudeProfile::defaultProfile()), CopyState::missing);
    ClaudeProfile codeOnly = p;
    codeOnly.desktop.reset();
    EXPECT_EQ(ProfileManager::copyState(codeOnly), CopyState::missing);
    EXPECT_EQ(ProfileManager::copyState(p), CopyState::missing);

    // The file name matches clonePath("work"), which is what lets copyState(p) find this bundle.
    auto copy = ClaudeAppBundle::create(ProfileManager::copiesFolder(), "1.2", "Claude work.app");
    // All cases are measured against the shared app at 1.2.0. The copy at 1.2 is current because
    // the missing part counts as zero, and 1.10 is ahead because 10 is greater than 2. The same
    // bundle is rewritten for each case.
    struct Case {
        std::optional<std::string> version;
        CopyState expected;
    } cases[] = {{"1.2", CopyState::current},
                 {"1.1.9", CopyState::behind},
                 {"1.10", CopyState::ahead},
                 {{}, CopyState::unknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ProfileManager::toString(c.expected));
        setVersion(copy.path(), c.version);
        EXPECT_EQ(ProfileManager::copyState(p), c.expected);
    }
}

TEST(Copies, EnsureCopyMakesAndRefreshesOnlyWhenDue) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications, "1.0");
    ClaudeProfile p = makeAccount("work", app.path());
    const fs::path clone = ProfileManager::clonePath("work");

    // The second argument forces a refresh and the third is the process listing used to see
    // whether the copy is running; an empty one means nothing runs. The result holds true when a
    // copy was made and false when it was left alone, so false is not an error.
    auto made = ProfileManager::ensureCopy(p, false, "", tp.recording);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_TRUE(*made);
    EXPECT_EQ(ProfileManager::appVersion(clone), "1.0");
    EXPECT_TRUE(isExecutableFile(clone / "Contents/MacOS/Claude"));
    EXPECT_EQ(*ProfileManager::ensureCopy(p, false, "", tp.recording), false); // current

    // The shared app is updated: the copy is behind and refreshed; nothing is left beside it.
    setVersion(app.path(), "1.1");
    EXPECT_EQ(ProfileManager::copyState(p), CopyState::behind);
    EXPECT_TRUE(*ProfileManager::ensureCopy(p, false, "", tp.recording));
    EXPECT_EQ(ProfileManager::copyState(p), CopyState::current);
    // Collects everything in the copies folder, so a temporary or set-aside bundle left by the
    // refresh would show up as an extra name.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ProfileManager::copiesFolder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Claude work.app"});

    // Ahead or unknown: left alone unless forced.
    setVersion(clone, "9.0");
    // The shared app is at 1.1 by now, so 9.0 is ahead, and replacing the copy would be a
    // downgrade.
    EXPECT_FALSE(*ProfileManager::ensureCopy(p, false, "", tp.recording));
    setVersion(clone, std::nullopt);
    EXPECT_FALSE(*ProfileManager::ensureCopy(p, false, "", tp.recording));
    EXPECT_TRUE(*ProfileManager::ensureCopy(p, true, "", tp.recording));
    EXPECT_EQ(ProfileManager::appVersion(clone), "1.1");

    // A running copy is never replaced, not even when forced.
    setVersion(clone, "0.1");
    // At 0.1 the copy is behind and the call is forced, two reasons to replace it, yet the running
    // process wins and the version stays 0.1.
    const std::string listing = "  4242 " + clone.string() + "/Contents/MacOS/Claude\n";
    EXPECT_FALSE(*ProfileManager::ensureCopy(p, true, listing, tp.recording));
    EXPECT_EQ(ProfileManager::appVersion(clone), "0.1");
    EXPECT_TRUE(ProfileManager::copyIsRunning(clone, listing));
    // Here the bundle is called "Claude work.app2". The path merely starts like the copy's, so it
    // must not count as the copy running.
    EXPECT_FALSE(ProfileManager::copyIsRunning(clone, "4242 " + clone.string() + "2/Contents/MacOS/Claude"));

    // Nothing for the default account or an account without a desktop side.
    EXPECT_FALSE(*ProfileManager::ensureCopy(ClaudeProfile::defaultProfile(), true, "", tp.recording));
}

TEST(Copies, FailedCopyKeepsTheOldCopy) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications, "1.0");
    ClaudeProfile p = makeAccount("work", app.path());
    ASSERT_TRUE(ProfileManager::ensureCopy(p, false, "", tp.recording).ok());
    // With the source gone the copying itself must fail. Forcing is needed to get that far, since
    // the existing copy is current.
    p.desktop->claudeAppPath = (home.path() / "gone/Claude.app").string();
    auto failed = ProfileManager::ensureCopy(p, true, "", tp.recording);
    ASSERT_FALSE(failed.ok());
    // Searching backwards from position 0 can match at the start only, so this is a prefix test;
    // the text after the colon is left open.
    EXPECT_EQ(failed.error().message.rfind("Could not copy Claude.app: ", 0), 0u);
    // The old bundle must survive with its version, and the count below shows that no half-made
    // copy stays beside it.
    EXPECT_EQ(ProfileManager::appVersion(ProfileManager::clonePath("work")), "1.0");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ProfileManager::copiesFolder()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    // A name that is not a sanitized account name never reaches the copies folder.
    p.name = "../../x";
    EXPECT_FALSE(ProfileManager::ensureCopy(p, true, "", tp.recording).ok());
}

TEST(Copies, ManagedConfigurationFolder) {
    // The suffix is added once: a folder that already ends in -3p is returned unchanged. A
    // trailing slash is dropped first, otherwise the result would be "/a/Claude-Work/-3p", a
    // folder inside the data folder instead of beside it.
    EXPECT_EQ(ProfileManager::managedConfigFolder("/a/Claude-Work"), "/a/Claude-Work-3p");
    EXPECT_EQ(ProfileManager::managedConfigFolder("/a/Claude-Work-3p"), "/a/Claude-Work-3p");
    EXPECT_EQ(ProfileManager::managedConfigFolder("/a/Claude-Work/"), "/a/Claude-Work-3p");
}

TEST(Copies, BlockUpdatesWritesAndRecognisesItsOwnEntry) {
    TempHome home;
    const std::string dataDir = (paths().configHome / "Claude-Work").string();
    const fs::path folder = dataDir + "-3p";
    const fs::path library = folder / "configLibrary";

    // Three files have to agree afterwards. The .pellmoor marker holds the entry id, _meta.json
    // names the same id as applied, and the file called after that id carries the
    // disableAutoUpdates switch. That agreement is how the second call below recognises its own
    // work and answers already.
    auto first = ProfileManager::blockUpdates(dataDir);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, BlockResult::created);
    Json marker = readJson(folder / ".pellmoor");
    const std::string id = marker["entryId"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(marker["writtenBy"], "pellmoor");
    EXPECT_EQ(marker["why"], "blocks this profile's copy of Claude from updating itself; see issue #9");
    EXPECT_EQ(readJson(library / "_meta.json"),
              (Json{{"appliedId", id}, {"entries", Json::array({Json{{"id", id}, {"name", "Default"}}})}}));
    // The first newline is also the last character, so the JSON takes a single line.
    EXPECT_EQ(slurp(library / "_meta.json").find('\n'), slurp(library / "_meta.json").size() - 1); // compact
    EXPECT_EQ(readJson(library / (id + ".json")), (Json{{"disableAutoUpdates", true}}));
    EXPECT_EQ(*ProfileManager::blockUpdates(dataDir), BlockResult::already);

    // Someone removed the switch: only our entry is rewritten, with a new id; others' files stay.
    spit(library / (id + ".json"), "{}\n");
    spit(library / "theirs.json", "{\"x\":1}\n");
    EXPECT_EQ(*ProfileManager::blockUpdates(dataDir), BlockResult::created);
    // The old entry file is deleted, and both the marker and appliedId move to the new id. If one
    // of them kept the old id, the next call would take the configuration for someone else's.
    const std::string second = readJson(folder / ".pellmoor")["entryId"];
    EXPECT_NE(second, id);
    EXPECT_FALSE(fs::exists(library / (id + ".json")));
    EXPECT_TRUE(fs::exists(library / (second + ".json")));
    EXPECT_EQ(slurp(library / "theirs.json"), "{\"x\":1}\n");
    EXPECT_EQ(readJson(library / "_meta.json")["appliedId"], second);
}

TEST(Copies, BlockUpdatesLeavesForeignConfigurationAlone) {
    // Ownership needs a marker whose entryId equals the applied id. A library without a marker is
    // foreign whether or not its meta can be parsed, and a marker is not enough when the ids
    // differ, as with a and b, or when no id is applied.
    struct Case {
        const char* label;
        std::optional<std::string> meta;
        std::optional<std::string> marker;
    } cases[] = {
        {"library without marker or readable meta", std::string("not json"), std::nullopt},
        {"library without marker", std::string(R"({"appliedId":"a","entries":[]})"), std::nullopt},
        {"applied id differs from ours", std::string(R"({"appliedId":"a"})"), std::string(R"({"entryId":"b"})")},
        {"meta without applied id", std::string(R"({"entries":[]})"), std::string(R"({"entryId":"b"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Created inside the loop so that each case starts with an empty home, as all of them use
        // the same folder.
        TempHome home;
        // The name already ends in -3p, so the managed folder is the data folder itself and the
        // library lies directly in it.
        const std::string dataDir = (paths().configHome / "Claude-Work-3p").string();
        const fs::path library = fs::path(dataDir) / "configLibrary";
        fs::create_directories(library);
        if (c.meta)
            spit(library / "_meta.json", *c.meta);
        if (c.marker)
            spit(fs::path(dataDir) / ".pellmoor", *c.marker);
        auto result = ProfileManager::blockUpdates(dataDir);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(*result, BlockResult::foreign);
        if (c.meta) {
            // Compared as raw text, so even rewriting the same JSON in another layout would fail.
            // The file count below rules out an added entry.
            EXPECT_EQ(slurp(library / "_meta.json"), *c.meta);
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(library))
            ++files;
        EXPECT_EQ(files, c.meta ? 1u : 0u);
    }
}

TEST(Copies, BlockUpdatesReportsWriteFailures) {
    TempHome home;
    const fs::path dataDir = paths().configHome / "Claude-Work";
    // A plain file occupies the managed folder's path, so the folder cannot be created. This has
    // to come back as an error, not as one of the BlockResult values.
    spit(dataDir.string() + "-3p", "a file where the folder should be");
    EXPECT_FALSE(ProfileManager::blockUpdates(dataDir.string()).ok());
}

TEST(Copies, AdoptCopyGivesAnExistingAccountItsOwnClaude) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications, "1.0");
    ClaudeProfile p = makeAccount("work", app.path());
    // Adoption is meant for an account that already has a launcher, so one is compiled first,
    // opening the shared app.
    ASSERT_TRUE(ProfileManager::compileLauncher(p.name, p.desktop->dataDir, p.desktop->appPath,
                                                p.desktop->claudeAppPath, p.code->configDir, p.code->ghConfigDir, false,
                                                tp.recording)
                    .ok());

    // While the account's Claude runs, nothing happens.
    pid_t running = app.start({"--user-data-dir=" + p.desktop->dataDir});
    // Waits for the stub to record its launch. Calling adoptCopy earlier could miss a process that
    // has not yet become Claude.
    ASSERT_TRUE(waitUntil([&] { return app.launches().size() == 1; }, std::chrono::seconds(15)));
    auto refused = ProfileManager::adoptCopy(p, tp.recording);
    // Ended before the checks, so that a failed ASSERT leaves no process behind and the second
    // adoption further down is not refused as well.
    killAndReap(running);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Claude WORK is open. Quit it first.");
    EXPECT_EQ(refused.error().code, ProfileError::inUseCode);
    // The refusal comes before any work, so no copy may exist yet.
    EXPECT_FALSE(fs::exists(ProfileManager::clonePath("work")));

    auto notes = ProfileManager::adoptCopy(p, tp.recording);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // One note for each step carried out, in order: copy, update block, launcher.
    EXPECT_EQ(*notes, (std::vector<std::string>{
                          "Own copy of Claude created.",
                          "Self-updates blocked for this copy; Ambervale refreshes it when Claude updates.",
                          "Launcher now opens the profile's own copy.",
                      }));
    std::string script = slurp(platform::compiledScriptPath(p.desktop->appPath));
    // The path is quoted in the script because "Claude work.app" contains a space.
    EXPECT_NE(script.find("open -a '" + ProfileManager::clonePath("work") + "'"), std::string::npos);

    // Again: the copy is current and the configuration already ours.
    EXPECT_EQ(*ProfileManager::adoptCopy(p, tp.recording),
              std::vector<std::string>{"Launcher now opens the profile's own copy."});
    EXPECT_TRUE(ProfileManager::adoptCopy(ClaudeProfile::defaultProfile(), tp.recording)->empty());
}

TEST(Copies, RefreshStaleCopies) {
    TempHome home;
    TestPlatform tp;
    // Each account stands for one situation against the shared 2.0, and behind is the one that
    // qualifies. unknown has no version to compare, helper is old but its launcher rules it out,
    // and current is already equal. none has no copy, and refreshing must not create one.
    auto app = ClaudeAppBundle::create(paths().systemApplications, "2.0");
    ClaudeProfile behind = makeAccount("behind", app.path());
    ClaudeProfile unknown = makeAccount("unknown", app.path());
    ClaudeProfile helper = makeAccount("helper", app.path());
    ClaudeProfile current = makeAccount("current", app.path());
    ClaudeProfile none = makeAccount("none", app.path());
    ClaudeAppBundle::create(ProfileManager::copiesFolder(), "1.0", "Claude behind.app");
    ClaudeAppBundle::create(ProfileManager::copiesFolder(), "1.0", "Claude unknown.app");
    setVersion(ProfileManager::clonePath("unknown"), std::nullopt);
    ClaudeAppBundle::create(ProfileManager::copiesFolder(), "1.0", "Claude helper.app");
    ClaudeAppBundle::create(ProfileManager::copiesFolder(), "2.0", "Claude current.app");
    // The companion tool's launcher runs its own helper: that copy is its business.
    ASSERT_TRUE(
        tp.applets.compile("do shell script \"node ~/.pellmoor/bin/launch.js helper\"", helper.desktop->appPath).ok());
    EXPECT_TRUE(ProfileManager::launcherUsesCLIHelper(helper, tp.recording));
    EXPECT_FALSE(ProfileManager::launcherUsesCLIHelper(behind, tp.recording));

    // Returns the names of the accounts whose copy was replaced. The versions are checked on disk
    // afterwards, since the list alone would not show a copy changed without being reported.
    EXPECT_EQ(ProfileManager::refreshStaleCopies(
                  {ClaudeProfile::defaultProfile(), behind, unknown, helper, current, none}, tp.recording),
              std::vector<std::string>{"behind"});
    EXPECT_EQ(ProfileManager::appVersion(ProfileManager::clonePath("behind")), "2.0");
    EXPECT_EQ(ProfileManager::appVersion(ProfileManager::clonePath("helper")), "1.0");
    EXPECT_FALSE(ProfileManager::appVersion(ProfileManager::clonePath("unknown")));
    EXPECT_FALSE(fs::exists(ProfileManager::clonePath("none")));
}
