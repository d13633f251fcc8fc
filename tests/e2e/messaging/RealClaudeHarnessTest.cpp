// The harness itself: a real session starts, registers, takes a prompt and answers from the script;
// and nothing it started outlives a test that is killed.

#include "core/common/Process.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ambervale::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealClaudeHarness, SessionRegistersTakesAPromptAndAnswersFromTheScript) {
    TempHome home;
    FakeMessagesAPI api(
        home.path() / "api",
        Json{{"rules", Json::array({Json{{"match", "harness-check"},
                                         {"steps", Json::array({Json::array({{{"text", "scripted reply"}}})})}}})}});
    ASSERT_TRUE(api.running());
    RealClaude session({.home = home.path(),
                        .configDir = home.path() / ".claude-work",
                        .workingDir = home.path() / "work",
                        .name = "harness",
                        .baseURL = api.baseURL()});
    ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();
    const Json entry = session.entry();
    EXPECT_EQ(entry.value("name", ""), "harness");
    EXPECT_EQ(entry.value("pid", 0), session.pid());
    EXPECT_EQ(entry.value("messagingSocketPath", ""), "/tmp/cc-socks/" + std::to_string(session.pid()) + ".sock");

    ASSERT_TRUE(session.type("harness-check please")) << session.diagnostics();
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& line : session.transcript())
                if (line.value("type", "") == "assistant" && line.dump().find("scripted reply") != std::string::npos)
                    return true;
            return false;
        },
        30s))
        << session.diagnostics();
    EXPECT_FALSE(session.userTurnsContaining("harness-check please").empty());
}

constexpr const char* reportVariable = "AMBERVALE_HARNESS_REPORT";

// This test runs twice: as itself, and as its own child (this program started again on this test
// with the report variable set), which starts a session, reports its processes and waits to be
// killed the way ctest kills a test at its time limit.
TEST(RealClaudeHarness, NothingOutlivesAKilledTestAndLeftoversOfAnEarlierRunAreEnded) {
    if (const char* report = std::getenv(reportVariable)) {
        TempHome home;
        FakeMessagesAPI api(home.path() / "api");
        ASSERT_TRUE(api.running());
        RealClaude session(
            {.home = home.path(), .workingDir = home.path() / "work", .name = "victim", .baseURL = api.baseURL()});
        ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();
        spit(report, Json{{"claude", session.pid()},
                          {"server", session.tmuxServerPid()},
                          {"api", api.pid()},
                          {"socket", session.socketPath()},
                          {"home", home.path().string()}}
                         .dump());
        std::this_thread::sleep_for(60s);
        FAIL() << "not killed";
    }

    // A server of the name the child's session will use, left running as a killed run of the old
    // harness left it: detached, with a process in its pane.
    const std::string tmux = findInSearchPath("tmux", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ASSERT_FALSE(tmux.empty());
    const fs::path leftoverSocket = RealClaude::tmuxSocketFor("victim");
    ASSERT_EQ(runProcess(tmux, {"-S", leftoverSocket.string(), "-f", "/dev/null", "new-session", "-d", "sleep", "300"},
                         {.timeout = 10s})
                  .status,
              0);
    const pid_t leftover =
        std::atoi(runProcess(tmux, {"-S", leftoverSocket.string(), "display-message", "-p", "-t", "0", "#{pane_pid}"},
                             {.timeout = 10s})
                      .output.c_str());
    ASSERT_TRUE(processRuns(leftover));

    TempHome home;
    const fs::path report = home.path() / "report.json";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::vector<std::string> variables{std::string(reportVariable) + "=" + report.string()};
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (home.path() / "child.log").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const bool reported = waitUntil([&] { return fs::exists(report); }, 60s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(reported) << slurp(home.path() / "child.log");
    EXPECT_FALSE(processRuns(leftover)) << "the leftover server was ended before the new one started";

    const Json started = Json::parse(slurp(report));
    for (const char* process : {"claude", "server", "api"}) {
        const pid_t pid = started.value(process, 0);
        EXPECT_GT(pid, 0) << process;
        EXPECT_TRUE(waitUntil([&] { return !processRuns(pid); }, 15s))
            << process << " (pid " << pid << ") outlived its test";
    }
    // Ended with SIGTERM, the session still removes its socket.
    const std::string socket = started.value("socket", "");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(socket); }, 10s)) << socket;
    // What the killed run leaves for the next one to sweep: its home, its server's socket, its record.
    std::error_code ec;
    fs::remove_all(started.value("home", ""), ec);
    fs::remove(leftoverSocket, ec);
    fs::remove(fs::path(leftoverSocket).replace_extension(".json"), ec);
}

} // namespace
} // namespace ambervale::testing
