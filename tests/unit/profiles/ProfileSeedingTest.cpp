/*
 * Tests how a new account is filled from the default one. seedConfigDir copies the parts of the
 * setup, moves absolute paths to the new folder and carries over the MCP servers; rebaseJSON is
 * the path-moving step on its own; seedDesktopConnectors merges the desktop app's servers. The
 * fixture lays out both folders in a temporary home, and the tests compare file contents, modes
 * and the returned report. Throughout, the source is only read and existing target data is not
 * replaced.
 */
#include "core/profiles/ProfileSeeding.h"

#include "core/common/Json.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::TempHome;
namespace fx = ambervale::testing;

namespace {

OrderedJson json(const fs::path& file) {
    return OrderedJson::parse(fx::slurp(file));
}

class ProfileSeedingTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order of declaration and the four below
    // are derived from it.
    TempHome home;
    fs::path source = home.path() / ".claude";
    fs::path target = home.path() / ".claude-work";
    // The text form of the two folders, as the functions under test take strings and the JSON
    // files hold paths as strings.
    std::string S = source.string();
    std::string D = target.string();

    // A default account with a linked settings file, hooks, skills, plugins and two MCP servers.
    void makeDefaultAccount() {
        const fs::path linked = home.path() / "dotfiles" / "settings.json";
        // Four values that test where a path may be moved: a script inside a copied folder, a
        // script that is not copied, the source folder itself, and a neighbouring folder whose
        // name merely begins with the same text.
        home.write("dotfiles/settings.json",
                   OrderedJson{
                       {"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", S + "/hooks/stop.sh"}}}}}}}}},
                       {"statusLine", {{"command", S + "/not-copied.sh"}}},
                       {"folder", S},
                       {"sibling", S + "-other/hooks/stop.sh"}}
                       .dump());
        // The folder must exist before a link can be made inside it.
        fs::create_directories(source);
        fs::create_symlink(linked, source / "settings.json");
        home.write(".claude/CLAUDE.md", "Be brief.\n");
        home.write(".claude/hooks/stop.sh", "#!/bin/sh\n");
        home.write(".claude/skills/tidy/SKILL.md", "tidy\n");
        home.write(".claude/projects/p/s.jsonl", "{}\n"); // not part of the setup
        home.write(".claude/plugins/cache/market/tool/1.0/plugin.json", "{}");
        home.write(".claude/plugins/marketplaces/market/.claude-plugin/marketplace.json", "{}");
        // The plugin records hold absolute install paths, so copying them unchanged would leave
        // the new account using the default account's plugin files.
        home.write(
            ".claude/plugins/installed_plugins.json",
            OrderedJson{{"version", 2},
                        {"plugins", {{"tool@market", {{{"installPath", S + "/plugins/cache/market/tool/1.0"}}}}}}}
                .dump());
        home.write(".claude/plugins/known_marketplaces.json",
                   OrderedJson{{"market", {{"installLocation", S + "/plugins/marketplaces/market"}}}}.dump());
        // This file lies beside the .claude folder, not in it. It mixes the login with the
        // servers, and only the servers may reach another account.
        home.write(".claude.json", OrderedJson{{"oauthAccount", {{"emailAddress", "me@example.com"}}},
                                               {"mcpServers",
                                                {{"files", {{"command", S + "/hooks/stop.sh"}}},
                                                 {"web", {{"url", "https://example.com/mcp"}}}}}}
                                       .dump());
    }
};

} // namespace

TEST_F(ProfileSeedingTest, CarriesTheDefaultSetupOverAndMovesItsPaths) {
    makeDefaultAccount();
    // Kept to show later that seeding did not write through the settings link into the user's own
    // file.
    const std::string linkedBefore = home.read("dotfiles/settings.json");

    auto seeded = ProfileManager::seedConfigDir(S, D);
    ASSERT_TRUE(seeded.ok()) << seeded.error().message;
    // The report has a fixed order and names whole parts, not single files; the servers are one
    // entry with their number.
    EXPECT_EQ(seeded->copied, (std::vector<std::string>{"settings.json", "CLAUDE.md", "skills", "hooks", "plugins",
                                                        "2 MCP server(s)"}));
    EXPECT_TRUE(seeded->failures.empty());
    // Only the owner may enter the new folder.
    EXPECT_EQ(fx::fileMode(target), 0700u);
    // Past sessions belong to the default account and are not part of its setup.
    EXPECT_FALSE(fs::exists(target / "projects"));

    // The linked settings file became a real file; paths to copied things moved, the others stayed.
    EXPECT_FALSE(fs::is_symlink(target / "settings.json"));
    auto settings = json(target / "settings.json");
    // The script was copied to the same relative place, so the path now names the copy. The next
    // three values keep the old path: one script is absent from the target, one value is the
    // folder itself, and "-other" shows that a match must end at a path separator.
    EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], D + "/hooks/stop.sh");
    EXPECT_EQ(settings["statusLine"]["command"], S + "/not-copied.sh");
    EXPECT_EQ(settings["folder"], S);
    EXPECT_EQ(settings["sibling"], S + "-other/hooks/stop.sh");

    EXPECT_EQ(json(target / "plugins" / "installed_plugins.json")["plugins"]["tool@market"][0]["installPath"],
              D + "/plugins/cache/market/tool/1.0");
    EXPECT_EQ(json(target / "plugins" / "known_marketplaces.json")["market"]["installLocation"],
              D + "/plugins/marketplaces/market");
    EXPECT_TRUE(fs::exists(target / "plugins/marketplaces/market/.claude-plugin/marketplace.json"));

    // Only the servers of the account file are carried over, privately.
    auto accountFile = json(target / ".claude.json");
    // One key means that the login stayed behind, so the new account has to sign in for itself.
    EXPECT_EQ(accountFile.size(), 1u);
    EXPECT_EQ(accountFile["mcpServers"]["files"]["command"], D + "/hooks/stop.sh");
    EXPECT_EQ(accountFile["mcpServers"]["web"]["url"], "https://example.com/mcp");
    // Server definitions can contain tokens, so the file is readable by its owner only.
    EXPECT_EQ(fx::fileMode(target / ".claude.json"), 0600u);

    // The default account is only read.
    EXPECT_EQ(home.read("dotfiles/settings.json"), linkedBefore);
    EXPECT_TRUE(fs::is_symlink(source / "settings.json"));
    // The paths were moved in the copy, not in the source that was copied from.
    EXPECT_EQ(json(source / "plugins" / "installed_plugins.json")["plugins"]["tool@market"][0]["installPath"],
              S + "/plugins/cache/market/tool/1.0");
}

TEST_F(ProfileSeedingTest, AnAlmostEmptyDefaultFolderCarriesOverWhatItHas) {
    home.write(".claude/CLAUDE.md", "Be brief.\n");
    // An empty server list counts as nothing to carry over: it adds no entry to the report and
    // creates no account file.
    home.write(".claude.json", R"({"mcpServers":{}})");
    auto seeded = ProfileManager::seedConfigDir(S, D);
    ASSERT_TRUE(seeded.ok()) << seeded.error().message;
    EXPECT_EQ(seeded->copied, std::vector<std::string>{"CLAUDE.md"});
    EXPECT_FALSE(fs::exists(target / "settings.json"));
    EXPECT_FALSE(fs::exists(target / ".claude.json"));
    EXPECT_FALSE(fs::exists(target / "plugins"));
}

// One part that fails does not stop the others: the call still succeeds and puts the problem into
// `failures`. Only a target folder that cannot be created makes the whole call fail.
TEST_F(ProfileSeedingTest, AFailedCopyIsReportedAndNotListed) {
    home.write(".claude/CLAUDE.md", "Be brief.\n");
    home.write(".claude/agents/reviewer.md", "review\n");
    home.write(".claude/plugins/cache/x/plugin.json", "{}");
    home.write(".claude/plugins/config.json", "{}");
    // The target already holds files where the folders must go.
    home.write(".claude-work/agents", "in the way");
    // Blocks just one folder within plugins, where config.json can still be copied.
    home.write(".claude-work/plugins/cache", "in the way");

    auto seeded = ProfileManager::seedConfigDir(S, D);
    ASSERT_TRUE(seeded.ok()) << seeded.error().message;
    // "agents" is missing because nothing of it arrived, while "plugins" is listed although one of
    // its parts failed; that part is reported by itself.
    EXPECT_EQ(seeded->copied, (std::vector<std::string>{"CLAUDE.md", "plugins"}));
    ASSERT_EQ(seeded->failures.size(), 2u);
    EXPECT_NE(seeded->failures[0].find("agents"), std::string::npos) << seeded->failures[0];
    EXPECT_NE(seeded->failures[1].find("cache"), std::string::npos) << seeded->failures[1];
    // The file in the way is kept rather than replaced by the folder.
    EXPECT_EQ(home.read(".claude-work/agents"), "in the way");

    // A target that cannot be made at all fails the whole seeding.
    home.write("blocked", "a file");
    EXPECT_FALSE(ProfileManager::seedConfigDir(S, (home.path() / "blocked" / "work").string()).ok());
}

TEST_F(ProfileSeedingTest, RebaseMovesOnlyStringsThatNameCopiedPaths) {
    // Gives the target the folder and script that the paths below refer to, since a path moves
    // only if its counterpart exists there.
    home.write(".claude-work/hooks/stop.sh", "#!/bin/sh\n");
    // Uses the same path as a key and as a value to show that keys are left alone, and nests
    // others in a list and an object to show that the walk goes deep.
    const fs::path file =
        home.write(".claude-work/x.json", OrderedJson{{S + "/hooks/stop.sh", S + "/hooks/stop.sh"},
                                                      {"list", {S + "/hooks", {{"deep", S + "/hooks/"}}}},
                                                      {"missing", S + "/nothing"},
                                                      {"same", S},
                                                      {"number", 3}}
                                              .dump());
    ::chmod(file.c_str(), 0640);
    // The source is passed with a trailing slash here and without one further down; both forms
    // must work.
    ASSERT_TRUE(ProfileManager::rebaseJSON(file.string(), S + "/", D).ok());
    auto rebased = json(file);
    // "missing" keeps its path because the target has no such file, and "same" because it is the
    // source folder itself. The value ending in a slash keeps that slash after the move.
    EXPECT_EQ(rebased, (OrderedJson{{S + "/hooks/stop.sh", D + "/hooks/stop.sh"},
                                    {"list", {D + "/hooks", {{"deep", D + "/hooks/"}}}},
                                    {"missing", S + "/nothing"},
                                    {"same", S},
                                    {"number", 3}}));
    // Rewriting keeps the file's mode instead of giving it the default for a new file.
    EXPECT_EQ(fx::fileMode(file), 0640u);

    // Nothing to move, a file that does not parse, or no file at all: left exactly as they are.
    struct Case {
        const char* name;
        const char* text;
    } untouched[] = {{"nothing to move", R"({"a":"/elsewhere/x",  "b":[1,2]})"}, {"not JSON", "{\"a\": "}};
    for (const auto& c : untouched) {
        SCOPED_TRACE(c.name);
        fx::spit(file, c.text);
        EXPECT_TRUE(ProfileManager::rebaseJSON(file.string(), S, D).ok());
        // The first text contains a double space that writing the parsed JSON out again would
        // lose, so equal bytes show that the file was not rewritten.
        EXPECT_EQ(fx::slurp(file), c.text);
    }
    EXPECT_TRUE(ProfileManager::rebaseJSON((home.path() / "absent.json").string(), S, D).ok());
    EXPECT_FALSE(fs::exists(home.path() / "absent.json"));
}

TEST_F(ProfileSeedingTest, ConnectorsAreAddedNeverReplaced) {
    // The same folder that the test fills through the relative path .config/Claude-Work.
    const fs::path newData = home.paths().configHome / "Claude-Work";
    // Offers "a" and "b"; the new account already has its own "b", so only "a" can be added.
    home.write(".config/Claude/claude_desktop_config.json",
               R"({"mcpServers":{"a":{"command":"a-server","env":{"TOKEN":"secret-a"}},"b":{"command":"new-b"}}})");
    home.write(".config/Claude-Work/claude_desktop_config.json",
               R"({"theme":"dark","mcpServers":{"b":{"command":"own-b"}}})");
    ::chmod((newData / "claude_desktop_config.json").c_str(), 0644);

    auto added = ProfileManager::seedDesktopConnectors(newData.string());
    ASSERT_TRUE(added.ok()) << added.error().message;
    // Counts the servers added, not those offered.
    EXPECT_EQ(*added, 1);
    auto config = json(newData / "claude_desktop_config.json");
    EXPECT_EQ(config["theme"], "dark");
    EXPECT_EQ(config["mcpServers"]["b"]["command"], "own-b");
    EXPECT_EQ(config["mcpServers"]["a"]["env"]["TOKEN"], "secret-a");
    // The file was readable by others before. It now holds a copied token, so its mode is
    // tightened even though it already existed.
    EXPECT_EQ(fx::fileMode(newData / "claude_desktop_config.json"), 0600u);

    // Nothing new to add: nothing written.
    const std::string after = fx::slurp(newData / "claude_desktop_config.json");
    // The fallback of -1 keeps an error apart from a valid answer of 0.
    EXPECT_EQ(ProfileManager::seedDesktopConnectors(newData.string()).valueOr(-1), 0);
    EXPECT_EQ(fx::slurp(newData / "claude_desktop_config.json"), after);

    // A fresh data folder is created private, with the file.
    const fs::path fresh = home.paths().configHome / "Claude-Fresh";
    // With no file of its own, the new account receives both servers.
    EXPECT_EQ(ProfileManager::seedDesktopConnectors(fresh.string()).valueOr(-1), 2);
    EXPECT_EQ(fx::fileMode(fresh), 0700u);
    EXPECT_EQ(fx::fileMode(fresh / "claude_desktop_config.json"), 0600u);
}

// In the first three rows the target has a form that cannot be merged into, in the last three the
// default account has nothing to give. Either way the answer is 0, not an error, and the target
// keeps its bytes.
TEST_F(ProfileSeedingTest, ConnectorFilesThatAreNotOursToRepairAreLeftAlone) {
    const fs::path newData = home.paths().configHome / "Claude-Work";
    struct Case {
        const char* name;
        std::optional<std::string> source; // none: no default connectors file
        std::string target;
    } cases[] = {
        {"target not JSON", R"({"mcpServers":{"a":{}}})", "{not json"},
        {"target an array", R"({"mcpServers":{"a":{}}})", "[]"},
        {"target servers not an object", R"({"mcpServers":{"a":{}}})", R"({"mcpServers":["x"]})"},
        {"no default file", std::nullopt, R"({"x":1})"},
        {"default servers empty", R"({"mcpServers":{}})", R"({"x":1})"},
        {"default servers not an object", R"({"mcpServers":[{"a":1}]})", R"({"x":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one home, so the previous row's default file must go, or the row without
        // one would still find it.
        fs::remove(home.paths().configHome / "Claude" / "claude_desktop_config.json");
        if (c.source)
            home.write(".config/Claude/claude_desktop_config.json", *c.source);
        home.write(".config/Claude-Work/claude_desktop_config.json", c.target);
        EXPECT_EQ(ProfileManager::seedDesktopConnectors(newData.string()).valueOr(-1), 0);
        EXPECT_EQ(fx::slurp(newData / "claude_desktop_config.json"), c.target);
    }
}
