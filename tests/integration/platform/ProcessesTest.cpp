// The process questions from /proc, this user's running programs held by identity, and the tmux
// pane focuser against a real tmux server on a private socket.

#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/TmuxFocus.h"

#include "core/common/Process.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace ambervale;
using namespace ambervale::platform;
using namespace std::chrono_literals;

namespace {

TEST(TerminalPaths, OnlyPtysAndConsolesAreAccepted) {
    // The rejected paths include a missing number, trailing text after a valid device, a serial
    // line and a path that climbs out with "..", so the whole string has to match and not just its
    // beginning.
    const std::pair<const char*, bool> cases[] = {
        {"/dev/pts/3", true},          {"/dev/tty2", true},   {"/dev/pts/", false},    {"/dev/pts/3 x", false},
        {"/dev/pts/3;rm", false},      {"/dev/ttyS0", false}, {"/dev/console", false}, {"/tmp/pts/3", false},
        {"/dev/pts/../../etc", false}, {"?", false},
    };
    for (const auto& [path, ok] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(isTerminalDevicePath(path), ok);
    }
    // The major number sits above the low eight bits and the minor number within them. Pty majors
    // start at 136 and cover 256 terminals each, so major 137 with minor 1 gives (137 - 136) * 256
    // + 1 = 257.
    EXPECT_EQ(terminalDevice((136u << 8) | 3u), "/dev/pts/3");
    EXPECT_EQ(terminalDevice((137u << 8) | 1u), "/dev/pts/257");
    EXPECT_EQ(terminalDevice((4u << 8) | 1u), "/dev/tty1");
    // Major 4 is shared: minors below 64 are consoles, and from 64 on they are serial lines.
    EXPECT_FALSE(terminalDevice((4u << 8) | 64u)) << "a serial line";
    // Zero is what the kernel reports for a process without a controlling terminal.
    EXPECT_FALSE(terminalDevice(0));
}

// The program is looked up on PATH. A failed spawn is recorded as a test failure, and the caller
// has to reap the child.
pid_t spawnSleep() {
    const char* argv[] = {"sleep", "30", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
}

TEST(RunningApplications, FoundByIdentityAndSignalledOnlyWhileItHolds) {
    // The null argument means there is no desktop to work with, which is why activate has to fail
    // further down.
    LinuxRunningApplications apps(nullptr);
    const pid_t pid = spawnSleep();
    auto found = apps.find(pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::filesystem::path(found->executable).filename(), "sleep");
    const auto age = Clock::system().now() - found->launchDate;
    EXPECT_LT(std::chrono::abs(age), 5s) << "the launch time is the process start";
    EXPECT_FALSE(apps.isTerminated(*found));
    EXPECT_FALSE(apps.activate(*found)) << "no desktop, nothing to bring forward";

    // The same number with another start is another process: never signalled.
    auto other = *found;
    other.startTicks += 1;
    EXPECT_TRUE(apps.isTerminated(other));
    EXPECT_FALSE(apps.terminate(other));
    // With WNOHANG, 0 means the child exists and has not ended; its pid would come back had the
    // refused call killed it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running";

    EXPECT_TRUE(apps.terminate(*found));
    int status = 0;
    // The child is reaped before the next questions, and the status shows that terminate sent
    // SIGTERM and not a harder signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(apps.isTerminated(*found));
    EXPECT_FALSE(apps.terminate(*found));
    EXPECT_FALSE(apps.find(0));
}

// Gives each test its own tmux server on a socket in a fresh folder, so a server the user already
// runs is not touched. Session "one" has a single window and session "two" has two.
class TmuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        tmuxPath = findInSearchPath("tmux", path ? path : "");
        ASSERT_FALSE(tmuxPath.empty()) << "tmux is installed by the set-up";
        char dirTemplate[] = "/tmp/ambervale-tmux-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dirTemplate));
        dir = dirTemplate;
        socket = (dir / "server").string();
        // The empty configuration keeps personal settings out, such as a different first window
        // number, which would break the target "two:0".
        ASSERT_EQ(tmux({"-f", "/dev/null", "new-session", "-d", "-s", "one", "sleep 60"}).status, 0);
        ASSERT_EQ(tmux({"new-session", "-d", "-s", "two", "sleep 60"}).status, 0);
        // Without -d the new window becomes the current one of its session, and the test builds on
        // that.
        ASSERT_EQ(tmux({"new-window", "-t", "two", "sleep 60"}).status, 0);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no socket and so no server to
        // stop.
        if (!socket.empty())
            (void)tmux({"kill-server"});
        std::filesystem::remove_all(dir);
    }
    ProcessResult tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-S", socket});
        ProcessOptions options;
        Environment env = currentEnvironment();
        // With TMUX set, tmux would take itself to be running inside another session.
        env.erase("TMUX");
        options.environment = env;
        options.timeout = 10s;
        return runProcess(tmuxPath, arguments, options);
    }
    // "<tty> <pane id> <pane pid>" of the pane at `target`.
    std::vector<std::string> pane(const std::string& target) {
        // None of the three values contains a space, so splitting on whitespace gives exactly
        // three fields for a pane that exists. Tests check the count before they index.
        std::istringstream in(
            tmux({"display-message", "-p", "-t", target, "#{pane_tty} #{pane_id} #{pane_pid}"}).output);
        std::vector<std::string> fields;
        for (std::string f; in >> f;)
            fields.push_back(f);
        return fields;
    }
    std::string tmuxPath;
    std::filesystem::path dir;
    std::string socket;
};

TEST_F(TmuxTest, SelectsThePaneOnATerminalAndTheProcessTreeAgrees) {
    const auto first = pane("two:0");
    const auto second = pane("two:1");
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    // This is the starting point for the focus check: window 1 must be current first, or finding
    // window 0 selected later would prove nothing.
    ASSERT_EQ(pane("two")[1], second[1]) << "the newer window is the current one";

    // The pane's own process has that pane's terminal, read from /proc.
    ProcProcessTree tree;
    EXPECT_EQ(tree.terminal(std::stoi(first[2])), first[0]);
    EXPECT_EQ(tree.parent(::getpid()), ::getppid());
    EXPECT_EQ(tree.executable(::getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(tree.terminal(1)) << "init has no terminal";

    // The focuser is given the same socket arguments, so it talks to the private server.
    TmuxFocus focus(tmuxPath, {"-S", socket});
    ASSERT_TRUE(focus.focus(first[0]));
    EXPECT_EQ(pane("two")[1], first[1]) << "the window of that pane is selected";

    EXPECT_FALSE(focus.focus("/dev/pts/999999")) << "no pane there";
    // The text starts with a valid device, and " ; " separates commands in tmux. The has-session
    // call afterwards shows that the server is still alive.
    EXPECT_FALSE(focus.focus(first[0] + " ; kill-server")) << "only a device path is accepted";
    EXPECT_EQ(tmux({"has-session", "-t", "one"}).status, 0);
}

} // namespace
