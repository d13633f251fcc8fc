// Starts the built Veltrane in a temporary home, with two accounts that take part in messaging, with
// a display (offscreen platform) and without, and stops it with SIGTERM.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "support/Fixtures.h"
#include "support/Spawn.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ambervale;
using ambervale::testing::TempHome;
using ambervale::testing::waitUntil;

namespace {

// Whether the running process has Qt loaded.
bool mapsQt(pid_t pid) {
    // The maps file lists the libraries mapped at the moment of the call, including ones loaded at
    // run time with dlopen, so the answer depends on what the process has loaded and not on what
    // its binary links.
    return ambervale::testing::slurp("/proc/" + std::to_string(pid) + "/maps").find("libQt6Core") != std::string::npos;
}

// Polls with WNOHANG so that a process that ignores the signal cannot hang the test. An empty
// result means the child was not reaped within the limit and the caller still has to kill it; a
// value means it was reaped, so its pid must not be used again.
std::optional<int> exitStatusWithin(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return std::nullopt;
    // Follows the shell's convention: a normal exit with 0 gives 0, while a process killed by
    // SIGTERM (15) gives 128 + 15 = 143. A check for 0 therefore also proves that the process
    // handled the signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Veltrane, RunsTheModelOnlyWithADisplayAndLeavesEveryAccountOnSigterm) {
    struct Case {
        const char* name;
        bool display; // with one, the display module and the model; without, the messaging service alone
    } cases[] = {
        {"with a display", true},
        {"without a display", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, so the configuration saved in the first case, with its
        // third account, cannot reach the second, which expects two.
        TempHome home;
        const std::filesystem::path sockets = home.path() / "socks";
        const std::filesystem::path first = home.path() / "first" / "sessions";
        const std::filesystem::path second = home.path() / "second" / "sessions";
        for (const auto& dir : {sockets, first, second})
            ASSERT_TRUE(createDirectories(dir, 0700).ok());
        Json config = {
            {"socketDir", sockets.string()},
            {"accounts", Json::array({
                             {{"sessionsDir", first.string()},
                              {"label", "first"},
                              {"allowedSessions", Json::array()},
                              {"enabled", true}},
                             {{"sessionsDir", second.string()},
                              {"label", "second"},
                              {"allowedSessions", Json::array()},
                              {"enabled", true}},
                         })},
        };
        home.write(".config/Veltrane/config.json", dumpPretty(config));

        Environment env = home.environment();
        env["PATH"] = "/usr/bin:/bin";
        // Both variables go first, because the test may itself run in a graphical session and the
        // case without a display must see neither.
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        if (c.display)
            env["WAYLAND_DISPLAY"] = "test-display";
        // Set in both cases, so only the display variable differs between them. The offscreen
        // platform connects to no compositor, so "test-display" need not exist.
        env["QT_QPA_PLATFORM"] = "offscreen";

        const pid_t pid = ambervale::testing::spawnProgram(AMBERVALE_VELTRANE_BIN, {}, env);
        ASSERT_GT(pid, 0);
        const std::string entry = std::to_string(pid) + ".json";
        const std::filesystem::path socket = sockets / (std::to_string(pid) + ".sock");
        bool joined = waitUntil(
            [&] {
                return std::filesystem::exists(first / entry) && std::filesystem::exists(second / entry) &&
                       std::filesystem::exists(socket);
            },
            std::chrono::seconds(30));
        // A failed ASSERT returns from the test at once, so the process has to be ended before it.
        if (!joined)
            ambervale::testing::killAndReap(pid);
        ASSERT_TRUE(joined) << "the service joined both accounts and listens";
        EXPECT_EQ(mapsQt(pid), c.display) << "Qt is loaded only with the display module";

        // The model's first refresh adds the default account and saves the configuration; the
        // service alone leaves the file as it was.
        auto saved = parseJson(home.read(".config/Veltrane/config.json"));
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(saved->at("accounts").size(), c.display ? 3u : 2u);

        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        auto status = exitStatusWithin(pid, std::chrono::seconds(30));
        if (!status)
            ambervale::testing::killAndReap(pid);
        // An empty optional never equals 0, so running out of time fails here as well.
        ASSERT_EQ(status, 0);
        EXPECT_FALSE(std::filesystem::exists(first / entry));
        EXPECT_FALSE(std::filesystem::exists(second / entry));
        EXPECT_FALSE(std::filesystem::exists(socket));
    }
}
