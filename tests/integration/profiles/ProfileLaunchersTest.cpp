/*
 * Turns account profiles into launcher bundles and checks what those launchers, and the terminal
 * scripts, ask the desktop to open. The usual path is a temporary home, a stub Claude application
 * inside it, an account from makeAccount, and then a ProfileManager call that is handed a desktop
 * platform. With tp.recording, open requests are collected in tp.recorder, where a test can count
 * them or make them fail; with tp.real, programs really start. The temporary home is created first
 * in these tests, because the application, launcher and scratch folders are expected at places
 * that depend on it.
 */
#include "support/DesktopTestSupport.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "support/FileMode.h"
#include "support/Fixtures.h"

#include <csignal>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::profiles;

namespace {

// Only text closed by a NUL becomes an element: "a\0b\0" gives a and b, while a tail without its
// NUL is dropped. An empty argument survives as an empty string.
std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The condition both searches and stores the position. start then moves one past the NUL just
    // found, since searching from the NUL itself would find it again without end.
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        out.push_back(text.substr(start, nul - start));
    return out;
}

// Spreads a profile over the arguments of compileLauncher. The profile must have a desktop side,
// which is dereferenced without a check; the Claude Code side may be absent, and then both of its
// folders go in as nullopt. Passing `app` compiles for another application without changing the
// profile.
Result<void> compileFor(const ClaudeProfile& p, const platform::DesktopPlatform& platform, bool dedicated = false,
                        std::optional<std::string> app = std::nullopt) {
    std::optional<std::string> code, gh;
    if (p.code) {
        code = p.code->configDir;
        gh = p.code->ghConfigDir;
    }
    return ProfileManager::compileLauncher(p.name, p.desktop->dataDir, p.desktop->appPath,
                                           app.value_or(p.desktop->claudeAppPath), code, gh, dedicated, platform);
}

} // namespace

TEST(Launchers, BundleIdentifiers) {
    // The rows pin down the rule: ASCII letters are lowered, a run of other characters becomes one
    // hyphen, and hyphens at either end go. In "Café Ünï" the é, the blank and the Ü form one run
    // and the final ï falls away, which leaves caf-n. A name with nothing left becomes "profile".
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Work Stuff", "com.pellmoor.work-stuff"},
        {"--A__b--", "com.pellmoor.a-b"},
        {"!!!", "com.pellmoor.profile"},
        {"---", "com.pellmoor.profile"},
        {"", "com.pellmoor.profile"},
        {"client-acme2", "com.pellmoor.client-acme2"},
        {"Café Ünï", "com.pellmoor.caf-n"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfileManager::bundleID(c.name), c.expected);
    }
}

TEST(Launchers, ScriptPieces) {
    // Without the dedicated flag the command has -n, which makes `open` start a new instance even
    // when the application is already running. The redirection and the final ampersand matter too:
    // `do shell script` otherwise waits for the command to finish.
    EXPECT_EQ(ProfileManager::launcherScript("/d", "/A/Claude.app", std::nullopt, std::nullopt, false),
              "do shell script \"open -n -a '/A/Claude.app' --args --user-data-dir='/d' > /dev/null 2>&1 &\"");
    // With the dedicated flag -n is gone, and each Claude Code folder travels as its own --env
    // pair, placed before --args because everything after --args belongs to the application.
    EXPECT_EQ(
        ProfileManager::launcherScript("/d", "/c/Claude w.app", std::string("/cfg"), std::string("/cfg/gh"), true),
        "do shell script \"open -a '/c/Claude w.app' --env 'CLAUDE_CONFIG_DIR=/cfg' "
        "--env 'GH_CONFIG_DIR=/cfg/gh' --args --user-data-dir='/d' > /dev/null 2>&1 &\"");
    // Shell quoting first, then the script string's escapes.
    EXPECT_EQ(ProfileManager::launcherScript("/it's \"q\" \\", "/A.app", std::nullopt, std::nullopt, true),
              "do shell script \"open -a '/A.app' --args --user-data-dir='/it'\\\\''s \\\"q\\\" \\\\' > /dev/null "
              "2>&1 &\"");
}

// The generated launcher, run as the desktop runs it, hands `open` exactly the folders it was made
// for, whatever characters they hold.
TEST(Launchers, LauncherPassesExactPathsToOpen) {
    TempHome home;
    TestPlatform tp;
    // Holds a blank, a dollar sign, backquotes, both kinds of quote and a backslash, so a slip in
    // either layer of quoting changes the recorded arguments.
    const fs::path odd = home.path() / "odd $HOME `x` it's \"q\" back\\slash";
    // The application lies in the odd folder as well, so the path given to -a is tested along with
    // the data folders.
    auto app = ClaudeAppBundle::create(odd / "apps");
    ClaudeProfile p = makeAccount("work", app.path());
    p.desktop->dataDir = (odd / "data dir").string();
    p.code->configDir = (odd / "code $(id)").string();
    p.code->ghConfigDir = (odd / "gh 'x'").string();
    ASSERT_TRUE(compileFor(p, tp.recording).ok());

    const fs::path record = home.path() / "open-args";
    const fs::path fakeOpen = fs::path(p.desktop->appPath) / "Contents/Resources/bin/open";
    fs::remove(fakeOpen);
    // Ends every argument with a NUL, the one byte an argument cannot contain. The list is written
    // under a .tmp name and then renamed, because the wait below looks only for the file's
    // existence and must not catch half a list.
    spit(fakeOpen, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" "
                   "\"$RECORD\"\n");
    fs::permissions(fakeOpen, fs::perms::owner_all);

    Environment env = home.environment();
    env["RECORD"] = record.string();
    auto ran = runProcess((fs::path(p.desktop->appPath) / "Contents/MacOS/applet").string(), {}, {.environment = env});
    ASSERT_EQ(ran.status, 0) << ran.output;
    // The launcher puts `open` in the background and may end first, so its exit status says
    // nothing yet about the record.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(15)));
    EXPECT_EQ(splitAtNul(slurp(record)), (std::vector<std::string>{"-n", "-a", app.path().string(), "--env",
                                                                   "CLAUDE_CONFIG_DIR=" + p.code->configDir, "--env",
                                                                   "GH_CONFIG_DIR=" + *p.code->ghConfigDir, "--args",
                                                                   "--user-data-dir=" + p.desktop->dataDir}));
}

TEST(Launchers, NewLauncherTakesIdentifierAndClaudesIcon) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    // With false the account gets no Claude Code side; the check for a missing --env below depends
    // on this.
    ClaudeProfile p = makeAccount("client-acme", app.path(), false);
    ASSERT_TRUE(compileFor(p, tp.recording).ok());

    const fs::path launcher = p.desktop->appPath;
    EXPECT_EQ(launcher, home.path() / "Applications" / "Claude Client Acme.app");
    auto info = platform::InfoPlist::load(platform::infoPlistPath(launcher));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->string("CFBundleIdentifier"), "com.pellmoor.client-acme");
    // An icon name points into an asset catalogue, which macOS prefers to the .icns file. Both the
    // key and Assets.car have to be absent for the copied icon to be the one shown.
    EXPECT_FALSE(info->string("CFBundleIconName"));
    EXPECT_EQ(slurp(launcher / "Contents/Resources/applet.icns"), slurp(app.icon()));
    EXPECT_FALSE(fs::exists(launcher / "Contents/Resources/Assets.car"));
    // The compiled script is searched as raw bytes, which works as long as the command is stored
    // in it as readable text.
    std::string script = slurp(platform::compiledScriptPath(launcher));
    EXPECT_NE(script.find("open -n -a"), std::string::npos);
    EXPECT_EQ(script.find("--env"), std::string::npos); // no Claude Code side
    // Known to the desktop, and nothing left behind in the scratch folder.
    std::string entry = slurp(tp.entries.entryPath(launcher));
    EXPECT_NE(entry.find("Name=Claude Client Acme\n"), std::string::npos);
    EXPECT_NE(entry.find("X-Veltrane-Bundle=" + launcher.string() + "\n"), std::string::npos);
    auto scratch = ProfileManager::scratchFolder();
    ASSERT_TRUE(scratch.ok());
    EXPECT_TRUE(fs::is_empty(*scratch));
}

// Compiles twice for one place: the first call builds the bundle, the second finds it there. A
// rebuild would bring back com.pellmoor.work and Claude's icon, so the changed identifier and icon
// tell the two outcomes apart.
TEST(Launchers, RecompilingReplacesOnlyTheScript) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile p = makeAccount("work", app.path());
    ASSERT_TRUE(compileFor(p, tp.recording).ok());
    const fs::path launcher = p.desktop->appPath;
    // Marks that a rebuild of the bundle would lose.
    auto info = platform::InfoPlist::load(platform::infoPlistPath(launcher));
    info->setString("CFBundleIdentifier", "com.pellmoor.kept-by-user");
    ASSERT_TRUE(info->save(platform::infoPlistPath(launcher)).ok());
    spit(launcher / "Contents/Resources/applet.icns", "custom icon");

    // The second compile differs in data folder, dedicated flag and application. The test does not
    // create /somewhere/Claude.app, and the call is still expected to succeed.
    p.desktop->dataDir = (home.path() / "elsewhere").string();
    ASSERT_TRUE(compileFor(p, tp.recording, true, "/somewhere/Claude.app").ok());
    std::string script = slurp(platform::compiledScriptPath(launcher));
    EXPECT_NE(script.find("--user-data-dir='" + p.desktop->dataDir + "'"), std::string::npos);
    // The blanks around -n keep the search from matching the same letters inside a path or a
    // longer option.
    EXPECT_EQ(script.find(" -n "), std::string::npos);
    EXPECT_EQ(platform::bundleString(launcher, "CFBundleIdentifier"), "com.pellmoor.kept-by-user");
    EXPECT_EQ(slurp(launcher / "Contents/Resources/applet.icns"), "custom icon");
    // Any helper file left beside the script by the exchange would fail here.
    for (const auto& entry : fs::directory_iterator(launcher / "Contents/Resources/Scripts"))
        EXPECT_EQ(entry.path().filename(), "main.scpt");
}

TEST(Launchers, ClaudeWithoutIconLeavesTheAppletIcon) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    // Removed before the compile, so there is nothing to copy. The launcher must still be made,
    // with an icon that can be decoded.
    fs::remove(app.icon());
    ClaudeProfile p = makeAccount("work", app.path());
    ASSERT_TRUE(compileFor(p, tp.recording).ok());
    auto icon = platform::readICNS(slurp(fs::path(p.desktop->appPath) / "Contents/Resources/applet.icns"));
    EXPECT_TRUE(icon.ok());
}

TEST(Launchers, RefusesPathsThatAreNotTheAccountsLauncher) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    // In the first three rows the name is valid but the path is not the place that belongs to it.
    // In the last the path follows from the name, and the name itself is at fault: its "../"
    // splits the path into a folder "Claude .." and work.app.
    struct Case {
        const char* label;
        std::string name;
        std::string appPath;
    } cases[] = {
        {"home folder", "work", home.path().string()},
        {"shared Claude", "work", app.path().string()},
        {"another account's place", "work", ProfileManager::launcherPath("other").string()},
        {"unsanitized name", "../work", (home.path() / "Applications/Claude ../work.app").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto made = ProfileManager::compileLauncher(c.name, "/d", c.appPath, app.path().string(), std::nullopt,
                                                    std::nullopt, false, tp.recording);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().code, ProfileError::failedCode);
    }
    // The second row offered the shared application as the place to write, so its executable shows
    // whether the refusal came before any change.
    EXPECT_TRUE(fs::exists(app.executable()));

    // Someone else's application at the launcher's place stays as it is.
    ClaudeProfile p = makeAccount("work", app.path());
    // For the account work the launcher's place is "Claude WORK.app" in the home's Applications
    // folder, so this bundle occupies the right path. The refusal therefore has to come from what
    // is already there, not from the path.
    auto stranger = ClaudeAppBundle::create(home.path() / "Applications", "9.9", "Claude WORK.app");
    auto made = compileFor(p, tp.recording);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().message.find("left alone"), std::string::npos);
    EXPECT_TRUE(fs::exists(stranger.executable()));
    EXPECT_EQ(platform::bundleString(stranger.path(), "CFBundleIdentifier"), "com.anthropic.claudefordesktop");
}

TEST(Launchers, OpenDesktopOpensTheLauncherOrTheSharedApp) {
    TempHome home;
    TestPlatform tp;
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile p = makeAccount("work", app.path());
    // No launcher has been compiled in this test; it covers the choice of target, not the start.
    ASSERT_TRUE(ProfileManager::openDesktop(p, tp.recording).ok());
    ASSERT_TRUE(ProfileManager::openDesktop(ClaudeProfile::defaultProfile(), tp.recording).ok());
    ClaudeProfile codeOnly = p;
    codeOnly.desktop.reset();
    // Without a desktop side the call succeeds and requests nothing, which is why three calls
    // leave two requests.
    ASSERT_TRUE(ProfileManager::openDesktop(codeOnly, tp.recording).ok());
    ASSERT_EQ(tp.recorder.requests.size(), 2u);
    EXPECT_EQ(tp.recorder.requests[0].target, p.desktop->appPath);
    EXPECT_EQ(tp.recorder.requests[1].target, app.path().string());

    // Set after the successful calls, because from here on the recorder answers with this error.
    // openDesktop must put the target's path in front of the desktop's own message.
    tp.recorder.failure = Error("no such application");
    auto failed = ProfileManager::openDesktop(p, tp.recording);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Could not open " + p.desktop->appPath + ": no such application");
    EXPECT_EQ(failed.error().code, ProfileError::failedCode);
}

// Opening an account through its real launcher starts Claude detached with the account's data
// folder and its Claude Code folders in the environment.
TEST(Launchers, OpeningAnAccountStartsClaudeWithItsFolders) {
    TempHome home;
    Environment env = home.environment();
    // Added before the environment is handed to TestPlatform, which starts real programs in this
    // test.
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    TestPlatform tp(env);
    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile p = makeAccount("work", app.path());
    ASSERT_TRUE(compileFor(p, tp.real).ok());

    ASSERT_TRUE(ProfileManager::openDesktop(p, tp.real).ok());
    // The launcher, `open` and the application run one after another in the background, so
    // openDesktop can return before the stub has recorded its start.
    ASSERT_TRUE(waitUntil([&] { return app.launches().size() == 1; }, std::chrono::seconds(15)));
    // The record is copied out first, then the process it names is killed ahead of the checks, so
    // a failed expectation leaves no stub running.
    Json launch = app.launches().front();
    ::kill(launch["pid"].get<pid_t>(), SIGKILL);
    EXPECT_EQ(launch["args"], Json::array({"--user-data-dir=" + p.desktop->dataDir}));
    // value() yields an empty string for a missing variable, so its absence shows up as a failed
    // comparison and not as an exception.
    EXPECT_EQ(launch["env"].value("CLAUDE_CONFIG_DIR", ""), p.code->configDir);
    EXPECT_EQ(launch["env"].value("GH_CONFIG_DIR", ""), *p.code->ghConfigDir);
}

TEST(Launchers, TerminalScripts) {
    TempHome home;
    TestPlatform tp;
    // Taken from the same function the scripts rely on, so the expected first line holds whatever
    // shell the machine has.
    const std::string shell = ProfileManager::terminalShell();
    ClaudeProfile standard = ClaudeProfile::defaultProfile();
    ASSERT_TRUE(ProfileManager::openTerminal(standard, std::nullopt, std::nullopt, tp.recording).ok());
    const fs::path folder = paths().runtimeDir / "Veltrane";
    const fs::path defaultScript = folder / "claude-default.command";
    // The options -li give an interactive login shell, which reads the user's start-up files
    // before the script body. The title is an argument to %s, so a percent sign or backslash in a
    // name is printed as it stands.
    EXPECT_EQ(slurp(defaultScript), "#!" + shell +
                                        " -li\ncd ~\nclear\nprintf '\\033]0;%s\\007' 'Claude · Default'\n"
                                        "export CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1\nclaude\n");
    // The terminal runs this file, so the owner needs the execute bit; nobody else gets any access
    // to the file or its folder.
    EXPECT_EQ(fileMode(defaultScript), 0700u);
    EXPECT_EQ(fileMode(folder), 0700u);
    ASSERT_EQ(tp.recorder.requests.size(), 1u);
    EXPECT_EQ(tp.recorder.requests[0].application, "Terminal");
    EXPECT_EQ(tp.recorder.requests[0].target, defaultScript.string());

    auto app = ClaudeAppBundle::create(paths().systemApplications);
    ClaudeProfile p = makeAccount("client-acme", app.path());
    ASSERT_TRUE(
        ProfileManager::openTerminal(p, std::string("abc-123"), std::string("/src/my app/"), tp.recording).ok());
    // The exports come after the shell has read its start-up files, so they win over values set
    // there. The title uses the last part of the folder without its closing slash, "/src/my app/"
    // giving "my app", while cd receives the path unchanged.
    EXPECT_EQ(slurp(folder / "claude-client-acme.command"),
              "#!" + shell + " -li\nexport CLAUDE_CONFIG_DIR='" + p.code->configDir + "'\nexport GH_CONFIG_DIR='" +
                  *p.code->ghConfigDir +
                  "'\ncd '/src/my app/'\nclear\nprintf '\\033]0;%s\\007' "
                  "'Claude · Client Acme · my app'\nexport CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1\n"
                  "claude --resume 'abc-123'\n");

    ASSERT_TRUE(ProfileManager::runCLIInTerminal({"doctor", "--fix"}, tp.recording).ok());
    std::string cli = slurp(folder / "pellmoor.command");
    // Compares the text up to the first "read " and leaves the wording after it open. Each
    // argument has quotes of its own, so one containing blanks would stay whole.
    EXPECT_EQ(cli.substr(0, cli.find("read ")), "#!" + shell + " -li\nclear\npellmoor 'doctor' '--fix'\necho\n");

    // An account without a Claude Code side has nothing to open; a failed terminal is reported.
    p.code.reset();
    ASSERT_TRUE(ProfileManager::openTerminal(p, std::nullopt, std::nullopt, tp.recording).ok());
    // The three are the default account, client-acme and the command-line run; the call without a
    // Claude Code side added none.
    EXPECT_EQ(tp.recorder.requests.size(), 3u);
    tp.recorder.failure = Error("No terminal program was found.");
    EXPECT_FALSE(ProfileManager::openTerminal(standard, std::nullopt, std::nullopt, tp.recording).ok());
}

TEST(Launchers, ScratchFolderMustBePrivate) {
    TempHome home;
    TestPlatform tp;
    ClaudeProfile standard = ClaudeProfile::defaultProfile();
    // A folder planted under our name (here a link to a shared place) is refused.
    const fs::path planted = home.path() / "planted";
    fs::create_directories(planted);
    // The link must be in place before the first call that needs the scratch folder, or that call
    // would find the name free.
    fs::create_directory_symlink(planted, paths().runtimeDir / "Veltrane");
    EXPECT_FALSE(ProfileManager::openTerminal(standard, std::nullopt, std::nullopt, tp.recording).ok());
    // A check made after writing would leave a script behind in the link's target.
    EXPECT_TRUE(fs::is_empty(planted));

    // Without a runtime folder: a private folder with an unguessable name in the temporary folder.
    Paths table = paths();
    table.runtimeDir.clear();
    // The object has a name and lives to the end of the test, so the later calls work with the
    // changed table too.
    PathsOverride noRuntime(table);
    auto folder = ProfileManager::scratchFolder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->parent_path(), table.tempDir);
    EXPECT_NE(folder->filename(), "Veltrane");
    EXPECT_EQ(fileMode(*folder), 0700u);
    ASSERT_TRUE(ProfileManager::openTerminal(standard, std::nullopt, std::nullopt, tp.recording).ok());
    // openTerminal must use the very folder scratchFolder returned; a fresh random name on each
    // call would put the script somewhere else.
    EXPECT_TRUE(fs::exists(*folder / "claude-default.command"));
}
