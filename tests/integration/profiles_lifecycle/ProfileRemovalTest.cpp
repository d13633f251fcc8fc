/*
 * Creates accounts, removes them again and checks the notes, the Trash, the shell block, the
 * registry and the settings of the accounts that remain. Three groups of tests cover what a
 * removal takes away, when it must refuse, and what happens when moving to the Trash fails. A
 * refusal must come before the first change, so most of those tests compare snapshots taken around
 * the call. The tests with a running Claude start a real stub process and wait until the process
 * listing shows it, because the refusal depends on that listing.
 */
#include "support/LifecycleWorld.h"

#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileStatus.h"
#include "core/profiles/ShellAliases.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;
using RemoveOptions = ProfileManager::RemoveOptions;

namespace {

// Shared by the tests that compare notes word for word. The command note contains the name of the
// account "work", so it does not suit an account called anything else.
const std::string launcherNote = "Launcher moved to the Trash.";
const std::string dataNote = "Desktop data folder moved to the Trash.";
const std::string commandNote = "Command claude-work removed.";
const std::string codeNote = "Code folder moved to the Trash, and its sign-in with it.";

// "work" with both sides, its own GitHub folder, a tinted private copy and a signed-in Claude Code
// folder, beside "home", so that read protection links the two.
ClaudeProfile makeWork(LifecycleWorld& world) {
    NewProfileRequest asked{.name = "work", .desktop = true, .code = true, .isolateGitHub = true, .ownCopy = true};
    asked.color = "teal"; // puts the copy on the desktop too
    ClaudeProfile work = world.made(asked);
    // The order matters: making "home" second is what writes read rules into the settings of both
    // accounts, and the returned profile of "work" was taken before that.
    world.made(request("home", true, true));
    // These files can be written only after the creation, which refuses a name whose folders are
    // already there.
    world.home.write(".claude-work/.credentials.json", R"({"claudeAiOauth":{"accessToken":"t"}})");
    world.home.write(".claude-work/gh/hosts.yml", "github.com: {}\n");
    world.home.write(".config/Claude-WORK/config.json", R"({"lastKnownAccountUuid":"u-1"})");
    return work;
}

// A stand-in for Claude running with the given arguments; killed at the end of the scope.
struct RunningClaude {
    // Tied to the scope so that a failed assertion, which leaves the test early, still ends the
    // process. An inner block can also end it before the test goes on.
    pid_t pid;
    RunningClaude(const ClaudeAppBundle& app, const std::vector<std::string>& args) : pid(app.start(args)) {}
    ~RunningClaude() { killAndReap(pid); }
};

// Waits until the process listing satisfies the condition (a stub just started may not show yet).
template <typename Condition> bool listingShows(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The listing is fetched anew in each round, and the time limit is looked at only after a
    // miss, so the condition is tried at least once.
    while (!condition(ProfileManager::runningCommands())) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool shownRunning(const std::string& dataDir) {
    return listingShows([&](const std::string& listing) { return ProfileManager::runsWithDataDir(listing, dataDir); });
}

} // namespace

TEST(RemoveAccount, EachOptionTrashesExactlyItsFolders) {
    // The options are, in order, the data folder and the code folder. The notes keep one sequence
    // whatever is chosen: launcher, data folder, command, code folder. The private copy has no
    // note of its own.
    struct Case {
        const char* name;
        RemoveOptions options;
        std::vector<std::string> notes;
    } cases[] = {
        {"keep both folders", {false, false}, {launcherNote, commandNote}},
        {"trash the data folder", {true, false}, {launcherNote, dataNote, commandNote}},
        {"trash the code folder", {false, true}, {launcherNote, commandNote, codeNote}},
        {"trash both", {true, true}, {launcherNote, dataNote, commandNote, codeNote}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleWorld world;
        ClaudeProfile work = makeWork(world);
        const std::string launcher = work.desktop->appPath;
        const std::string dataDir = work.desktop->dataDir;
        const std::string configDir = work.code->configDir;
        const std::string copy = ProfileManager::clonePath("work");
        // Without these two checks, the later ones that the copy and its entry are gone would also
        // pass if they had never been made.
        ASSERT_TRUE(fs::exists(copy));
        ASSERT_TRUE(fs::exists(world.entries.entryPath(copy)));

        auto notes = world.remove(work, c.options);
        ASSERT_TRUE(notes.ok()) << notes.error().message;
        EXPECT_EQ(*notes, c.notes);

        std::map<std::string, fs::path> trashed = world.trashed();
        std::vector<std::string> originals;
        // The map is keyed by original path and so yields the paths in sorted order, which is why
        // the expected list is sorted below before the comparison. The private copy is left out of
        // that list, so finding it in the Trash fails the test.
        for (const auto& [original, where] : trashed)
            originals.push_back(original);
        std::vector<std::string> expected{launcher};
        if (c.options.trashDesktopData)
            expected.push_back(dataDir);
        if (c.options.trashCodeConfig)
            expected.push_back(configDir);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(originals, expected);

        // The launcher and the copy are gone, the copy for good and the launcher into the Trash.
        EXPECT_FALSE(fs::exists(launcher));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(world.entries.entryPath(launcher)));
        EXPECT_FALSE(fs::exists(world.entries.entryPath(copy)));
        // If the launcher were missing from the map, the lookup would give an empty path and this
        // check would fail. The script inside shows that the bundle was moved whole.
        EXPECT_TRUE(fs::exists(trashed[launcher] / "Contents/Resources/Scripts/main.scpt"));
        EXPECT_EQ(fs::exists(dataDir), !c.options.trashDesktopData);
        EXPECT_EQ(fs::exists(configDir), !c.options.trashCodeConfig);
        if (c.options.trashCodeConfig) {
            // The sign-in went with the folder, and so did the GitHub CLI folder inside it.
            EXPECT_EQ(slurp(trashed[configDir] / ".credentials.json"), R"({"claudeAiOauth":{"accessToken":"t"}})");
            EXPECT_TRUE(fs::exists(trashed[configDir] / "gh" / "hosts.yml"));
        } else {
            // The kept folder keeps its sign-in and loses only the program's read rules.
            EXPECT_TRUE(fs::exists(fs::path(configDir) / ".credentials.json"));
            Json settings = jsonFile(fs::path(configDir) / "settings.json");
            EXPECT_FALSE(settings.contains("pellmoorManagedDeny"));
            // The deny list stays as an empty array once the program's rules are out; the key is
            // not removed.
            EXPECT_EQ(settings["permissions"]["deny"], Json::array());
        }

        // Only the removed account's line leaves the block, and the command of "home" keeps
        // working.
        EXPECT_EQ(aliasNames(world.at(".bashrc")), std::vector<std::string>{"claude-home"});
        EXPECT_FALSE(world.stored("work"));
        ASSERT_TRUE(world.stored("home"));
        // The remaining account no longer denies reading the removed one's folders.
        Json home = jsonFile(world.at(".claude-home/settings.json"));
        EXPECT_FALSE(home.contains("pellmoorManagedDeny"));
        EXPECT_EQ(home["permissions"]["deny"], Json::array());
    }
}

TEST(RemoveAccount, TrashedFoldersCanBePutBack) {
    LifecycleWorld world;
    ClaudeProfile work = makeWork(world);
    // A path with a slash at the end has an empty file name, so taking the Trash name straight
    // from it would yield nothing. It must also still be recognised as the account's own folder.
    work.code->configDir += "/"; // as another program may have written it
    // Includes the read rules against "home". A kept folder loses those on removal, but a trashed
    // one must come back exactly as it was, so the two cases are handled differently.
    const auto settingsBefore = world.home.read(".claude-work/settings.json");
    ASSERT_TRUE(world.remove(work, {true, true}).ok());

    for (const auto& [original, where] : world.trashed()) {
        SCOPED_TRACE(original);
        // The original place has to be free first, as the rename is meant to restore the item and
        // not to replace something.
        ASSERT_FALSE(fs::exists(original));
        fs::rename(where, original);
    }
    EXPECT_EQ(world.home.read(".claude-work/settings.json"), settingsBefore);
    EXPECT_EQ(world.home.read(".config/Claude-WORK/config.json"), R"({"lastKnownAccountUuid":"u-1"})");
    EXPECT_TRUE(fs::exists(world.at("Applications/Claude WORK.app/Contents/Resources/Scripts/main.scpt")));
}

TEST(RemoveAccount, ACodeOnlyAccountHasNoLauncherOrCopyToHandle) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(request("work", false, true));
    // Both options are on, but there is no data folder to move. The option for a side the account
    // does not have is ignored and gives neither a note nor an error.
    auto notes = world.remove(work, {true, true});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(*notes, (std::vector<std::string>{commandNote, codeNote}));
    EXPECT_EQ(world.trashed().size(), 1u);
    EXPECT_FALSE(world.stored("work"));
}

TEST(RemoveAccount, ALauncherDeletedByHandIsSkipped) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(request("work", true, true));
    fs::remove_all(work.desktop->appPath);
    // Empty braces leave both folders in place, so with the launcher already gone nothing is left
    // for the Trash and the command is the only thing to report.
    auto notes = world.remove(work, {});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(*notes, std::vector<std::string>{commandNote});
    EXPECT_TRUE(world.trashed().empty());
}

TEST(RemoveAccount, TheDefaultAccountIsNeverRemoved) {
    LifecycleWorld world;
    // Gives the default account a real folder, so that the snapshot would show a loss if the
    // removal went ahead.
    world.home.write(".claude/settings.json", "{}");
    world.made(request("work", true, true));
    const auto before = world.snapshot();
    auto notes = world.remove(ClaudeProfile::defaultProfile(), {true, true});
    // The call succeeds with no notes: asking to remove the default account does nothing and is
    // not treated as an error.
    ASSERT_TRUE(notes.ok());
    EXPECT_TRUE(notes->empty());
    EXPECT_EQ(world.snapshot(), before);
}

TEST(RemoveAccount, RefusedWhileItsClaudeRunsButNotForAnotherAccountsFolder) {
    LifecycleWorld world;
    ClaudeProfile client = world.made(request("client", true, true));
    ClaudeProfile client2 = world.made(request("client2", true, false));
    // Secures the premise of the test: one data folder's path is the beginning of the other's. A
    // plain text search for the first would also find a process that uses the second.
    ASSERT_EQ(client.desktop->dataDir + "2", client2.desktop->dataDir);

    {
        // A further argument follows the folder, so the match has to work in the middle of a
        // command line as well as at its end.
        RunningClaude running(world.sharedApp, {"--user-data-dir=" + client.desktop->dataDir, "--no-sandbox"});
        ASSERT_TRUE(shownRunning(client.desktop->dataDir));
        // Taken once the process is listed, so that starting it is already part of the state both
        // snapshots describe.
        const auto before = world.snapshot();
        auto refused = world.remove(client, {true, true});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, ProfileError::inUseCode);
        EXPECT_EQ(refused.error().message, "Claude Client is open. Quit it first.");
        EXPECT_EQ(world.snapshot(), before);
    }
    // The first process ended with the block above, so the one for "client2" is the only one left
    // that could be mistaken for "client".
    RunningClaude other(world.sharedApp, {"--user-data-dir=" + client2.desktop->dataDir});
    ASSERT_TRUE(shownRunning(client2.desktop->dataDir));
    auto notes = world.remove(client, {});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_FALSE(world.stored("client"));
}

TEST(RemoveAccount, RefusedWhileItsOwnCopyRunsOnTheDefaultAccountsData) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(NewProfileRequest{.name = "work", .desktop = true, .ownCopy = true});
    const std::string copy = ProfileManager::clonePath("work");
    // Puts a stub bundle at the copy's place and starts it without arguments. No data folder
    // appears on its command line, so the account can be recognised as open only by the path of
    // its copy.
    const pid_t pid = ClaudeAppBundle::create(fs::path(copy).parent_path(), "1.2.3", "Claude work.app").start();
    struct Reap {
        pid_t pid;
        ~Reap() { killAndReap(pid); }
    } reap{pid};
    // Uses the same check for a running copy on a fresh listing, so the removal is not tried
    // before the process can be seen.
    ASSERT_TRUE(listingShows([&](const std::string& listing) { return ProfileManager::copyIsRunning(copy, listing); }));

    auto refused = world.remove(work, {});
    ASSERT_FALSE(refused.ok());
    // The message is the same as for a process found by its data folder; the user has to do the
    // same thing in both cases.
    EXPECT_EQ(refused.error().message, "Claude WORK is open. Quit it first.");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(world.stored("work"));
}

// Paths read from the registry are not trusted: anything that is not the account's own derived
// folder is refused before a single thing changes.
TEST(RemoveAccount, RefusesFoldersThatAreNotTheAccountsOwn) {
    struct Case {
        const char* name;
        // Changes the profile that is handed to the removal, and in some rows the disk too; the
        // registry keeps the correct entry. The options in each row select the folder that was
        // altered. The launcher and the name matter whatever is chosen, so those rows set no
        // option.
        std::function<void(LifecycleWorld&, ClaudeProfile&)> tamper;
        RemoveOptions options;
    } cases[] = {
        {"code folder is the home folder",
         [](LifecycleWorld& w, ClaudeProfile& p) { p.code->configDir = w.home.path().string(); },
         {false, true}},
        {"code folder is the default account's",
         [](LifecycleWorld& w, ClaudeProfile& p) {
             w.home.write(".claude/settings.json", "{}");
             p.code->configDir = w.at(".claude").string();
         },
         {false, true}},
        {"code folder is another account's",
         [](LifecycleWorld& w, ClaudeProfile& p) {
             // The folder is made for real, so the refusal cannot be explained by a path that does
             // not exist.
             fs::create_directories(w.at(".claude-other"));
             p.code->configDir = w.at(".claude-other").string();
         },
         {false, true}},
        {"code folder reached through ..",
         [](LifecycleWorld& w, ClaudeProfile& p) { p.code->configDir = w.at(".claude-work/..").string(); },
         {false, true}},
        {"data folder is the default account's",
         [](LifecycleWorld& w, ClaudeProfile& p) {
             fs::create_directories(w.home.paths().configHome / "Claude");
             // This folder has the right parent and nearly the right name, so checking just where
             // it lies would not be enough.
             p.desktop->dataDir = (w.home.paths().configHome / "Claude").string();
         },
         {true, false}},
        {"data folder holds the others",
         [](LifecycleWorld& w, ClaudeProfile& p) { p.desktop->dataDir = w.home.paths().configHome.string(); },
         {true, false}},
        {"launcher elsewhere",
         [](LifecycleWorld& w, ClaudeProfile& p) { p.desktop->appPath = w.at("Applications").string(); },
         {}},
        {"someone else's bundle at the launcher's place",
         [](LifecycleWorld& w, ClaudeProfile& p) {
             fs::remove_all(p.desktop->appPath);
             // The path is exactly the expected one here, so the content has to be examined too: a
             // bundle that is not a launcher of this program must stay.
             ClaudeAppBundle::create(w.at("Applications"), "9.9", "Claude WORK.app");
         },
         {}},
        {"a name Ambervale does not make", [](LifecycleWorld&, ClaudeProfile& p) { p.name = "../work"; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleWorld world;
        ClaudeProfile work = world.made(request("work", true, true));
        c.tamper(world, work);
        const auto before = world.snapshot();
        auto refused = world.remove(work, c.options);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, ProfileError::failedCode);
        // Only the common part of the message is checked, since the rest differs with the item
        // that was refused.
        EXPECT_NE(refused.error().message.find("left alone"), std::string::npos) << refused.error().message;
        EXPECT_EQ(world.snapshot(), before);
    }
}

TEST(RemoveAccount, ATrashFailureStopsWithNothingDeleted) {
    LifecycleWorld world;
    ClaudeProfile work = makeWork(world);
    // A file where the Trash folder belongs makes the very first move fail.
    world.home.write(".local/share/Trash", "not a folder");
    auto failed = world.remove(work, {true, true});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("to the Trash"), std::string::npos) << failed.error().message;
    // Stopped at the first step: nothing after it happened, and nothing is undone.
    EXPECT_TRUE(fs::exists(work.desktop->appPath));
    // The copy is deleted for good and could not be brought back, so it must not be touched until
    // the moves have succeeded.
    EXPECT_TRUE(fs::exists(ProfileManager::clonePath("work")));
    EXPECT_TRUE(world.stored("work"));
    EXPECT_EQ(aliasNames(world.at(".bashrc")), (std::vector<std::string>{"claude-home", "claude-work"}));
}

// The Trash gives out part-way (a full disk, a volume gone): what was already moved comes back, and
// the account is as it was, registered with its command.
TEST(RemoveAccount, AMoveThatFailsPutsBackTheEarlierOnes) {
    // Passes the calls on to the real Trash but fails one chosen move. Putting back always goes
    // through, so the test sees a real rollback on disk.
    struct FailingTrash final : platform::Trash {
        platform::Trash& real;
        int failAt;
        int calls = 0;
        FailingTrash(platform::Trash& trash, int at) : real(trash), failAt(at) {}
        Result<platform::TrashedItem> moveToTrash(const fs::path& item) override {
            // Counting starts at 1, so failAt 2 lets one move succeed and then fails the second.
            if (++calls == failAt)
                return Error("Could not move " + item.string() + " to the Trash: the disk is full");
            return real.moveToTrash(item);
        }
        Result<void> putBack(const platform::TrashedItem& item) override { return real.putBack(item); }
    };
    // Launcher, data folder and code folder make three moves. Failing at 2 leaves one item to
    // bring back and failing at 3 leaves two; a failure at the first move is covered by the test
    // above.
    for (int failAt : {2, 3}) {
        SCOPED_TRACE(failAt);
        LifecycleWorld world;
        ClaudeProfile work = world.made(request("work", true, true));
        world.made(request("home", false, true));
        // The Trash's own folders, made for the first move, stay (empty).
        auto withoutTrash = [&world] {
            auto all = world.snapshot();
            std::erase_if(all, [](const auto& entry) { return entry.first.starts_with(".local/share/Trash"); });
            return all;
        };
        const auto before = withoutTrash();
        FailingTrash trash(world.trash, failAt);
        // Calls the manager directly, because the failing Trash has to take the place of the
        // world's own.
        auto failed = ProfileManager::remove(work, {true, true}, trash, world.desktop);
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().message.find("the disk is full"), std::string::npos) << failed.error().message;
        // The comparison also covers the shell block and the settings of both accounts, so neither
        // the command nor the read rules may have been taken out before the failure.
        EXPECT_EQ(withoutTrash(), before);
        EXPECT_TRUE(world.stored("work"));
        EXPECT_TRUE(world.trashed().empty());
    }
}

// The start-up file is rewritten only when it is one the program writes for some shell, whatever
// the registry entry names.
TEST(RemoveAccount, LeavesAStartUpFileItDidNotDeriveAlone) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(request("work", false, true));
    // The copied text contains a complete managed block with the command, so the removal would
    // find something to take out if it trusted the path.
    const std::string block = world.home.read(".bashrc");
    const fs::path notes = world.home.write("notes.txt", block);
    work.code->rcPath = notes.string();
    // The altered path is stored in the registry too, so the entry on disk and the profile passed
    // in name the same file.
    ASSERT_TRUE(ProfileRegistry::add(work).ok());
    auto removed = world.remove(work, {false, false});
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    // The account is still removed. The command that stays behind is reported with the file's
    // name, so the user can deal with it by hand.
    EXPECT_EQ(*removed, std::vector<std::string>{"Command claude-work was left in ~/notes.txt: it is not a start-up "
                                                 "file Ambervale writes."});
    EXPECT_EQ(slurp(notes), block);
    EXPECT_FALSE(world.stored("work"));
}
