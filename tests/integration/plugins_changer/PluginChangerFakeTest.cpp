// The changer against a `claude` script that records how it was run: what each failure reads as,
// the time limit with a grandchild holding the pipe, the environment and working folder, a program
// that cannot start, and names that would read as options.

#include "core/plugins/PluginChanger.h"

#include "support/PluginLab.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace ambervale::plugins {
namespace {

using namespace std::chrono_literals;
using testing::FakeClaude;
using testing::TempHome;

// Runs the changer against one account folder and a script in place of `claude`. The script
// changes no plugin files by itself, so a test lays out with installedHere what a real install
// would leave.
class ChangerFakeTest : public ::testing::Test {
protected:
    // The order of these members matters: the script and the account folder lie inside the home,
    // and the changer takes the path of the script, so each must exist before the next is built.
    TempHome home;
    FakeClaude fake{home.path() / "bin"};
    PluginChanger changer{fake.path().string()};
    PluginChanger::Code code{.configDir = (home.path() / ".claude-office").string()};

    // Commands run with this folder as their working folder, so it has to exist before the first
    // one starts.
    void SetUp() override { fs::create_directories(code.configDir); }
    std::vector<std::vector<std::string>> argvs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : fake.runs())
            out.push_back(r["argv"].get<std::vector<std::string>>());
        return out;
    }
    InstalledPlugin labPlugin(const std::string& name) const {
        InstalledPlugin p;
        p.id = name + "@lab";
        p.name = name;
        p.marketplace = "lab";
        p.version = "1.0.0";
        // The source is a local folder. It is given to --marketplace when the account doesn't know
        // the marketplace, and compared with the known one when it does.
        p.source = MarketplaceSource{"/srv/lab"};
        return p;
    }
    // What the real program leaves after installing `id` (a plugin with one skill, or one that runs code).
    void installedHere(const std::string& id, bool runsCode) const {
        fs::path folder = fs::path(code.configDir) / "plugins/cache" / id;
        fs::create_directories(folder / ".claude-plugin");
        testing::spit(folder / ".claude-plugin/plugin.json", R"({"name":"x"})");
        // A bin folder is what marks the plugin as running code. Removing the one from an earlier
        // call lets the same id change from running code to not running it.
        fs::remove_all(folder / "bin");
        fs::create_directories(folder / (runsCode ? "bin" : "skills/s"));
        // Both files are written anew, so after a call `id` is the one plugin installed and it is
        // on. The user scope matches the scope the commands are given.
        Json installed = {{"plugins", {{id, {{{"scope", "user"}, {"installPath", folder.string()}}}}}}};
        testing::spit(fs::path(code.configDir) / "plugins/installed_plugins.json", dumpCompact(installed));
        testing::spit(fs::path(code.configDir) / "settings.json", dumpCompact(Json{{"enabledPlugins", {{id, true}}}}));
    }
};

TEST_F(ChangerFakeTest, AFailureReadsAsItsReason) {
    struct Case {
        const char* name;
        std::string output;
        std::string reason;
    };
    const Case cases[] = {
        {"the marked line wins over a later line",
         "Checking…\n✘ Failed to enable plugin \"x@lab\": not found\nSee the log.\n",
         "Failed to enable plugin \"x@lab\": not found"},
        {"the last of several marked lines", "✘ first\n✘ second\ntrailer\n", "second"},
        {"without a mark, the last non-empty line, trimmed", "one\n\t two \t\n\n  \n", "two"},
        {"marks and spaces are dropped", "✘✘  ✘ doubled\n", "doubled"},
        {"no output", "", "Claude Code couldn't make the change."},
        {"only blank lines", "\n \t\n", "Claude Code couldn't make the change."},
        {"a long line is cut to 400 characters", std::string(1000, 'e'), std::string(400, 'e')},
        {"cut by characters, not bytes",
         "✘ " +
             [] {
                 std::string s;
                 for (int i = 0; i < 450; ++i)
                     s += "é";
                 return s;
             }(),
         [] {
             // The letter takes two bytes in UTF-8. 450 of them are 900 bytes, and a cut after 400
             // bytes would leave 200 letters instead of the 400 expected here.
             std::string s;
             for (int i = 0; i < 400; ++i)
                 s += "é";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status of 1 is what makes it a failure; the output merely supplies the wording.
        fake.answer({"enable"}, {.output = c.output, .status = 1});
        auto r = changer.setEnabled("x@lab", true, code, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.reason);
        // The same text straight from reason(), so a mismatch shows whether the wording or its way
        // through the command is at fault.
        EXPECT_EQ(PluginChanger::reason(c.output), c.reason);
    }
}

TEST_F(ChangerFakeTest, TheTimeLimitEndsTheWholeGroupWithTheTimeOutText) {
    // The script prints its line and then hangs, with a grandchild keeping the output pipe open.
    // Ending the script alone would leave a reader waiting for the end of the pipe.
    fake.answer({"install"}, {.output = "Installing…\n", .status = 0, .hang = true});
    changer.timeout = Seconds(1.0);
    auto started = std::chrono::steady_clock::now();
    auto r = changer.copy(labPlugin("notes"), code, false, false);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    // The time limit has its own text, although the output has a last line that reason() could
    // have used.
    EXPECT_EQ(r.error().message, "Claude Code took too long. Check your internet connection and try again.");
    // Ten seconds leave room for a slow machine over the limit of one second, yet still catch a
    // changer that waits on the pipe.
    EXPECT_LT(took, 10s);
    // The grandchild that held the pipe is gone too.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(fake.grandchildPidFile()); }, 5s));
    pid_t grandchild = std::stoi(testing::slurp(fake.grandchildPidFile()));
    // Polled, because a process that was told to end may take a moment to disappear.
    EXPECT_TRUE(testing::waitUntil([&] { return !testing::processRuns(grandchild); }, 5s));
    ASSERT_EQ(fake.runs().size(), 1u);
    // The account knows no marketplace yet, so one command does both jobs: the bare plugin name,
    // with the source behind --marketplace. One run also means that a time-out is not tried again.
    EXPECT_EQ(fake.runs()[0]["argv"],
              Json({"plugin", "install", "notes", "--marketplace", "/srv/lab", "--scope", "user"}));
}

TEST_F(ChangerFakeTest, EnvironmentAndFolder) {
    ::setenv("CLAUDE_CODE_SOMETHING", "1", 1);
    ::setenv("ANTHROPIC_API_KEY", "secret", 1);
    ::setenv("GH_CONFIG_DIR", "/inherited", 1);
    ::setenv("VELTRANE_KEEP", "kept", 1);
    PluginChanger::Code withGh = code;
    withGh.ghConfigDir = (home.path() / "gh-office").string();
    // The default account has no GitHub folder of its own, so the second run shows what becomes of
    // the inherited one.
    PluginChanger::Code defaultCode{.configDir = (home.path() / ".claude").string()};
    fs::create_directories(defaultCode.configDir);

    // The last argument says whether this is the default account. With false the command gets
    // CLAUDE_CONFIG_DIR; with true the variable is left out and the program uses its standard
    // folder.
    ASSERT_TRUE(changer.setEnabled("x@lab", false, withGh, false).ok());
    ASSERT_TRUE(changer.remove("x@lab", defaultCode, true).ok());
    ::unsetenv("CLAUDE_CODE_SOMETHING");
    ::unsetenv("ANTHROPIC_API_KEY");
    ::unsetenv("GH_CONFIG_DIR");
    ::unsetenv("VELTRANE_KEEP");

    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    const Json& office = runs[0];
    EXPECT_EQ(office["argv"], Json({"plugin", "disable", "x@lab", "--scope", "user"}));
    EXPECT_EQ(office["cwd"], code.configDir);
    EXPECT_EQ(office["env"].value("CLAUDE_CONFIG_DIR", ""), code.configDir);
    // The account's own folder takes the place of the inherited value.
    EXPECT_EQ(office["env"].value("GH_CONFIG_DIR", ""), *withGh.ghConfigDir);
    // With this set to 0, git fails instead of asking for a password at a terminal that nobody is
    // looking at.
    EXPECT_EQ(office["env"].value("GIT_TERMINAL_PROMPT", ""), "0");
    // The environment is filtered and not emptied: variables unrelated to the accounts still reach
    // the program.
    EXPECT_EQ(office["env"].value("VELTRANE_KEEP", ""), "kept");
    EXPECT_FALSE(office["env"].contains("CLAUDE_CODE_SOMETHING"));
    EXPECT_FALSE(office["env"].contains("ANTHROPIC_API_KEY"));

    const Json& def = runs[1];
    // Removing keeps the plugin's data, so a later install can find it again.
    EXPECT_EQ(def["argv"], Json({"plugin", "uninstall", "x@lab", "--scope", "user", "--keep-data"}));
    EXPECT_EQ(def["cwd"], defaultCode.configDir);
    EXPECT_FALSE(def["env"].contains("CLAUDE_CONFIG_DIR"));
    EXPECT_FALSE(def["env"].contains("GH_CONFIG_DIR")); // the inherited one was cleaned away
    EXPECT_EQ(def["env"].value("GIT_TERMINAL_PROMPT", ""), "0");
}

TEST_F(ChangerFakeTest, AProgramThatCannotStart) {
    // Nothing exists at this path, so there is no output to take a reason from and the start
    // itself has a fixed text.
    PluginChanger missing{(home.path() / "no-such-claude").string()};
    auto r = missing.setEnabled("x@lab", true, code, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Claude Code couldn't be started.");
}

TEST_F(ChangerFakeTest, NamesThatReadAsOptionsAreRefusedBeforeAnythingRuns) {
    // The ids break the rule in either half: a leading dash before or after the @, an empty half,
    // or no @ at all. A half with a leading dash would reach the command line as an option.
    for (const std::string id : {"-a@lab", "x@-a", "--all@lab", "x@", "noat", "@lab", "@"}) {
        SCOPED_TRACE(id);
        const std::string refusal = "Not a plugin: " + id;
        EXPECT_EQ(changer.setEnabled(id, false, code, false).error().message, refusal);
        EXPECT_EQ(changer.remove(id, code, false).error().message, refusal);
        EXPECT_EQ(changer.update(id, code, false, false).error().message, refusal);
        EXPECT_EQ(changer.undo({.pluginID = id}, code, false).error().message, refusal);
    }
    // copy takes a whole plugin instead of an id, so the bad name and then the bad marketplace are
    // built into one.
    InstalledPlugin p = labPlugin("-a");
    EXPECT_EQ(changer.copy(p, code, false, false).error().message, "Not a plugin: -a@lab");
    p = labPlugin("x");
    p.marketplace = "-a";
    p.id = "x@-a";
    EXPECT_EQ(changer.copy(p, code, false, false).error().message, "Not a plugin: x@-a");
    // The plugin id is fine here and the added marketplace is not. Undo checks both before it
    // starts, otherwise the uninstall would have run by the time the marketplace is refused. The
    // text names the plugin all the same.
    EXPECT_EQ(changer.undo({.pluginID = "x@lab", .addedMarketplace = "-a"}, code, false).error().message,
              "Not a plugin: x@lab");
    p = labPlugin("x");
    // A source goes on the command line too, so one with a leading dash is refused, with the text
    // for plugins that can't be copied.
    p.source = MarketplaceSource{"--upload-pack=evil"};
    EXPECT_EQ(changer.copy(p, code, false, false).error().message, "x can't be copied to another account.");
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(ChangerFakeTest, CopySteps) {
    // Without a source, or from the web account: refused.
    InstalledPlugin sourceless = labPlugin("notes");
    sourceless.source.reset();
    EXPECT_EQ(changer.copy(sourceless, code, false, false).error().message,
              "notes can't be copied to another account.");
    InstalledPlugin web = labPlugin("notes");
    // This one has a source, so the refusal comes from the flag alone.
    web.fromAccount = true;
    EXPECT_EQ(changer.copy(web, code, false, false).error().message, "notes can't be copied to another account.");

    // Reported as installed but missing.
    auto r = changer.copy(labPlugin("notes"), code, false, false);
    // The script ended with status 0 but installed nothing. The changer looks in the account's
    // files after the install and does not rely on the status.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Claude reported that notes was installed, but it isn't there.");

    // A known marketplace with the same source: its update may fail, the install still runs.
    fs::create_directories(fs::path(code.configDir) / "plugins");
    // The path equals the source in labPlugin, which makes it the same marketplace: it is updated
    // first and not added again.
    testing::spit(fs::path(code.configDir) / "plugins/known_marketplaces.json",
                  R"({"lab": {"source": {"source": "directory", "path": "/srv/lab"}, "installLocation": "/srv/lab"}})");
    installedHere("notes@lab", false);
    fake.answer({"marketplace", "update"}, {.output = "✘ offline\n", .status = 1});
    auto before = fake.runs().size();
    r = changer.copy(labPlugin("notes"), code, false, false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The empty marketplace in the receipt says that this copy added none, so an undo will leave
    // lab in place.
    EXPECT_EQ(*r, (PluginChanger::Receipt{"notes@lab", std::nullopt, PluginChanger::Outcome::done}));
    auto all = argvs();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before], (std::vector<std::string>{"plugin", "marketplace", "update", "lab"}));
    // With the marketplace known, the install names the full id and needs no --marketplace, unlike
    // the copy into an account that doesn't know it.
    EXPECT_EQ(all[before + 1], (std::vector<std::string>{"plugin", "install", "notes@lab", "--scope", "user"}));

    // Code that is not approved is turned off; the check uses the copy as installed here.
    installedHere("notes@lab", true);
    r = changer.copy(labPlugin("notes"), code, false, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->outcome, PluginChanger::Outcome::turnedOff);
    EXPECT_EQ(argvs().back(), (std::vector<std::string>{"plugin", "disable", "notes@lab", "--scope", "user"}));
    before = fake.runs().size();
    // The last argument is the approval. With it the same plugin stays on, and the two runs are
    // the marketplace update and the install.
    r = changer.copy(labPlugin("notes"), code, false, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->outcome, PluginChanger::Outcome::done);
    EXPECT_EQ(fake.runs().size(), before + 2); // no disable
}

TEST_F(ChangerFakeTest, UpdateSteps) {
    EXPECT_EQ(changer.update("noat", code, false, false).error().message, "Not a plugin: noat");
    installedHere("runner@lab", true);
    // An update still goes ahead on a stale marketplace: the failure here neither stops it nor
    // shows in its result.
    fake.answer({"marketplace", "update"}, {.output = "✘ offline\n", .status = 1});
    auto r = changer.update("runner@lab", code, false, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, PluginChanger::Outcome::turnedOff);
    auto all = argvs();
    // The three runs are the marketplace update, the plugin update and the disable, since the
    // installed copy runs code without approval.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], (std::vector<std::string>{"plugin", "update", "runner@lab", "--scope", "user"}));
    EXPECT_EQ(all[2], (std::vector<std::string>{"plugin", "disable", "runner@lab", "--scope", "user"}));

    // A plugin that was off stays off without another disable.
    testing::spit(fs::path(code.configDir) / "settings.json", R"({"enabledPlugins": {"runner@lab": false}})");
    r = changer.update("runner@lab", code, false, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, PluginChanger::Outcome::done);
    // Two more runs, the marketplace update and the plugin update, bring the three to five.
    EXPECT_EQ(argvs().size(), 5u);

    fake.answer({"update"}, {.output = "✘ Plugin not found\n", .status = 1});
    // A failure of the plugin update itself is passed on with its reason, unlike one of the
    // marketplace.
    EXPECT_EQ(changer.update("runner@lab", code, false, false).error().message, "Plugin not found");
}

TEST_F(ChangerFakeTest, UndoRemovesTheMarketplaceOnlyWhenNothingComesFromIt) {
    // docs is a different plugin from the one undone below, but from the same marketplace;
    // removing lab would take its source away.
    installedHere("docs@lab", false);
    fake.answer({"marketplace", "remove"}, {.output = "✘ gone\n", .status = 1});
    // docs@lab still comes from "lab": only the uninstall.
    ASSERT_TRUE(changer.undo({"notes@lab", "lab", PluginChanger::Outcome::done}, code, false).ok());
    EXPECT_EQ(argvs().size(), 1u);
    // Now nothing is installed from lab, so the same undo goes on to remove the marketplace.
    testing::spit(fs::path(code.configDir) / "plugins/installed_plugins.json", R"({"plugins": {}})");
    // The failing marketplace removal is not a failure of the undo.
    ASSERT_TRUE(changer.undo({"notes@lab", "lab", PluginChanger::Outcome::done}, code, false).ok());
    EXPECT_EQ(argvs().back(), (std::vector<std::string>{"plugin", "marketplace", "remove", "lab"}));
    // Without an added marketplace, only the uninstall.
    ASSERT_TRUE(changer.undo({"notes@lab", std::nullopt, PluginChanger::Outcome::done}, code, false).ok());
    // One run from the first undo, two from the second and one from this make four.
    EXPECT_EQ(argvs().size(), 4u);
    // A failing uninstall stops the undo.
    fake.answer({"uninstall"}, {.output = "✘ not installed\n", .status = 1});
    EXPECT_EQ(changer.undo({"notes@lab", "lab", PluginChanger::Outcome::done}, code, false).error().message,
              "not installed");
    // The fifth run is the failed uninstall. The marketplace stays, because the plugin that came
    // from it may still be there.
    EXPECT_EQ(argvs().size(), 5u);
}

} // namespace
} // namespace ambervale::plugins
