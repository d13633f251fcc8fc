/*
 * Runs account creation against a temporary home and checks both what it reports and what it
 * leaves behind: folders with their modes, shell aliases, launcher scripts, copied settings and
 * the registry entry. The plan test just computes paths; the others build a LifecycleWorld, call
 * create on it and read the results back from disk and from the registry. Where a test compares
 * snapshots, the first one must follow the test's own preparation, or the prepared files would
 * count as changes. Refusals are held to a stricter rule: the snapshot after them equals the one
 * before.
 */
#include "support/LifecycleWorld.h"

#include "core/common/Text.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ShellAliases.h"

#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;

namespace {

// The items that appeared directly inside `folder` (relative to the home; "" for the home itself).
std::set<std::string> added(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after, const std::string& folder) {
    // A path counts when it is a key of the second snapshot and not of the first, so an item whose
    // value merely changed is not reported, and neither is one that disappeared.
    std::set<std::string> out;
    for (const auto& [path, value] : after) {
        fs::path p(path);
        // The parent must match exactly, which keeps deeper items out. With folder "",
        // ".claude-work" has an empty parent and is kept, while ".claude-work/gh" has the parent
        // ".claude-work" and is skipped.
        if (!before.count(path) && p.parent_path() == fs::path(folder))
            out.insert(p.filename().string());
    }
    return out;
}

} // namespace

// The six expected values are, in order, data folder, launcher, code folder, command, start-up
// file and GitHub folder. A side that was not asked for leaves its values empty rather than
// planned but unused.
TEST(ProfilePlan, DerivesEveryPathFromTheSanitizedName) {
    TempHome home;
    const std::string h = home.path().string();
    const std::string config = home.paths().configHome.string();
    // The two sides spell one name differently. "  Client_Acme " loses its outer spaces and
    // becomes "Client Acme" for the data folder and launcher, but "client-acme" for the code
    // folder and command. "dev" and "work" turn into capitals on the desktop side alone, and "!!",
    // which has no usable character, falls back to "name".
    struct Case {
        const char* name;
        NewProfileRequest request;
        std::string shell;
        ProfilePlan expected;
    } cases[] = {
        {"both sides with GitHub",
         NewProfileRequest{.name = "  Client_Acme ", .desktop = true, .code = true, .isolateGitHub = true},
         "/bin/bash",
         {config + "/Claude-Client Acme", h + "/Applications/Claude Client Acme.app", h + "/.claude-client-acme",
          "claude-client-acme", h + "/.bashrc", h + "/.claude-client-acme/gh"}},
        {"short name in capitals, zsh",
         request("dev", true, true),
         "/usr/bin/zsh",
         {config + "/Claude-DEV", h + "/Applications/Claude DEV.app", h + "/.claude-dev", "claude-dev", h + "/.zshrc",
          std::nullopt}},
        {"nothing left of the name",
         request("!!", false, true),
         "/usr/local/bin/fish",
         {std::nullopt, std::nullopt, h + "/.claude-name", "claude-name", config + "/fish/config.fish", std::nullopt}},
        {"desktop only ignores the GitHub switch",
         NewProfileRequest{.name = "work", .desktop = true, .isolateGitHub = true},
         "/bin/bash",
         {config + "/Claude-WORK", h + "/Applications/Claude WORK.app", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SHELL is handed in as the whole environment, so the outcome does not depend on the shell
        // that runs the tests. The last part of its path decides the start-up file: "/usr/bin/zsh"
        // gives ~/.zshrc, while fish gets a file below the configuration folder.
        EXPECT_EQ(ProfileManager::plan(c.request, {{"SHELL", c.shell}}), c.expected);
    }
}

// Each kind of account leaves exactly its folders, shell command, launcher and registry entry.
TEST(CreateAccount, EachKindLeavesExactlyItsPiecesAndNotes) {
    // The notes are compared as a vector, so their order counts: code folder, command, then
    // launcher. The kind doubles as the expected result of type() further down, so these strings
    // cannot be reworded freely.
    struct Case {
        const char* kind;
        bool desktop, code, gitHub;
        std::vector<std::string> notes;
        std::set<std::string> inHome, inConfig; // what appears directly in the home and in ~/.config
    } cases[] = {
        {"both",
         true,
         true,
         true,
         {"Code folder created (empty).", "Command claude-work added to ~/.bashrc. Open a new terminal to use it.",
          "Launcher created: ~/Applications/Claude WORK.app. Drag it to the Dock if you like."},
         {".bashrc", ".claude-work", "Applications"},
         {"Claude-WORK", "pellmoor"}},
        {"code",
         false,
         true,
         false,
         {"Code folder created (empty).", "Command claude-work added to ~/.bashrc. Open a new terminal to use it."},
         {".bashrc", ".claude-work"},
         {"pellmoor"}},
        {"desktop",
         true,
         false,
         false,
         {"Launcher created: ~/Applications/Claude WORK.app. Drag it to the Dock if you like."},
         {"Applications"},
         {"Claude-WORK", "pellmoor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new world for each row is needed because every row creates an account called "work",
        // and a second one in the same home would be refused as taken.
        LifecycleWorld world;
        const auto before = world.snapshot();
        auto notes = world.create(
            NewProfileRequest{.name = "work", .desktop = c.desktop, .code = c.code, .isolateGitHub = c.gitHub});
        // An assertion and not an expectation, because the next line dereferences the result,
        // which holds no notes after a failure.
        ASSERT_TRUE(notes.ok()) << notes.error().message;
        EXPECT_EQ(*notes, c.notes);
        const auto after = world.snapshot();
        EXPECT_EQ(added(before, after, ""), c.inHome);
        EXPECT_EQ(added(before, after, ".config"), c.inConfig);
        // The code folder starts out empty except for "gh" when GitHub is isolated. In the desktop
        // row the folder does not exist at all, which gives the same empty set; the existence
        // checks below tell the two apart.
        EXPECT_EQ(added(before, after, ".claude-work"),
                  c.gitHub ? std::set<std::string>{"gh"} : std::set<std::string>{});

        const fs::path configDir = world.at(".claude-work");
        const fs::path dataDir = world.home.paths().configHome / "Claude-WORK";
        const fs::path launcher = world.at("Applications/Claude WORK.app");
        // The whole entry is built by hand and compared in one go, so a wrong or surplus field
        // fails the test, including one set for a side that was not requested.
        ClaudeProfile expected;
        expected.name = "work";
        // The time comes from the world's clock and not from the system, which is what makes an
        // exact comparison of the timestamp possible.
        expected.createdAt = formatISO8601(world.clock.now(), true);
        if (c.desktop)
            expected.desktop = ClaudeProfile::Desktop{dataDir.string(), launcher.string(),
                                                      world.sharedApp.path().string(), std::nullopt};
        if (c.code)
            expected.code =
                ClaudeProfile::Code{configDir.string(), "claude-work", "bash", world.at(".bashrc").string(),
                                    c.gitHub ? std::optional<std::string>((configDir / "gh").string()) : std::nullopt};
        EXPECT_EQ(world.stored("work"), expected);
        EXPECT_EQ(expected.type(), c.kind);

        EXPECT_EQ(fs::exists(configDir), c.code);
        EXPECT_EQ(fs::exists(configDir / "gh"), c.gitHub);
        EXPECT_EQ(fs::exists(dataDir), c.desktop);
        EXPECT_EQ(fs::exists(launcher), c.desktop);
        EXPECT_EQ(fs::exists(world.at(".bashrc")), c.code);
        // Folders that this kind of account lacks are skipped, as their absence was checked just
        // above. Those that exist must be open to their owner alone, the nested GitHub folder
        // included.
        for (const auto& folder : {configDir, configDir / "gh", dataDir}) {
            if (fs::exists(folder)) {
                EXPECT_EQ(modeOf(folder), 0700u) << folder;
            }
        }
        if (c.code) {
            EXPECT_EQ(aliasNames(world.at(".bashrc")), std::vector<std::string>{"claude-work"});
        }
        if (c.desktop) {
            // The script is read back out of the launcher on disk, so this checks what was really
            // written and not just what the generator returns.
            auto script = world.applets.decompile(launcher);
            ASSERT_TRUE(script.ok()) << script.error().message;
            // For an account without a Claude Code side both optional folders are empty. The last
            // argument is false because the launcher opens the shared application; the own-copy
            // test passes true with the copy's path.
            EXPECT_EQ(*script,
                      ProfileManager::launcherScript(dataDir.string(), world.sharedApp.path().string(),
                                                     expected.code ? std::optional(configDir.string()) : std::nullopt,
                                                     expected.code ? expected.code->ghConfigDir : std::nullopt, false));
            EXPECT_TRUE(fs::exists(world.entries.entryPath(launcher)));
        }
        // Nothing but the account's own pieces: no private copy, no settings written.
        EXPECT_FALSE(fs::exists(ProfileManager::clonePath("work")));
        // Read rules go into settings.json once there is a second account to protect, so an
        // account that is alone must not have that file yet.
        EXPECT_FALSE(fs::exists(configDir / "settings.json"));
    }
}

// Each source file holds something to copy, and .claude.json also holds something to leave behind:
// the default account's sign-in must not reach the new account.
TEST(CreateAccount, SeedsFromTheDefaultAccountWithPrivateFiles) {
    LifecycleWorld world;
    world.home.write(".claude/settings.json", R"({"theme":"dark","hooks":{"Stop":[]}})");
    world.home.write(".claude/CLAUDE.md", "Be brief.\n");
    // Of this file only mcpServers may be carried over. Its two entries, one started by a command
    // and one reached by a URL, make up the "2 MCP server(s)" in the note.
    world.home.write(".claude.json", R"({"oauthAccount":{"emailAddress":"me@example.com"},
        "mcpServers":{"notes":{"command":"notes-mcp","env":{"TOKEN":"secret"}},"web":{"url":"http://x"}}})");
    world.home.write(".config/Claude/claude_desktop_config.json",
                     R"({"mcpServers":{"drive":{"command":"drive-mcp","env":{"KEY":"k"}}}})");

    auto notes = world.create(NewProfileRequest{
        .name = "work", .desktop = true, .code = true, .seedCodeSetup = true, .copyDesktopConnectors = true});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // One note sums up the whole Claude Code setup in place of "Code folder created (empty).". The
    // Desktop connectors are counted separately and reported after the command, just before the
    // launcher.
    EXPECT_EQ(*notes, (std::vector<std::string>{
                          "Code setup copied: settings.json, CLAUDE.md, 2 MCP server(s).",
                          "Command claude-work added to ~/.bashrc. Open a new terminal to use it.",
                          "1 Desktop MCP connector(s) copied from the default account.",
                          "Launcher created: ~/Applications/Claude WORK.app. Drag it to the Dock if you like.",
                      }));
    const fs::path configDir = world.at(".claude-work");
    EXPECT_EQ(world.home.read(".claude-work/CLAUDE.md"), "Be brief.\n");
    // Comparing the full document, not just its mcpServers key, is what proves that oauthAccount
    // was dropped.
    EXPECT_EQ(jsonFile(configDir / ".claude.json"),
              Json::parse(R"({"mcpServers":{"notes":{"command":"notes-mcp","env":{"TOKEN":"secret"}},
                              "web":{"url":"http://x"}}})"));
    // Both files carry tokens.
    EXPECT_EQ(modeOf(configDir / ".claude.json"), 0600u);
    // Connectors travel from the default data folder, ~/.config/Claude, into the new account's own
    // one under the same file name.
    const fs::path connectors = world.home.paths().configHome / "Claude-WORK" / "claude_desktop_config.json";
    EXPECT_EQ(jsonFile(connectors)["mcpServers"],
              Json::parse(R"({"drive":{"command":"drive-mcp","env":{"KEY":"k"}}})"));
    EXPECT_EQ(modeOf(connectors), 0600u);
    EXPECT_EQ(modeOf(configDir), 0700u);
}

// Both copy switches are on although this home was given nothing to copy from, and the connector
// switch even lacks a desktop side. Neither may turn the creation into a failure.
TEST(CreateAccount, SeedingWithoutADefaultFolderMakesAnEmptyOne) {
    LifecycleWorld world;
    auto notes = world.create(
        NewProfileRequest{.name = "work", .code = true, .seedCodeSetup = true, .copyDesktopConnectors = true});
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(notes->front(), "Code folder created (empty).");
    // is_empty throws for a path that does not exist, so this line also requires the folder to
    // have been made.
    EXPECT_TRUE(fs::is_empty(world.at(".claude-work")));
    EXPECT_EQ(modeOf(world.at(".claude-work")), 0700u);
}

// A colour takes effect only together with an own copy, so both are asked for here. The result
// must agree in four places: the files on disk, the notes, the registry entry and the launcher's
// script.
TEST(CreateAccount, OwnCopyCarriesTheColourAndTheLauncherOpensIt) {
    LifecycleWorld world;
    NewProfileRequest asked{.name = "work", .desktop = true, .code = true, .ownCopy = true};
    asked.color = "teal";
    const auto before = world.snapshot();
    auto notes = world.create(asked);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // The copy's managed configuration lies beside the data folder, the copy among the copies.
    const auto after = world.snapshot();
    EXPECT_EQ(added(before, after, ".config"), (std::set<std::string>{"Claude-WORK", "Claude-WORK-3p", "pellmoor"}));
    EXPECT_EQ(added(before, after, ".config/pellmoor/apps"), std::set<std::string>{"Claude work.app"});
    EXPECT_EQ(*notes, (std::vector<std::string>{
                          "Code folder created (empty).",
                          "Command claude-work added to ~/.bashrc. Open a new terminal to use it.",
                          "Own copy of Claude created; Ambervale refreshes it when Claude updates.",
                          "Dock colour: teal.",
                          "Launcher created: ~/Applications/Claude WORK.app. Drag it to the Dock if you like.",
                      }));
    auto profile = world.stored("work");
    // Both levels are checked before use: stored gives nothing for an unknown name, and the
    // desktop part is itself optional.
    ASSERT_TRUE(profile && profile->desktop);
    EXPECT_EQ(profile->desktop->color, "teal");
    // The account stays based on the shared application; the copy is found by its place.
    EXPECT_EQ(profile->desktop->claudeAppPath, world.sharedApp.path().string());

    const std::string copy = ProfileManager::clonePath("work");
    // A copy that has just been made must already count as up to date, or it would look due for a
    // refresh straight after creation.
    EXPECT_EQ(ProfileManager::copyState(*profile), ProfileManager::CopyState::current);
    // The colour goes on both icons, that of the copy and that of the launcher which opens it.
    EXPECT_TRUE(ProfileColors::hasCustomIcon(copy));
    EXPECT_TRUE(ProfileColors::hasCustomIcon(profile->desktop->appPath));
    EXPECT_TRUE(fs::exists(ProfileManager::managedConfigFolder(profile->desktop->dataDir)));
    auto script = world.applets.decompile(profile->desktop->appPath);
    ASSERT_TRUE(script.ok());
    // The script names the copy's path where a plain account names the shared application. The
    // GitHub folder is empty because isolation was not requested.
    EXPECT_EQ(*script, ProfileManager::launcherScript(profile->desktop->dataDir, copy, profile->code->configDir,
                                                      std::nullopt, true));
}

TEST(CreateAccount, AFailedCopyFallsBackToTheSharedAppWithoutColour) {
    LifecycleWorld world;
    // A plain file in the place of the folder makes it impossible to create anything below it, so
    // the copy fails while the rest of the home stays writable.
    world.home.write(".config/pellmoor/apps", "a file where the copies folder belongs");
    NewProfileRequest asked{.name = "work", .desktop = true, .ownCopy = true};
    asked.color = "red";
    auto notes = world.create(asked);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // Two notes and no more: the failed copy is reported as a note and not as an error, and no
    // note claims a Dock colour that was not applied.
    ASSERT_EQ(notes->size(), 2u);
    // Only the beginning and the end are fixed, because the text in the brackets is the underlying
    // error, whose wording can vary with the system.
    EXPECT_TRUE(notes->at(0).starts_with("Could not make the account's own copy of Claude ("));
    EXPECT_TRUE(notes->at(0).ends_with("); it uses the shared Claude.app.")) << notes->at(0);
    EXPECT_TRUE(notes->at(1).starts_with("Launcher created: "));
    auto profile = world.stored("work");
    ASSERT_TRUE(profile && profile->desktop);
    // The requested red is dropped along with the copy, since the shared application must not be
    // tinted for one account.
    EXPECT_EQ(profile->desktop->color, std::nullopt);
    auto script = world.applets.decompile(profile->desktop->appPath);
    ASSERT_TRUE(script.ok());
    // The launcher has to fall back as well. If it still named the copy's path, it would point at
    // something that was never made.
    EXPECT_EQ(*script, ProfileManager::launcherScript(profile->desktop->dataDir, world.sharedApp.path().string(),
                                                      std::nullopt, std::nullopt, false));
}

TEST(CreateAccount, AColourWithoutOwnCopyIsNeitherAppliedNorStored) {
    LifecycleWorld world;
    NewProfileRequest asked{.name = "work", .desktop = true};
    asked.color = "blue";
    auto notes = world.create(asked);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // The single note is the launcher's, so the ignored colour is not mentioned either.
    EXPECT_EQ(notes->size(), 1u);
    EXPECT_EQ(world.stored("work")->desktop->color, std::nullopt);
    EXPECT_FALSE(ProfileColors::hasCustomIcon(world.at("Applications/Claude WORK.app")));
}

// Each row breaks one precondition of creation. Together they cover the request itself, the
// registry, folders already in the way and a missing application.
TEST(CreateAccount, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        // Runs before the first snapshot, so what it writes or deletes belongs to the starting
        // state. In the dangling link row fs::exists would answer false, because it follows the
        // link, so creation has to look at the link itself.
        std::function<void(LifecycleWorld&)> prepare;
        NewProfileRequest request;
        std::string code;
        std::string message; // empty: the registry's corrupt message
    } cases[] = {
        {"neither side", [](LifecycleWorld&) {}, request("work", false, false), ProfileError::invalidNameCode,
         "Choose Claude Desktop, Claude Code or both."},
        {"name with a space", [](LifecycleWorld&) {}, request("My Work", true, true), ProfileError::invalidNameCode,
         "Use lowercase letters, numbers and hyphens only, e.g. \"my-work\"."},
        {"name taken",
         [](LifecycleWorld& w) {
             // An entry with nothing but a name is enough to make that name taken; no folder of
             // that account exists here.
             w.home.write(".config/pellmoor/profiles.json", R"({"version":1,"profiles":[{"name":"work"}]})");
         },
         request("work", false, true), ProfileError::invalidNameCode, "An account named \"work\" already exists."},
        {"data folder there",
         [](LifecycleWorld& w) { fs::create_directories(w.home.paths().configHome / "Claude-WORK"); },
         request("work", true, true), ProfileError::invalidNameCode,
         "~/.config/Claude-WORK already exists and is not one of Ambervale's accounts. Pick another name."},
        {"code folder there (a dangling link counts)",
         [](LifecycleWorld& w) { fs::create_symlink(w.at("gone"), w.at(".claude-work")); }, request("work", true, true),
         ProfileError::invalidNameCode,
         "~/.claude-work already exists and is not one of Ambervale's accounts. Pick another name."},
        {"corrupt registry", [](LifecycleWorld& w) { w.home.write(".config/pellmoor/profiles.json", "{not json"); },
         request("work", true, true), ProfileRegistry::corruptCode, ""},
        {"desktop without Claude.app", [](LifecycleWorld& w) { fs::remove_all(w.sharedApp.path()); },
         request("work", true, false), ProfileError::noClaudeAppCode,
         "Claude.app was not found in /Applications or ~/Applications."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleWorld world;
        c.prepare(world);
        const auto before = world.snapshot();
        auto notes = world.create(c.request);
        ASSERT_FALSE(notes.ok());
        EXPECT_EQ(notes.error().code, c.code);
        // The message for a corrupt registry is built from the registry's path, which lies in this
        // row's temporary home, so it cannot be written into the table.
        EXPECT_EQ(notes.error().message,
                  c.message.empty() ? ProfileRegistry::corruptError(ProfileRegistry::path()).message : c.message);
        EXPECT_EQ(world.snapshot(), before);
    }
}

// Claude.app is looked for before anything is made: without it not even the Claude Code side is
// started, so the same name can be used again at once.
TEST(CreateAccount, WithoutClaudeAppNothingIsMadeAndTheNameStaysFree) {
    LifecycleWorld world;
    fs::remove_all(world.sharedApp.path());
    const auto before = world.snapshot();
    // Both sides are asked for on purpose: a creation that began with the code side would leave
    // ~/.claude-work behind before it noticed the missing application.
    auto notes = world.create(request("work", true, true));
    ASSERT_FALSE(notes.ok());
    EXPECT_EQ(notes.error().code, ProfileError::noClaudeAppCode);
    EXPECT_EQ(world.snapshot(), before);
    EXPECT_FALSE(world.stored("work"));
    // The application is still missing at this point. A request for the code side alone does not
    // need it and must succeed under the name refused a moment ago.
    auto again = world.create(request("work", false, true));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(world.stored("work"));
}

// The block starts out unsorted, with claude-zed first, and already holds a claude-work line for
// another folder. Afterwards the new line must stand in place of the old one, and before
// claude-zed.
TEST(CreateAccount, ReplacesTheSameCommandInTheBlockAndKeepsItSorted) {
    LifecycleWorld world;
    world.home.write(".bashrc", "export PATH=$HOME/bin:$PATH\n\n# >>> pellmoor >>>\n"
                                "alias claude-zed='CLAUDE_CONFIG_DIR=\"/z\" claude'\n"
                                "alias claude-work='CLAUDE_CONFIG_DIR=\"/old\" claude'\n"
                                "# <<< pellmoor <<<\n");
    ASSERT_TRUE(world.create(request("work", false, true)).ok());
    auto lines = ShellAliases::managedLines(world.at(".bashrc").string());
    // Two lines mean that the old claude-work was replaced; had the new one just been added there
    // would be three.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "claude-work");
    // The line must name the new folder, so neither the stale "/old" nor a line in another shell's
    // syntax would pass.
    EXPECT_EQ(lines[0].line, *ShellAliases::aliasLine("bash", "claude-work", world.at(".claude-work").string()));
    EXPECT_EQ(lines[1].name, "claude-zed");
    // Text outside the markers belongs to the user and has to survive the rewrite of the block.
    EXPECT_TRUE(world.home.read(".bashrc").starts_with("export PATH=$HOME/bin:$PATH\n"));
}

// Creating "home" must also change the settings of "work", which existed before it. Each account
// is denied the folders of the other, never its own.
TEST(CreateAccount, ASecondAccountGetsReadProtectionBothWays) {
    LifecycleWorld world;
    ASSERT_TRUE(world.create(request("work", true, true)).ok());
    auto notes = world.create(request("home", true, true));
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(notes->size(), 3u); // no read-protection notes: both files were written
    const std::string config = world.home.paths().configHome.relative_path().string();
    const std::string h = world.home.path().relative_path().string();
    Json work = jsonFile(world.at(".claude-work/settings.json"));
    Json homeSettings = jsonFile(world.at(".claude-home/settings.json"));
    // The array is compared in order: the other account's code folder first, then its data folder.
    EXPECT_EQ(work["pellmoorManagedDeny"],
              Json({"Read(//" + h + "/.claude-home/**)", "Read(//" + config + "/Claude-HOME/**)"}));
    EXPECT_EQ(homeSettings["pellmoorManagedDeny"],
              Json({"Read(//" + h + "/.claude-work/**)", "Read(//" + config + "/Claude-WORK/**)"}));
    // The rules are held twice, in the deny list that takes effect and under the program's own
    // key, which marks them as its own so that a removal can take out just these.
    EXPECT_EQ(work["permissions"]["deny"], work["pellmoorManagedDeny"]);
}

TEST(CreateAccount, ALeftOverLauncherIsUpdatedInPlace) {
    LifecycleWorld world;
    ClaudeProfile first = world.made(request("work", true, false));
    const fs::path launcher = first.desktop->appPath;
    const std::string entryBefore = slurp(world.entries.entryPath(launcher));
    // As if a later step of an earlier attempt had failed: the launcher stays, the rest is gone.
    ASSERT_TRUE(ProfileRegistry::remove("work").ok());
    // The data folder has to go too, because creation refuses a name whose data folder already
    // exists. A launcher in the way is not a reason to refuse.
    fs::remove_all(first.desktop->dataDir);

    ASSERT_TRUE(world.create(request("work", true, true)).ok());
    auto script = world.applets.decompile(launcher);
    ASSERT_TRUE(script.ok());
    // The first attempt had no code side, so its script named no code folder. Finding one now
    // shows that the old launcher was rewritten and not simply kept.
    EXPECT_EQ(*script, ProfileManager::launcherScript(first.desktop->dataDir, world.sharedApp.path().string(),
                                                      world.at(".claude-work").string(), std::nullopt, false));
    // The desktop entry depends on the launcher's place, which has not changed, so its content
    // must be the same as before.
    EXPECT_EQ(slurp(world.entries.entryPath(launcher)), entryBefore);
}

// The account just made opens for real: its launcher starts its own copy of Claude with its data
// folder and its Claude Code folders.
TEST(CreateAccount, TheNewAccountOpensInItsOwnCopy) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(
        NewProfileRequest{.name = "work", .desktop = true, .code = true, .isolateGitHub = true, .ownCopy = true});
    Environment env = world.home.environment();
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    // A separate opener is built so that the started process gets the temporary home's environment
    // plus the variable set above.
    platform::LinuxOpener opener(env);
    platform::DesktopPlatform opening{world.applets, world.entries, opener};

    ASSERT_TRUE(ProfileManager::openDesktop(work, opening).ok());
    // The stub in the copy records each start as one JSON line.
    const fs::path log = fs::path(ProfileManager::clonePath("work")) / "Contents" / "launches.jsonl";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Waiting for the final newline matters: the file can exist while its line is still half
    // written, and parsing that would fail. The steady clock keeps the limit of 15 seconds
    // independent of changes to the system time.
    while (!(fs::exists(log) && slurp(log).ends_with("\n")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop also ends when the time is up, so a start that never happened is reported here.
    ASSERT_TRUE(fs::exists(log));
    auto lines = splitLines(slurp(log));
    ASSERT_EQ(lines.size(), 1u);
    Json launch = Json::parse(lines.front());
    // The process is ended before the remaining checks, so none of them can leave it running when
    // it fails.
    killAndReap(launch["pid"].get<pid_t>());
    EXPECT_EQ(launch["args"], Json::array({"--user-data-dir=" + work.desktop->dataDir}));
    // A missing variable reads as "" and so shows up as a failed comparison instead of an
    // exception.
    EXPECT_EQ(launch["env"].value("CLAUDE_CONFIG_DIR", ""), work.code->configDir);
    EXPECT_EQ(launch["env"].value("GH_CONFIG_DIR", ""), *work.code->ghConfigDir);
    // Guards against the launcher starting the shared application, whether instead of the copy or
    // in addition to it.
    EXPECT_TRUE(world.sharedApp.launches().empty());
}

// The longest name the add-account window accepts fits every file named after it, through creation
// with a private copy and removal to the Trash; one letter more is refused before anything is made.
TEST(CreateAccount, TheLongestNameFitsEveryFileNamedAfterIt) {
    LifecycleWorld world;
    // Filled to exactly the permitted length, so adding a single "x" is the smallest name that is
    // too long.
    const std::string longest(ProfileNaming::maxNameLength, 'w');
    const auto before = world.snapshot();
    auto refused = world.create(request(longest + "x", true, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ProfileError::invalidNameCode);
    EXPECT_EQ(world.snapshot(), before);

    // The switches are given by position here, unlike in the other tests, so a new switch added in
    // the middle of the request could shift their meaning without a compile error.
    NewProfileRequest asked(longest, true, true, false, false, true, true);
    asked.color = "teal";
    ClaudeProfile made = world.made(asked);
    EXPECT_TRUE(fs::exists(ProfileManager::clonePath(longest)));
    // Both folders go to the Trash as well, because the names made there must also fit when the
    // account's name is at its limit.
    auto removed = world.remove(made, {true, true});
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_FALSE(world.stored(longest));
}
