/*
 * Exercises the Linux desktop layer with real files and processes: script applets are built, read
 * back and run, the opener starts applications, scripts and links, and a running executable is
 * looked up per user. Stub programs stand in for the terminal and xdg-open and write their
 * arguments to a record file, which the tests wait for and then compare. The opener takes its
 * environment when it is constructed, so each test finishes preparing that environment first. What
 * the opener starts runs on by itself, hence the waits after each successful open.
 */
#include "support/DesktopTestSupport.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "platform/linux/LinuxOpener.h"
#include "platform/linux/LinuxScriptApplets.h"
#include "support/Fixtures.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::platform;

TEST(ScriptApplets, CompileAndDecompile) {
    TempHome home;
    LinuxScriptApplets applets(AMBERVALE_APPLET_RUNNER);
    const fs::path bundle = home.path() / "Built.app";
    const std::string source = "do shell script \"echo hi\"";
    ASSERT_TRUE(applets.compile(source, bundle).ok());
    // The source has to survive the round trip through the bundle unchanged, quotes included.
    EXPECT_EQ(*applets.decompile(bundle), source);
    EXPECT_EQ(bundleString(bundle, "CFBundleExecutable"), "applet");
    EXPECT_TRUE(isExecutableFile(bundle / "Contents/MacOS/applet"));
    EXPECT_TRUE(readICNS(slurp(bundle / "Contents/Resources/applet.icns")).ok());

    EXPECT_FALSE(applets.compile(source, bundle).ok()); // never over an existing bundle
    EXPECT_FALSE(applets.compile("beep", home.path() / "Bad.app").ok());
    // A refused script must leave nothing behind, not even a partly written bundle.
    EXPECT_FALSE(fs::exists(home.path() / "Bad.app"));
    // The home folder exists but is not itself an applet bundle, so there is no script to read
    // from it.
    EXPECT_FALSE(applets.decompile(home.path()).ok());
    // Source and destination are both fine here; the missing runner program alone has to make the
    // compile fail.
    EXPECT_FALSE(LinuxScriptApplets(home.path() / "no-runner").compile(source, home.path() / "X.app").ok());

    // The applet runs its script, exit status included.
    ASSERT_TRUE(applets.compile("do shell script \"echo ran; exit 3\"", home.path() / "Run.app").ok());
    // The applet's executable is run directly. Its shell script prints "ran" and exits with 3, and
    // both must come through unchanged.
    auto ran = runProcess((home.path() / "Run.app/Contents/MacOS/applet").string(), {});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.output, "ran\n");
}

TEST(Opener, StartsBundlesDetachedAndTerminalScriptsInTheTerminal) {
    TempHome home;
    Environment env = home.environment();
    // The started application has to be still running when the second request is made, or that
    // request would rightly start it again and spoil the launch count.
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    const fs::path record = home.path() / "terminal-args";
    // The stub prints one argument per line into a .tmp file and then renames it. The rename
    // happens in one step within a folder, so once the record exists it is complete and the test
    // cannot read half of it.
    writeScript(home.path() / "bin/term", "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                              record.string() + ".tmp\" \"" + record.string() + "\"\n");
    env["TERMINAL"] = (home.path() / "bin/term").string();
    // Removed so that the opener sees the same environment whether or not the tests were started
    // from inside tmux.
    env.erase("TMUX");
    LinuxOpener opener(env);
    auto app = ClaudeAppBundle::create(paths().systemApplications);

    OpenRequest request;
    request.application = app.path().string();
    request.environment = {{"CLAUDE_CONFIG_DIR", "/cfg"}};
    request.arguments = {"--user-data-dir=/d"};
    ASSERT_TRUE(opener.open(request).ok());
    // A successful open says nothing yet about the application having recorded its launch, so the
    // test polls for the record.
    ASSERT_TRUE(waitUntil([&] { return app.launches().size() == 1; }, std::chrono::seconds(15)));
    // Without -n a running application is not started again; with -n it is.
    ASSERT_TRUE(opener.open(request).ok());
    request.newInstance = true;
    ASSERT_TRUE(opener.open(request).ok());
    // Three requests lead to two launches, because the middle one found the application already
    // running.
    ASSERT_TRUE(waitUntil([&] { return app.launches().size() == 2; }, std::chrono::seconds(15)));
    // The launched processes are ended through the pids they recorded, since open hands none back.
    for (const auto& launch : app.launches())
        ::kill(launch["pid"].get<pid_t>(), SIGKILL);
    Json first = app.launches()[0];
    EXPECT_EQ(first["args"], Json::array({"--user-data-dir=/d"}));
    EXPECT_EQ(first["env"].value("CLAUDE_CONFIG_DIR", ""), "/cfg");
    // The request sets CLAUDE_CONFIG_DIR but not HOME. Finding HOME here shows that the request's
    // variables are added to the opener's environment and do not replace it.
    EXPECT_EQ(first["env"].value("HOME", ""), home.path().string());

    OpenRequest script;
    script.target = (home.path() / "claude-work.command").string();
    ASSERT_TRUE(opener.open(script).ok());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(15)));
    // The terminal program gets two arguments, -e and the script's path, which the stub writes on
    // two lines.
    EXPECT_EQ(slurp(record), "-e\n" + *script.target + "\n");

    OpenRequest missing;
    missing.application = (home.path() / "Nowhere.app").string();
    EXPECT_FALSE(opener.open(missing).ok());
}

TEST(Opener, URLsGoToTheDesktopsHandlerAndFilesMustExist) {
    for (const auto& [target, url] : std::vector<std::pair<std::string, bool>>{{"https://claude.ai/download", true},
                                                                               {"file:///tmp/x.log", true},
                                                                               {"x-scheme+1.a://p", true},
                                                                               {"/home/u/trell.log", false},
                                                                               {"://nothing", false},
                                                                               {"1http://x", false},
                                                                               {"ht tp://x", false},
                                                                               {"mailto:someone", true},
                                                                               {"MailTo:a@b.example?body=x", true},
                                                                               {"mailto:", false},
                                                                               {"mailto", false}}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(isURL(target), url);
    }

    TempHome home;
    Environment env = home.environment();
    const fs::path record = home.path() / "xdg-open-args";
    writeScript(home.path() / "bin/xdg-open", "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                                  record.string() + ".tmp\" \"" + record.string() + "\"\n");
    // The stub's folder comes first, so it hides an installed xdg-open. The system folders stay on
    // the path because the stub itself needs mv.
    env["PATH"] = (home.path() / "bin").string() + ":/usr/bin:/bin";
    LinuxOpener opener(env);

    OpenRequest page;
    page.target = "https://cli.github.com/";
    ASSERT_TRUE(opener.open(page).ok());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(15)));
    EXPECT_EQ(slurp(record), "https://cli.github.com/\n");

    OpenRequest log;
    // This file is never created, so the request has to fail with an error of its own and not be
    // passed on to the handler.
    log.target = (home.path() / "trell.log").string();
    auto refused = opener.open(log);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The file " + *log.target + " does not exist.");
    EXPECT_EQ(refused.error().code, "missing");

    // A mail link is a URL: it goes to the handler as it is, never looked for as a file.
    std::filesystem::remove(record);
    OpenRequest mail;
    // The link contains '&' and a second "://", and has to reach the handler as a single argument
    // without being split or rewritten.
    mail.target = "mailto:ana@example.com?subject=Pair&body=ambervale://join/secret";
    ASSERT_TRUE(opener.open(mail).ok());
    // The earlier record was deleted above, so this wait cannot be satisfied by the web page's
    // arguments.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(15)));
    EXPECT_EQ(slurp(record), *mail.target + "\n");
}

// Only an administrator can start a process as another user, so only then can this be shown.
TEST(Opener, AnotherUsersProcessDoesNotCountAsRunning) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    const fs::path folder = makeTempDir("avexe");
    // User 65534 does not own the folder, so others need read and execute rights on it and on the
    // copied program to start it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // A private copy of sleep has a path that no unrelated process is running from, so the answer
    // depends on the two processes started here.
    const fs::path exe = folder / "Claude";
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);

    // Returns the pid of the copied program in both cases, because setpriv changes the user and
    // then replaces itself by exec. If exec fails, _exit ends the child at once, without running
    // the test program's exit handlers in it.
    auto start = [&](bool asNobody) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (asNobody)
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.c_str(),
                        "30", static_cast<char*>(nullptr));
            else
                ::execl(exe.c_str(), "Claude", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // Between fork and the last exec the link still names another program. An unreadable link sets
    // ec and yields an empty path, which counts as not running yet.
    auto runs = [&](pid_t pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe;
    };

    // The other user's process has to be checked while it is alone; once this user's copy runs as
    // well, the answer is expected to be yes.
    const pid_t theirs = start(true);
    ASSERT_TRUE(waitUntil([&] { return runs(theirs); }, std::chrono::seconds(15)));
    EXPECT_FALSE(isExecutableRunning(exe.string()));
    const pid_t mine = start(false);
    ASSERT_TRUE(waitUntil([&] { return runs(mine); }, std::chrono::seconds(15)));
    EXPECT_TRUE(isExecutableRunning(exe.string()));
    killAndReap(theirs);
    killAndReap(mine);
    fs::remove_all(folder);
}
