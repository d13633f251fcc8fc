// The transport against a stand-in Claude Code session running as its own process.

#include "core/messaging/Registry.h"
#include "core/messaging/UnixSocketClient.h"
#include "core/messaging/UnixSocketListener.h"

#include "fake-claude-peer/FakeClaudePeerProcess.h"
#include "support/RealProcesses.h"
#include "support/TempHome.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ambervale;
using namespace ambervale::messaging;
using ambervale::testing::FakeClaudePeer;
using ambervale::testing::FakeClaudePeerOptions;
using ambervale::testing::realProcesses;
using ambervale::testing::TempHome;

namespace {

// Each test has its own sessions folder, where peers write their entries, and its own sockets
// folder. The tests look at a peer from outside, through the registry scan and the socket, and
// steer it through the FakeClaudePeer handle.
class FakeClaudePeerTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path sessions = home.path() / "claude" / "sessions";
    fs::path socks = home.paths().socketsDir;

    void SetUp() override {
        fs::create_directories(sessions);
        fs::create_directories(socks);
        // Replaces the mode instead of adding to it, so the folder ends up as 0700 whatever the
        // umask was.
        fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
    }

    // Overwrites sessionsDir and fills in the socket path only when the caller left it empty:
    // "worker" listens at worker.sock in the sockets folder. On failure it records the error and
    // returns null, so callers must check the result before using it.
    std::unique_ptr<FakeClaudePeer> startPeer(FakeClaudePeerOptions options) {
        options.sessionsDir = sessions;
        if (options.socketPath.empty())
            options.socketPath = (socks / (options.name + ".sock")).string();
        std::string error;
        auto peer = FakeClaudePeer::start(options, &error);
        EXPECT_TRUE(peer) << error;
        return peer;
    }
};

TEST_F(FakeClaudePeerTest, ExchangesLinesWithOurTransportAndIsKnownByItsPid) {
    auto peer = startPeer({.name = "worker"});
    ASSERT_TRUE(peer);

    auto records = Registry::scan(sessions, ::getpid(), realProcesses());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, peer->pid());
    EXPECT_EQ(records[0].name, "worker");
    EXPECT_EQ(records[0].socketPath, peer->socketPath());
    EXPECT_TRUE(records[0].hasRequiredFields);

    ASSERT_TRUE(UnixSocketClient::send({"to the peer"}, peer->socketPath(), 5));
    EXPECT_EQ(peer->waitForLines(1), std::vector<std::string>{"to the peer"});
    EXPECT_TRUE(UnixSocketClient::probe(peer->socketPath()));

    // The peer sends as Claude Code does: an empty liveness connection, then one with the line.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, pid_t>> received;
    auto created = UnixSocketListener::create((socks / "ours.sock").string(), 256'000);
    ASSERT_TRUE(created);
    // The callback captures lock, arrived and received by reference. Declared after them, the
    // listener is destroyed before them.
    auto listener = std::move(*created);
    listener->start([&](std::string line, const PeerCredentials& from) {
        std::lock_guard guard(lock);
        received.emplace_back(std::move(line), from.pid);
        arrived.notify_all();
    });
    EXPECT_EQ(peer->send(listener->path(), "from the peer"), "");
    // Taken only after the send, because the callback needs the same mutex to store the line. The
    // predicate covers a line that arrived before the wait began, and after 10 seconds the size
    // check fails instead of the test hanging.
    std::unique_lock guard(lock);
    arrived.wait_for(guard, 10s, [&] { return !received.empty(); });
    // Exactly one entry also shows that the empty liveness connection does not reach the callback
    // as a line.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "from the peer");
    EXPECT_EQ(received[0].second, peer->pid()) << "the line can be traced to the session that wrote it";
}

TEST_F(FakeClaudePeerTest, MisbehavingPeers) {
    // Three different faults: "silent" has an entry but no listening socket, so connecting fails;
    // "deaf" accepts a connection but does not read; "partial" works but leaves a key out of its
    // entry.
    auto silent = startPeer({.name = "silent", .listen = false});
    auto deaf = startPeer({.name = "deaf", .read = false});
    auto partial = startPeer({.name = "partial", .omitKeys = {"updatedAt"}});
    ASSERT_TRUE(silent && deaf && partial);

    EXPECT_FALSE(UnixSocketClient::probe(silent->socketPath()));
    auto refused = UnixSocketClient::send({"x"}, silent->socketPath(), 5);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 makes this a test for a prefix, which leaves the
    // system's own error text after it open.
    EXPECT_EQ(refused.error().message.rfind("connect " + silent->socketPath() + ": ", 0), 0u);

    // The line is 8 << 20, or 8,388,608 bytes, far more than the socket buffers normally hold. A
    // smaller one could fit in them, and the send would succeed although the peer reads nothing.
    auto stuck = UnixSocketClient::send({std::string(8 << 20, 'x')}, deaf->socketPath(), 1);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message.rfind("write " + deaf->socketPath() + ": ", 0), 0u);

    auto records = Registry::scan(sessions, 0, realProcesses());
    // Broken peers are still listed: the one without a socket is counted, and the one without
    // updatedAt is only marked as lacking required fields.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "deaf");
    EXPECT_TRUE(records[0].hasRequiredFields);
    EXPECT_EQ(records[1].name, "partial");
    EXPECT_FALSE(records[1].hasRequiredFields);
}

TEST_F(FakeClaudePeerTest, EntriesComeAndGoWithTheSession) {
    auto closed = startPeer({.name = "closed"});
    auto crashed = startPeer({.name = "Ambervale"});
    ASSERT_TRUE(closed && crashed);
    // The paths are copied now because closed.reset() destroys the object that knows them.
    fs::path closedEntry = closed->entryPath();
    fs::path crashedEntry = crashed->entryPath();
    std::string crashedSocket = crashed->socketPath();
    crashed->setStatus("busy");
    auto records = Registry::scan(sessions, 0, realProcesses());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, "busy");

    closed.reset();
    EXPECT_FALSE(fs::exists(closedEntry));
    crashed->crash();
    EXPECT_TRUE(fs::exists(crashedEntry));
    // The crashed peer's entry is still on disk, yet the scan leaves it out, so a listed session
    // needs a living process and not just a file.
    EXPECT_TRUE(Registry::scan(sessions, 0, realProcesses()).empty());

    EXPECT_EQ(Registry::removeStaleTrellEntries(sessions, {"Ambervale"}, socks, realProcesses()), 1);
    EXPECT_FALSE(fs::exists(crashedEntry));
    // The clean-up deletes only a crashed run's own "<pid>.sock"; this socket has another name.
    EXPECT_TRUE(fs::exists(fs::symlink_status(crashedSocket)));
}

} // namespace
