// The headless service (Veltrane --headless) against hostile local input: floods, registry entries
// that would stall or swell a reader, connections held open, a receiver that never reads, crafted
// entries, control characters and signals. After each attack the service must still be up, within a
// memory bound, deliver a legitimate message, keep its log plain text, and leave nothing behind on
// SIGTERM.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Text.h"
#include "core/messaging/PeerMessage.h"
#include "core/messaging/UnixSocketClient.h"

#include "fake-claude-peer/FakeClaudePeerProcess.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ambervale::messaging::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ambervale::testing::FakeClaudePeer;
using ambervale::testing::FakeClaudePeerOptions;
using ambervale::testing::waitUntil;

// Under AddressSanitizer freed memory waits in the sanitizer's quarantine and every block carries
// redzones, so resident figures say nothing about the service's own bounds; they are checked in the
// plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentFiguresCount = false;
#else
constexpr bool residentFiguresCount = true;
#endif

// Resident memory of a process in KiB, 0 when it cannot be read.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> value)
            return value;
    return 0;
}

// Two accounts with one allowed session each (alpha in Work, beta in Home), and the headless
// service running over them in a home of its own.
class HostilePeerTest : public ::testing::Test {
protected:
    ambervale::testing::TempHome home;
    fs::path socks = home.path() / "socks";
    fs::path work = home.path() / "claude-work" / "sessions";
    fs::path personal = home.path() / "claude-home" / "sessions";
    std::unique_ptr<FakeClaudePeer> alpha;
    std::unique_ptr<FakeClaudePeer> beta;
    pid_t trell = -1;
    int counter = 0;

    void SetUp() override {
        for (const auto& dir : {socks, work, personal})
            ASSERT_TRUE(createDirectories(dir, 0700).ok());
        alpha = startPeer(work, "alpha");
        beta = startPeer(personal, "beta");
        ASSERT_TRUE(alpha && beta);
    }

    void TearDown() override {
        if (trell > 0)
            ambervale::testing::killAndReap(trell);
    }

    std::unique_ptr<FakeClaudePeer> startPeer(const fs::path& sessions, const std::string& name,
                                              FakeClaudePeerOptions o = {}) {
        o.sessionsDir = sessions;
        o.name = name;
        o.socketPath = (socks / (name + ".sock")).string();
        std::string error;
        auto peer = FakeClaudePeer::start(o, &error);
        EXPECT_TRUE(peer) << error;
        return peer;
    }

    // Writes the configuration (`extraAllowed` also may use messaging in Home) and starts the service.
    void startTrell(const std::vector<std::string>& extraAllowed = {}, std::int64_t maxMessageBytes = 64'000) {
        Json homeAllowed = Json::array({"beta"});
        for (const auto& name : extraAllowed)
            homeAllowed.push_back(name);
        Json config = {{"socketDir", socks.string()},
                       {"trustedVersions", Json::array({"2.1.354"})},
                       {"maxMessagesPerMinute", 1000},
                       {"maxMessageBytes", maxMessageBytes},
                       {"accounts", Json::array({{{"sessionsDir", work.string()},
                                                  {"label", "Work"},
                                                  {"allowedSessions", Json::array({"alpha"})},
                                                  {"enabled", true}},
                                                 {{"sessionsDir", personal.string()},
                                                  {"label", "Home"},
                                                  {"allowedSessions", homeAllowed},
                                                  {"enabled", true}}})}};
        home.write(".config/Veltrane/config.json", dumpPretty(config));
        std::vector<std::string> env;
        for (const auto& [k, v] : home.environment())
            env.push_back(k + "=" + v);
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = AMBERVALE_VELTRANE;
        char headless[] = "--headless";
        char* argv[] = {program.data(), headless, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&trell, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(entry(work)) && fs::exists(entry(personal)); }, 20s))
            << "the service joined both accounts";
    }

    std::string trellSocket() const { return (socks / (std::to_string(trell) + ".sock")).string(); }
    fs::path entry(const fs::path& sessions) const { return sessions / (std::to_string(trell) + ".json"); }
    fs::path logFile() const { return home.paths().stateHome / "Veltrane" / "trell.log"; }

    // The end of the log, for failure messages.
    std::string logTail() const {
        auto text = readFile(logFile());
        if (!text)
            return "(no log)";
        return text->substr(text->size() > 2000 ? text->size() - 2000 : 0);
    }

    bool alive() const { return trell > 0 && ::kill(trell, 0) == 0 && ::waitpid(trell, nullptr, WNOHANG) == 0; }

    // alpha writes to beta through the service; true when beta has it within `limit`.
    bool delivers(std::chrono::milliseconds limit = 10s) {
        const std::string text = "ping " + std::to_string(++counter);
        if (!alpha
                 ->send(trellSocket(),
                        PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: " + text, std::nullopt))
                 .empty())
            return false;
        // beta receives nothing but these pings, so the n-th ping is its n-th line.
        const auto lines = beta->waitForLines(static_cast<std::size_t>(counter), limit);
        for (const auto& line : lines)
            if (auto m = PeerMessage::parse(line); m && m->text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Every record of the log is plain text: no control character but tab and line feed, valid UTF-8,
    // no line or paragraph separator, and every line a record or its indented continuation.
    ::testing::AssertionResult logIsWellFormed() {
        std::string text;
        if (auto read = readFile(logFile()))
            text = *read;
        if (text.empty())
            return ::testing::AssertionFailure() << "no log";
        if (!isValidUTF8(text))
            return ::testing::AssertionFailure() << "not UTF-8";
        for (unsigned char c : text)
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
                return ::testing::AssertionFailure() << "control character " << int(c);
        if (text.find("\u2028") != std::string::npos || text.find("\u2029") != std::string::npos ||
            text.find("\u0085") != std::string::npos)
            return ::testing::AssertionFailure() << "a line or paragraph separator";
        for (const auto& line : splitLines(text))
            if (!(line.size() > 20 && line[4] == '-' && line[10] == 'T') && line.rfind("    ", 0) != 0)
                return ::testing::AssertionFailure() << "a line that is no record: " << line.substr(0, 80);
        return ::testing::AssertionSuccess();
    }

    // SIGTERM (or `signal`): a clean exit that leaves no entry and no socket.
    void stopsCleanly(int signal = SIGTERM) {
        ASSERT_TRUE(alive());
        ASSERT_EQ(::kill(trell, signal), 0);
        int status = -1;
        const bool ended = waitUntil([&] { return ::waitpid(trell, &status, WNOHANG) == trell; }, 15s, 20ms);
        ASSERT_TRUE(ended) << "the service did not stop";
        trell = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const auto& dir : {work, personal})
            for (const auto& file : fs::directory_iterator(dir))
                EXPECT_NE(file.path().filename().string().find(".json"), std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(work), {}), 1) << "only alpha's entry is left";
        EXPECT_EQ(std::distance(fs::directory_iterator(personal), {}), 1) << "only beta's entry is left";
        std::size_t sockets = 0;
        for (const auto& file : fs::directory_iterator(socks))
            sockets += file.is_socket() ? 1 : 0;
        EXPECT_EQ(sockets, 2u) << "only the sessions' sockets are left";
    }
};

TEST_F(HostilePeerTest, AFloodOfLargeLinesFromMadeUpSendersKeepsMemoryBoundedAndDeliveryQuick) {
    startTrell();
    ASSERT_TRUE(delivers());
    const long idle = residentKiB(trell);
    std::atomic<long> peak{0};
    std::atomic<bool> flooding{true};
    std::thread watcher([&] {
        while (flooding) {
            peak = std::max(peak.load(), residentKiB(trell));
            std::this_thread::sleep_for(20ms);
        }
    });
    // Six writers, each line 250 KB of a made-up sender address.
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 60; ++i) {
                const std::string from =
                    "/tmp/" + std::to_string(w) + "-" + std::to_string(i) + std::string(250'000, 'f');
                (void)UnixSocketClient::send({PeerMessage::envelope(from, "x", "@beta: flood", std::nullopt)},
                                             trellSocket(), 5);
            }
        });
    // A legitimate message in the middle of the flood still arrives in good time.
    EXPECT_TRUE(delivers(15s)) << logTail();
    for (auto& w : writers)
        w.join();
    flooding = false;
    watcher.join();
    EXPECT_TRUE(alive());
    if (residentFiguresCount) {
        EXPECT_LT(peak.load(), idle + 200'000) << "resident memory during the flood, KiB (idle " << idle << ")";
    }
    ASSERT_TRUE(delivers());
    // Back near the idle level once the queue has drained.
    if (residentFiguresCount) {
        EXPECT_TRUE(waitUntil([&] { return residentKiB(trell) < idle + 40'000; }, 10s))
            << residentKiB(trell) << " KiB after the flood, " << idle << " KiB idle";
    }
    EXPECT_TRUE(logIsWellFormed());
    stopsCleanly();
}

TEST_F(HostilePeerTest, EntriesThatAreFifosOrHugeDoNotStallOrSwellTheService) {
    startTrell();
    // A name swapped between a file and a FIFO while messages are routed, and a huge valid entry.
    const fs::path swapped = personal / "999999.json";
    const fs::path huge = personal / (std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(huge);
        out << Json{{"pid", ::getpid()}, {"name", std::string(10'000'000, 'h')}}.dump();
    }
    for (int i = 0; i < 10; ++i) {
        fs::remove(swapped);
        if (i % 2 == 0)
            ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
        else
            ambervale::testing::spit(swapped, R"({"pid": 999999, "name": "swap"})");
        ASSERT_TRUE(delivers(5s)) << "round " << i << "\n" << logTail();
    }
    if (residentFiguresCount) {
        EXPECT_LT(residentKiB(trell), 100'000);
    }
    fs::remove(swapped);
    fs::remove(huge);
    stopsCleanly();
}

TEST_F(HostilePeerTest, ConnectionsHeldOpenByOneProcessDoNotShutOthersOut) {
    startTrell();
    // 64 connections from this process, each with a line begun and never finished.
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, trellSocket().c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            (void)::send(fd, "{", 1, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    EXPECT_TRUE(delivers()) << "a session of another process still gets through";
    for (int fd : held)
        ::close(fd);
    EXPECT_TRUE(waitUntil(
        [&] {
            auto log = readFile(logFile());
            return log && log->find("Refused a connection from pid " + std::to_string(::getpid())) != std::string::npos;
        },
        5s))
        << "the refusal is in the log";
    stopsCleanly();
}

TEST_F(HostilePeerTest, AReceiverThatNeverReadsDelaysOthersByOneSendTimeAtMost) {
    auto gamma = startPeer(personal, "gamma", {.read = false});
    ASSERT_TRUE(gamma);
    startTrell({"gamma"}, 2'000'000);
    // More than a socket's buffer takes, so the first of them waits out the send time limit.
    const std::string big = "@gamma: " + std::string(900'000, 'g');
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(alpha->send(trellSocket(), PeerMessage::envelope(alpha->socketPath(), "alpha", big, std::nullopt)),
                  "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(delivers(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "one send time limit (5 s) and a margin";
    gamma.reset();
    stopsCleanly();
}

TEST_F(HostilePeerTest, CraftedEntriesNeitherDeleteALiveSocketNorRaiseADeadSession) {
    // A dead run's entry, named like the service, that names beta's socket.
    const pid_t dead = [] {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }();
    ambervale::testing::spit(
        work / (std::to_string(dead) + ".json"),
        Json{{"pid", dead}, {"name", "Ambervale"}, {"entrypoint", "cli"}, {"messagingSocketPath", beta->socketPath()}}
            .dump());
    // A session whose pid runs (this test) but started at another time: a reused pid.
    ambervale::testing::spit(personal / (std::to_string(::getpid()) + ".json"),
                             Json{{"pid", ::getpid()},
                                  {"name", "ghost"},
                                  {"procStart", "1"},
                                  {"messagingSocketPath", (socks / "ghost.sock").string()}}
                                 .dump());
    startTrell({"ghost"});
    EXPECT_TRUE(fs::exists(fs::symlink_status(beta->socketPath())));
    EXPECT_FALSE(fs::exists(work / (std::to_string(dead) + ".json"))) << "the stale entry itself goes";
    EXPECT_TRUE(delivers());
    ASSERT_EQ(
        alpha->send(trellSocket(), PeerMessage::envelope(alpha->socketPath(), "alpha", "@ghost: boo", std::nullopt)),
        "");
    bool told = false;
    for (const auto& line : alpha->waitForLines(1, 5s))
        if (auto m = PeerMessage::parse(line);
            m && m->text.find("no live session named \"ghost\"") != std::string::npos)
            told = true;
    EXPECT_TRUE(told) << "a reused pid does not keep a dead session alive";
    fs::remove(personal / (std::to_string(::getpid()) + ".json"));
    stopsCleanly();
}

TEST_F(HostilePeerTest, ControlCharactersInNamesReachTheLogEscapedAndSighupStopsCleanly) {
    auto evil = startPeer(personal, "evil\x1b[2J\x07\u2028\u0085x");
    ASSERT_TRUE(evil);
    startTrell();
    // Not on the allow list: rejected, with its name in the log.
    ASSERT_EQ(evil->send(trellSocket(), PeerMessage::envelope(evil->socketPath(), "evil", "@alpha: hi", std::nullopt)),
              "");
    ASSERT_TRUE(waitUntil(
        [&] {
            auto log = readFile(logFile());
            return log && log->find("[rejected] From evil") != std::string::npos;
        },
        5s));
    EXPECT_TRUE(logIsWellFormed());
    evil.reset();
    stopsCleanly(SIGHUP);
}

} // namespace
} // namespace ambervale::messaging::test
