// The update installer's script under the real bash, on bundles in folders whose names hold spaces,
// quotes, "$" and a backslash; the relaunch through the real setsid starts the recording stub. The
// launcher's own command lines are checked with fake systemd-run and setsid programs.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/updates/Updates.h"
#include "platform/linux/SessionLauncher.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::updates {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempHome;
using testing::waitUntil;

// Values go into the XML without escaping, so they must hold no character that is special there,
// such as "&" or "<". The identifier is a parameter because one test needs the bundle of another
// program.
std::string plist(const std::string& identifier, const std::string& version, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string><key>CFBundleShortVersionString</key><string>" + version +
           "</string><key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>\n";
}

// A bundle whose executable is a copy of the recording stub under `executable`; `marker` tells the
// old bundle from the new one.
fs::path makeBundle(const fs::path& at, const std::string& executable, const std::string& version,
                    const std::string& marker) {
    fs::create_directories(at / "Contents" / "MacOS");
    spit(at / "Contents" / "Info.plist", plist(Updates::builtInIdentifier, version, executable));
    spit(at / "Contents" / "marker", marker);
    // This overload throws if the target exists, so a second bundle with the same executable at
    // the same place ends the test instead of mixing two bundles. The copy keeps the stub's
    // permission bits and so stays executable.
    fs::copy_file(AMBERVALE_CLAUDE_APP_STUB, at / "Contents" / "MacOS" / executable);
    return at;
}

// A name of our own for the stub, so that pgrep sees no other test's processes (at most 15
// characters: the kernel's process name).
std::string uniqueExecutable() {
    // The remainder has at most eight digits, which keeps the name within 12 characters:
    // 4294967295 gives "avup94967295".
    std::random_device random;
    return "avup" + std::to_string(random() % 100000000);
}

// Fixture for running the generated script against real files and processes. The bundles differ in
// version and marker but share the executable's name, so the marker at the old path shows which
// one stands there after a run.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // Every character a path may hold that a shell would otherwise read.
        folder = home.path() / "Apps dir 'q' \"d\" $HOME \\x";
        fs::create_directories(folder);
        staging = home.path() / "Update $x 'y'";
        fs::create_directories(staging);
        exe = uniqueExecutable();
        oldApp = makeBundle(folder / "Ambervale.app", exe, "1.0", "old");
        newApp = makeBundle(staging / "Ambervale.app", exe, "2.0", "new");
        log = home.path() / "logs" / "update.log";
        ::setenv("DISPLAY", ":77", 1);
        ::setenv("CLAUDE_CONFIG_DIR", "/nowhere", 1);
    }
    void TearDown() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("CLAUDE_CONFIG_DIR");
        // The relaunched stub is detached and is no child of the test, so it can only be found by
        // name. "-x" demands the whole name, and the random digits keep the kill to this test's
        // own processes. This also runs after a failed assertion.
        runProcess("/usr/bin/pkill", {"-KILL", "-x", exe});
    }

    // Runs the script to its end under the real bash, relaunching through the real setsid.
    ProcessResult runScript(pid_t waitFor) {
        platform::SessionLauncher launcher("", "/usr/bin/setsid");
        const std::string text = Updates::installerScript(newApp, oldApp, waitFor, log, "test.install.0", launcher);
        const fs::path script = staging / "install.sh";
        spit(script, text);
        // The limit lies well above the 20 seconds the script may wait for the old process, so
        // even a full wait ends by itself with a status to check.
        return runProcess("/bin/bash", {script.string()}, {.timeout = std::chrono::seconds(60)});
    }

    // Returns one record for each start of the stub. A missing file means no start yet, which lets
    // callers poll this before the stub has written anything.
    std::vector<Json> launches() const {
        std::vector<Json> out;
        std::error_code ec;
        // The relaunch runs from the old path, where the new bundle stands after the swap, so the
        // record is looked for there and not in the staging folder.
        const fs::path file = oldApp / "Contents" / "launches.jsonl";
        if (!fs::exists(file, ec))
            return out;
        for (const auto& line : splitLines(slurp(file)))
            out.push_back(Json::parse(line));
        return out;
    }

    TempHome home;
    fs::path folder, staging, oldApp, newApp, log;
    std::string exe;
};

// A pid that no process has: a child that has ended and been reaped.
pid_t endedPid() {
    // Without the waitpid the child would stay a zombie, whose pid still counts as existing. The
    // child leaves through _exit so that it does not run the test program's exit handlers or flush
    // its buffers a second time.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(Installer, SwapsTheBundlesAndRelaunchesOnceWithTheDisplayAndNoClaudeSetting) {
    // A backup folder from an earlier run is already in the way. The swap must succeed in spite of
    // it and leave no such folder behind.
    fs::create_directories(oldApp.string() + ".old");
    spit(oldApp.string() + ".old/leftover", "from an earlier run");
    auto r = runScript(endedPid());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(oldApp / "Contents" / "marker"), "new");
    EXPECT_FALSE(fs::exists(oldApp.string() + ".old"));
    // The relaunched program is detached, so the script can end before the stub has written its
    // record.
    ASSERT_TRUE(waitUntil([&] { return !launches().empty(); }, std::chrono::seconds(10)));
    const auto all = launches();
    ASSERT_EQ(all.size(), 1u);
    const Json& env = all[0]["env"];
    EXPECT_EQ(env.value("DISPLAY", ""), ":77");
    // SetUp put CLAUDE_CONFIG_DIR into the environment, so there is at least one such variable
    // that the relaunch has to drop.
    for (const auto& [name, value] : env.items())
        EXPECT_FALSE(startsWith(name, "CLAUDE")) << name;
    const std::string text = slurp(log);
    EXPECT_NE(text.find(" installing " + newApp.string() + " over " + oldApp.string()), std::string::npos) << text;
    // The pid in the log must be the one the stub recorded about itself.
    EXPECT_NE(text.find(" done, running: " + all[0]["pid"].dump()), std::string::npos) << text;
}

TEST_F(Installer, WaitsForTheOldProcessToEnd) {
    pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl("/bin/sleep", "sleep", "1", nullptr);
        ::_exit(127);
    }
    // Reaped as soon as it ends, so that it does not linger as a zombie the script would wait for.
    std::thread reaper([sleeper] { ::waitpid(sleeper, nullptr, 0); });
    const auto started = std::chrono::steady_clock::now();
    auto r = runScript(sleeper);
    // The join comes before the first assertion that can return: destroying a thread that is still
    // joinable would terminate the whole test program.
    reaper.join();
    ASSERT_EQ(r.status, 0) << r.output;
    const auto took = std::chrono::steady_clock::now() - started;
    // The clock starts slightly after the one-second sleep does, so 100 ms of slack are allowed.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(15)) << "it waited the whole 20 s";
    EXPECT_EQ(slurp(oldApp / "Contents" / "marker"), "new");
}

TEST_F(Installer, AMissingNewBundleLeavesTheOldOneWhole) {
    fs::remove_all(newApp);
    auto r = runScript(endedPid());
    // A failed swap that was undone still counts as an orderly end. The status stays 0 and the
    // failure shows in the log.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(oldApp / "Contents" / "marker"), "old");
    EXPECT_TRUE(fs::exists(oldApp / "Contents" / "MacOS" / exe));
    EXPECT_NE(slurp(log).find("swap failed, restoring"), std::string::npos);
    // The old bundle must be the folder's only entry, so neither a backup nor a partial copy may
    // remain.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path(), oldApp) << "left beside the bundle: " << entry.path();
}

TEST_F(Installer, ACopyTheUserAlreadyStartedIsNotStartedAgain) {
    pid_t running = ::fork();
    if (running == 0) {
        const std::string path = (oldApp / "Contents" / "MacOS" / exe).string();
        ::setenv("AMBERVALE_STUB_LOG", (home.path() / "own.jsonl").c_str(), 1);
        ::execl(path.c_str(), path.c_str(), nullptr);
        ::_exit(127);
    }
    // Until exec has happened, the child still carries the test program's name and a search by
    // name would miss it. Its own log file proves that the stub is running. That log is kept apart
    // from launches(), which then shows only starts made by the script.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home.path() / "own.jsonl"); }, std::chrono::seconds(10)));
    // The running copy is killed and reaped right after the script, before the assertions, so that
    // a failure does not leave it behind.
    auto r = runScript(endedPid());
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(launches().empty());
    // The log names the copy that was already running.
    EXPECT_NE(slurp(log).find(" done, running: " + std::to_string(running)), std::string::npos);
}

TEST_F(Installer, AnotherUsersCopyDoesNotCount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    // A copy of the stub that the other user may run, in a folder it can read.
    const fs::path shared = testing::makeTempDir("avup");
    fs::permissions(shared, fs::perms(0755));
    fs::copy_file(AMBERVALE_CLAUDE_APP_STUB, shared / exe);
    pid_t other = ::fork();
    if (other == 0) {
        const std::string path = (shared / exe).string();
        ::setenv("AMBERVALE_STUB_LOG", "/dev/null", 1);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", path.c_str(),
                nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            // setpriv first changes the user and then becomes the stub, so both conditions hold
            // only once the stub itself runs. pgrep returns 0 only if a process matches.
            return runProcess("/usr/bin/pgrep", {"-x", "-u", "65534", exe}).status == 0;
        },
        std::chrono::seconds(10)));
    auto r = runScript(endedPid());
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    fs::remove_all(shared);
    ASSERT_EQ(r.status, 0) << r.output;
    // The other user's process has the same name, yet the script must still start its own copy.
    EXPECT_TRUE(waitUntil([&] { return launches().size() == 1; }, std::chrono::seconds(10)));
}

// Fixture for the command lines alone. The fakes record their arguments and never run the script,
// so the pid 4242 passed by the tests is never waited for.
class Launcher : public ::testing::Test {
protected:
    // A fake launcher program that records its arguments, one per line, and exits with `status`.
    fs::path fake(const std::string& name, int status, const std::string& says = "") {
        const fs::path path = home.path() / "bin" / name;
        fs::create_directories(path.parent_path());
        // The name and the message are pasted between single quotes and must hold none themselves.
        // The log lies beside the program and is appended to, so a second call would show up as
        // extra lines.
        spit(path, "#!/bin/bash\nprintf '%s\\n' \"$@\" >>\"$(dirname \"$0\")/" + name + ".log\"\necho '" + says +
                       "'\nexit " + std::to_string(status) + "\n");
        fs::permissions(path, fs::perms(0755));
        return path;
    }
    std::vector<std::string> recorded(const std::string& name) {
        return splitLines(slurp(home.path() / "bin" / (name + ".log")));
    }
    fs::path bundleIn(const fs::path& folder) {
        fs::create_directories(folder);
        return makeBundle(folder / "Ambervale.app", "Veltrane", "1.0", "old");
    }

    TempHome home;
};

TEST_F(Launcher, SystemdRunGetsAUnitOfItsOwn) {
    platform::SessionLauncher launcher(fake("systemd-run", 0), "");
    const fs::path oldApp = bundleIn(home.path() / "apps");
    const fs::path newApp = home.path() / "dl" / "Ambervale.app";
    fs::create_directories(newApp);
    auto job = Updates::installAndRelaunch(newApp, oldApp, 4242, launcher);
    ASSERT_TRUE(job.ok()) << job.error().message;
    EXPECT_TRUE(startsWith(job->label, "com.ambervale.veltrane.install."));
    // The length is checked first because the substr below subtracts 8 from it, which would wrap
    // around for a shorter label. A fitting label ends like "install.0A1B2C3D".
    ASSERT_EQ(job->label.size(), std::string("com.ambervale.veltrane.install.").size() + 8);
    for (char c : job->label.substr(job->label.size() - 8))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << job->label;
    EXPECT_EQ(job->script, newApp.parent_path() / (job->label + ".sh"));
    EXPECT_EQ(recorded("systemd-run"),
              (std::vector<std::string>{"--user", "--collect", "--quiet", "--unit=" + job->label, "--", "/bin/bash",
                                        job->script.string()}));
    // The script relaunches through a unit of its own, not the installer's.
    const std::string script = slurp(job->script);
    EXPECT_NE(script.find("'--unit=" + job->label + "-run$attempt'"), std::string::npos) << script;
    // lsregister is a macOS tool that a Linux script has no use for.
    EXPECT_EQ(script.find("lsregister"), std::string::npos);
}

TEST_F(Launcher, SetsidStartsTheScriptInASessionOfItsOwn) {
    platform::SessionLauncher launcher("", fake("setsid", 0));
    const fs::path oldApp = bundleIn(home.path() / "apps");
    const fs::path newApp = home.path() / "dl" / "Ambervale.app";
    fs::create_directories(newApp);
    auto job = Updates::installAndRelaunch(newApp, oldApp, 4242, launcher);
    ASSERT_TRUE(job.ok()) << job.error().message;
    const auto args = recorded("setsid");
    // Guards the step back by two from the end. Only the first and the last two arguments are
    // fixed; those between are left open.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args.front(), "-f");
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
              (std::vector<std::string>{"/bin/bash", job->script.string()}));
}

TEST_F(Launcher, AFailingLauncherIsReported) {
    platform::SessionLauncher launcher(fake("systemd-run", 1, "Failed to connect to bus"), "");
    const fs::path oldApp = bundleIn(home.path() / "apps");
    const fs::path newApp = home.path() / "dl" / "Ambervale.app";
    fs::create_directories(newApp);
    auto job = Updates::installAndRelaunch(newApp, oldApp, 4242, launcher);
    ASSERT_FALSE(job.ok());
    // The fake's output becomes the end of the message, without the newline that echo adds.
    EXPECT_EQ(job.error().message, "Could not start the installer: Failed to connect to bus");
}

TEST_F(Launcher, ABundleThatIsNotOursIsNeverReplaced) {
    platform::SessionLauncher launcher(fake("systemd-run", 0), "");
    const fs::path newApp = home.path() / "dl" / "Ambervale.app";
    fs::create_directories(newApp);
    const fs::path plain = home.path() / "usr" / "bin";
    fs::create_directories(plain);
    const fs::path other = home.path() / "other" / "Other.app";
    fs::create_directories(other / "Contents");
    spit(other / "Contents" / "Info.plist", plist("com.example.other", "1.0", "Other"));
    // Three ways to be no bundle of ours: a plain folder without Info.plist, a bundle with another
    // identifier, and a path that does not exist.
    for (const fs::path& target : {plain, other, home.path() / "missing.app"}) {
        SCOPED_TRACE(target.string());
        auto job = Updates::installAndRelaunch(newApp, target, 4242, launcher);
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error().message, Updates::notInBundleText);
    }
    // The fake creates its log on any call, so a missing log proves that the launcher was not
    // started for any of the targets.
    EXPECT_FALSE(fs::exists(home.path() / "bin" / "systemd-run.log"));
}

} // namespace
} // namespace ambervale::updates
