// One running copy per user, with real processes in a temporary home: later starts of the same
// program reach the running copy and end; a start of another executable replaces it, cleanly when it
// quits and with SIGKILL when it does not; a lock left by a killed copy is taken over.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace ambervale;
using ambervale::testing::TempHome;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A child process whose standard output and error go to a file of the home.
struct Child {
    pid_t pid = -1;
    fs::path log;
    std::optional<int> status;

    std::string output() const {
        std::error_code ec;
        return fs::exists(log, ec) ? ambervale::testing::slurp(log) : std::string();
    }
    bool said(const std::string& text) const { return output().find(text) != std::string::npos; }
    // The exit status (128 + N when killed by signal N), once the child has ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = 30s) {
        if (status)
            return status;
        int raw = 0;
        if (waitUntil([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, limit))
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status;
    }
    void end() {
        if (!status && pid > 0) {
            ::kill(pid, SIGKILL);
            wait(10s);
        }
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sockets = home.path() / "socks";
        first = home.path() / "first" / "sessions";
        second = home.path() / "second" / "sessions";
        for (const auto& dir : {sockets, first, second})
            ASSERT_TRUE(createDirectories(dir, 0700).ok());
        Json account = {{"allowedSessions", Json::array()}, {"enabled", true}};
        Json config = {{"socketDir", sockets.string()}, {"accounts", Json::array()}};
        for (const auto& [dir, label] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
            account["sessionsDir"] = dir.string();
            account["label"] = label;
            config["accounts"].push_back(account);
        }
        home.write(".config/Veltrane/config.json", dumpPretty(config));
        env = home.environment();
        env["PATH"] = "/usr/bin:/bin";
        env.erase("DISPLAY");
        env["WAYLAND_DISPLAY"] = "test-display";
        env["QT_QPA_PLATFORM"] = "offscreen";
    }
    // Every child ends with its test, whichever way the test ends.
    void TearDown() override {
        for (auto& child : started)
            child.end();
    }

    // The fixture owns the child; the reference stays valid until the test ends.
    Child& start(const std::string& program, const std::vector<std::string>& arguments = {}) {
        Child& child = started.emplace_back();
        child.log = home.path() / ("log-" + std::to_string(started.size()) + ".txt");
        std::vector<std::string> entries;
        for (const auto& [key, value] : env)
            entries.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int log = ::open(child.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        child.pid = ::fork();
        if (child.pid == 0) {
            // A copy must not outlive the test, even one the test never got to end (a killed test).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(log);
        return child;
    }

    fs::path instanceSocket() const { return home.path() / "run" / "Veltrane" / "instance.sock"; }
    std::string entry(const Child& c) const { return std::to_string(c.pid) + ".json"; }
    fs::path serviceSocket(const Child& c) const { return sockets / (std::to_string(c.pid) + ".sock"); }
    // The copy has joined both accounts and listens on the instance socket.
    bool running(const Child& c) const {
        return fs::exists(first / entry(c)) && fs::exists(second / entry(c)) && fs::exists(serviceSocket(c)) &&
               fs::exists(instanceSocket());
    }
    // Another executable: the same program copied to a file of its own, with its display module.
    std::string otherExecutable() const {
        const fs::path built = AMBERVALE_VELTRANE_BIN;
        const fs::path folder = home.path() / "update";
        fs::create_directories(folder);
        fs::copy_file(built, folder / "Veltrane", fs::copy_options::overwrite_existing);
        fs::copy_file(built.parent_path() / "veltrane-gui.so", folder / "veltrane-gui.so",
                      fs::copy_options::overwrite_existing);
        return (folder / "Veltrane").string();
    }

    TempHome home;
    fs::path sockets, first, second;
    Environment env;
    std::deque<Child> started;
};

TEST_F(SingleInstanceTest, LaterStartsOfTheSameProgramHandOverAndEnd) {
    Child& running_copy = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(running_copy); })) << running_copy.output();
    EXPECT_TRUE(running_copy.said("no system tray here; the panel opens as a window")) << running_copy.output();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* heard;
    } cases[] = {
        {"a link", {"ambervale://join?invite=1"}, "handed over 1 link(s)"},
        {"two links and an option", {"claude://a", "--show", "sessions", "veltrane://b"}, "handed over 2 link(s)"},
        {"a bare start", {}, "asked for the panel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child& later = start(AMBERVALE_VELTRANE_BIN, c.arguments);
        EXPECT_EQ(later.wait(), 0) << later.output();
        EXPECT_TRUE(waitUntil([&] { return running_copy.said(c.heard); }, 10s)) << running_copy.output();
        EXPECT_TRUE(later.output().empty()) << later.output();
        later.end(); // a copy that did not hand over must not outlive the test
    }
    EXPECT_FALSE(running_copy.wait(0ms)) << "the running copy still runs";
    EXPECT_EQ(::kill(running_copy.pid, SIGTERM), 0);
    EXPECT_EQ(running_copy.wait(), 0);
    EXPECT_FALSE(fs::exists(instanceSocket()));
}

TEST_F(SingleInstanceTest, ShowOpensItsWindowInTheRunningCopyAndAFirstRunWithItSkipsTheWelcome) {
    const fs::path defaultsFile = home.path() / ".config" / "Veltrane" / "defaults.json";
    auto welcomeShown = [&] {
        std::error_code ec;
        return fs::exists(defaultsFile, ec) &&
               ambervale::testing::slurp(defaultsFile).find("\"welcomeShown\"") != std::string::npos;
    };
    // A first run with --show opens that window and never the welcome one.
    Child& running_copy = start(AMBERVALE_VELTRANE_BIN, {"--show", "sessions"});
    ASSERT_TRUE(waitUntil([&] { return running(running_copy); })) << running_copy.output();
    std::this_thread::sleep_for(1500ms); // well past the welcome window's 0.6 s
    EXPECT_FALSE(welcomeShown()) << "--show leaves the first run's welcome for the next plain start";

    // A later start with --show hands the id over and ends with status 0.
    Child& later = start(AMBERVALE_VELTRANE_BIN, {"--show", "settings"});
    EXPECT_EQ(later.wait(), 0) << later.output();
    EXPECT_TRUE(waitUntil([&] { return running_copy.said("another start asked to show settings"); }, 10s))
        << running_copy.output();
    EXPECT_FALSE(running_copy.said("no window \"settings\"")) << running_copy.output();
    EXPECT_FALSE(running_copy.said("asked for the panel")) << "a start with only --show does not open the panel";
    EXPECT_EQ(::kill(running_copy.pid, SIGTERM), 0);
    EXPECT_EQ(running_copy.wait(), 0);

    // The next plain start is a first run's: the welcome window opens and is recorded.
    Child& plain = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(plain); })) << plain.output();
    EXPECT_TRUE(waitUntil(welcomeShown, 10s)) << plain.output();
    EXPECT_FALSE(plain.said("no window \"welcome\"")) << plain.output();
}

TEST_F(SingleInstanceTest, AnotherExecutableReplacesTheRunningCopyAfterItsCleanQuit) {
    Child& old = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(old); })) << old.output();

    Child& update = start(otherExecutable());
    EXPECT_EQ(old.wait(), 0) << old.output();
    EXPECT_TRUE(old.said("another executable asked this copy to quit")) << old.output();
    // The old copy's quit left every account before the new one took over.
    EXPECT_FALSE(fs::exists(first / entry(old)));
    EXPECT_FALSE(fs::exists(second / entry(old)));
    EXPECT_FALSE(fs::exists(serviceSocket(old)));
    ASSERT_TRUE(waitUntil([&] { return running(update); })) << update.output();
    EXPECT_TRUE(update.said("replaced the copy of another executable (pid " + std::to_string(old.pid) + ")"))
        << update.output();
    EXPECT_FALSE(update.said("killed"));

    // The new copy is the one that later starts reach: the first program is another executable to it.
    Child& back = start(AMBERVALE_VELTRANE_BIN);
    EXPECT_EQ(update.wait(), 0) << update.output();
    EXPECT_TRUE(waitUntil([&] { return running(back); })) << back.output();
}

TEST_F(SingleInstanceTest, ACopyThatIgnoresTheRequestIsKilledAfterFourSeconds) {
    Child& stubborn = start(AMBERVALE_STUBBORN_COPY);
    ASSERT_TRUE(waitUntil([&] { return stubborn.said("ready"); })) << stubborn.output();

    const auto before = std::chrono::steady_clock::now();
    Child& fresh = start(AMBERVALE_VELTRANE_BIN);
    EXPECT_EQ(stubborn.wait(), 128 + SIGKILL);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 4s);
    ASSERT_TRUE(waitUntil([&] { return running(fresh); })) << fresh.output();
    EXPECT_TRUE(fresh.said("which had to be killed")) << fresh.output();
}

TEST_F(SingleInstanceTest, TheLockOfAKilledCopyIsTakenOver) {
    Child& killed = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(killed); })) << killed.output();
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(instanceSocket())) << "the killed copy left its socket file";
    ASSERT_TRUE(fs::exists(first / entry(killed))) << "and its registry entries";

    Child& next = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(next); })) << next.output();
    // The service's start-up removes the dead copy's entries and socket.
    EXPECT_TRUE(waitUntil([&] {
        return !fs::exists(first / entry(killed)) && !fs::exists(second / entry(killed)) &&
               !fs::exists(serviceSocket(killed));
    }));
    Child& later = start(AMBERVALE_VELTRANE_BIN, {"claude://x"});
    EXPECT_EQ(later.wait(), 0);
    EXPECT_TRUE(waitUntil([&] { return next.said("handed over 1 link(s)"); }, 10s)) << next.output();
}

// --- Hostile starts of the same user and folders of another user ---

// A connection to the instance socket that sends nothing.
int connectIdle(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `line` on a fresh connection and returns the answer line.
std::string ask(const fs::path& socketPath, const std::string& line) {
    const int fd = connectIdle(socketPath);
    if (fd < 0)
        return "no connection";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    std::string answer;
    char buffer[512];
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    while (answer.find('\n') == std::string::npos && ::poll(&entry, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find('\n'));
}

TEST_F(SingleInstanceTest, IdleConnectionsNeitherEndTheRunningCopyNorBlockLaterStarts) {
    // The running copy gets the usual 1,024 descriptors; the test, room for more idle connections.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    Child& running_copy = start(AMBERVALE_VELTRANE_BIN);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(waitUntil([&] { return running(running_copy); })) << running_copy.output();
    std::vector<int> idle;
    for (int i = 0; i < 1'100; ++i)
        if (int fd = connectIdle(instanceSocket()); fd >= 0)
            idle.push_back(fd);
    EXPECT_GE(idle.size(), 1'000u);
    std::this_thread::sleep_for(500ms);

    Child& later = start(AMBERVALE_VELTRANE_BIN, {"claude://after-the-flood"});
    EXPECT_EQ(later.wait(), 0) << later.output();
    EXPECT_TRUE(waitUntil([&] { return running_copy.said("handed over 1 link(s)"); }, 10s)) << running_copy.output();
    EXPECT_TRUE(fs::exists(instanceSocket()));
    for (int fd : idle)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(SingleInstanceTest, ACopyOutOfDescriptorsListensAgainOnceItHasSome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime makes a pipe to check whether memory can be read (the first time it
    // checks an object's type, for one), so a copy left without descriptors reports false errors and
    // stops. The plain build runs this test.
    GTEST_SKIP() << "a copy without descriptors cannot run under the sanitizers' runtime";
#endif
    // The copy starts with the usual limit; once it has settled, it is left only a few descriptors
    // more than it holds, so that idle connections use them up and accepting fails. Counting the
    // copy itself, rather than an earlier one, keeps a busy machine's slower start-up out of it.
    Child& starved = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(starved); })) << starved.output();
    std::this_thread::sleep_for(500ms);
    std::size_t held = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/" + std::to_string(starved.pid) + "/fd"))
        ++held;
    rlimit limit{};
    ASSERT_EQ(::prlimit(starved.pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = held + 12;
    ASSERT_EQ(::prlimit(starved.pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i)
        if (int fd = connectIdle(instanceSocket()); fd >= 0)
            idle.push_back(fd);
    std::this_thread::sleep_for(1500ms);
    for (int fd : idle)
        ::close(fd);
    // Within a few seconds the copy listens again and takes the next start's link.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(instanceSocket()); }, 10s)) << starved.output();
    Child& later = start(AMBERVALE_VELTRANE_BIN, {"claude://again"});
    EXPECT_EQ(later.wait(), 0) << later.output();
    EXPECT_TRUE(waitUntil([&] { return starved.said("handed over 1 link(s)"); }, 10s)) << starved.output();
    EXPECT_TRUE(starved.said("the instance socket listens again")) << starved.output();
}

TEST_F(SingleInstanceTest, ARefusedHandOverIsAnsweredWithItsReason) {
    Child& running_copy = start(AMBERVALE_VELTRANE_BIN);
    ASSERT_TRUE(waitUntil([&] { return running(running_copy); })) << running_copy.output();

    std::vector<std::string> links;
    for (int i = 0; i < 65; ++i)
        links.push_back("claude://link-" + std::to_string(i));
    Child& many = start(AMBERVALE_VELTRANE_BIN, links);
    EXPECT_EQ(many.wait(), 1) << many.output();
    EXPECT_TRUE(many.said("refused the request: The request holds more than 64 links.")) << many.output();
    EXPECT_FALSE(many.said("does not answer")) << many.output();

    const std::string tooLong = "{\"open\":[\"claude://" + std::string(70'000, 'x') + "\"]}\n";
    EXPECT_EQ(ask(instanceSocket(), tooLong), "{\"error\":\"The request is longer than 65536 bytes.\"}");
    EXPECT_EQ(ask(instanceSocket(), "{\"open\":3}\n").substr(0, 10), "{\"error\":\"");
    EXPECT_EQ(ask(instanceSocket(), "{\"open\":[]}\n"), "{\"ok\":true}");
    EXPECT_FALSE(running_copy.wait(0ms)) << "the running copy still runs";
}

TEST_F(SingleInstanceTest, ANameTakenInTheSharedTemporaryFolderIsPassedBy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    // Without a runtime folder, another user made "Veltrane-<uid>" first, as a folder or a link.
    env.erase("XDG_RUNTIME_DIR");
    const fs::path temp = home.path() / "shared-tmp";
    fs::create_directories(temp);
    ::chmod(temp.c_str(), 01777);
    env["TMPDIR"] = temp.string();
    const fs::path taken = temp / ("Veltrane-" + std::to_string(::geteuid()));
    const fs::path own = fs::path(env["XDG_STATE_HOME"]) / "Veltrane" / "runtime" / "instance.sock";
    for (const char* form : {"folder", "link"}) {
        SCOPED_TRACE(form);
        fs::remove_all(taken);
        if (std::string(form) == "folder") {
            fs::create_directory(taken);
            ::chmod(taken.c_str(), 0700);
        } else {
            fs::create_directory_symlink(home.path() / "nowhere", taken);
        }
        ASSERT_EQ(::lchown(taken.c_str(), 65534, 65534), 0);
        Child& first_copy = start(AMBERVALE_VELTRANE_BIN);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(own); })) << first_copy.output();
        Child& later = start(AMBERVALE_VELTRANE_BIN, {"claude://x"});
        EXPECT_EQ(later.wait(), 0) << later.output();
        EXPECT_TRUE(waitUntil([&] { return first_copy.said("handed over 1 link(s)"); }, 10s)) << first_copy.output();
        EXPECT_EQ(::kill(first_copy.pid, SIGTERM), 0);
        EXPECT_EQ(first_copy.wait(), 0);
    }
}

} // namespace
