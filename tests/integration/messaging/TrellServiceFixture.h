/*
 * Runs a real service inside the test process, against account folders in a temporary home and
 * fake peers that are separate processes. A test builds a config, starts the service and its
 * peers, sends lines to the socket named after the test's own pid, then checks the snapshot that
 * settling returns or the lines a peer received. Config, peers and entry paths use one folder
 * scheme, so all of them meet in the same sessions folders. The publish callback shares a locked
 * list with the test body. Teardown stops the service before it drops the peers.
 */
#pragma once
// A temporary home with account folders, a private sockets folder, stand-in Claude Code sessions as
// processes of their own, and a service on a manual clock whose every published snapshot is kept.

#include "core/messaging/PeerMessage.h"
#include "core/messaging/TrellService.h"

#include "fake-claude-peer/FakeClaudePeerProcess.h"
#include "platform/linux/InotifyFolderWatch.h"
#include "support/ManualClock.h"
#include "support/RealProcesses.h"
#include "support/TempHome.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace ambervale::messaging {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TrellStatus. A failed status comparison then prints the title and detail.
inline void PrintTo(const TrellStatus& status, std::ostream* out) {
    *out << status.title() << " (" << status.detail().value_or("") << ")";
}
} // namespace ambervale::messaging

namespace ambervale::messaging::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ambervale::testing::FakeClaudePeer;
using ambervale::testing::FakeClaudePeerOptions;

class TrellServiceTest : public ::testing::Test {
public:
    ambervale::testing::TempHome home;
    // Initialised from `home`, so it must stay declared after it.
    fs::path socks = home.paths().socketsDir;
    ManualClock clock;
    std::vector<std::unique_ptr<FakeClaudePeer>> peers;
    std::shared_ptr<TrellService> service;

    void SetUp() override {
        fs::create_directories(socks);
        fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override {
        // A test may have shut the service down already, so shutdown can run twice here. The
        // publish callback uses `lock_` and `published_`, which are declared after `service` and
        // destroyed before it, so the service is let go here while both still exist.
        if (service)
            service->shutdown();
        service.reset();
        peers.clear();
    }

    // The sessions folder of account `folder`, created.
    fs::path sessionsDir(const std::string& folder) {
        // The label "Work" gives "<home>/claude-Work/sessions". `entryIn` builds the same path and
        // must change together with this one.
        fs::path dir = home.path() / ("claude-" + folder) / "sessions";
        fs::create_directories(dir);
        return dir;
    }

    // Creates the sessions folder as a side effect. A test that wants a missing folder therefore
    // changes the path afterwards.
    AccountConfig account(const std::string& label, std::vector<std::string> allowed = {}) {
        return AccountConfig{sessionsDir(label), label, std::move(allowed), true};
    }

    TrellConfig config(std::vector<AccountConfig> accounts) {
        TrellConfig c;
        c.accounts = std::move(accounts);
        c.socketDir = socks.string();
        c.trustedVersions = {"2.1.354"};
        return c;
    }

    // Work (alpha may use messaging) and Home (beta may).
    TrellConfig twoAccounts() { return config({account("Work", {"alpha"}), account("Home", {"beta"})}); }

    TrellService::Options options() {
        TrellService::Options o{.processes = ambervale::testing::sharedRealProcesses()};
        o.folderWatch = platform::InotifyFolderWatch::create();
        // The service gets a pointer to the fixture's clock, so the fixture has to outlive the
        // service.
        o.clock = &clock;
        o.tickInterval = std::chrono::hours(1); // ticks come from start, update and refresh only
        return o;
    }

    void startService(const TrellConfig& c, TrellService::Options o) {
        // Overwrites the fixture's one service slot. Tests that start several services in a loop
        // shut down and reset the previous one first.
        service = TrellService::create(
            c,
            [this](const TrellSnapshot& s) {
                std::lock_guard guard(lock_);
                published_.push_back(s);
            },
            std::move(o));
        service->start();
    }
    void startService(const TrellConfig& c) { startService(c, options()); }

    FakeClaudePeer& peer(const std::string& accountLabel, const std::string& name, FakeClaudePeerOptions o = {}) {
        o.sessionsDir = sessionsDir(accountLabel);
        o.name = name;
        // The default, such as "Work-alpha.sock", cannot clash with the service's own "<pid>.sock"
        // in the same folder.
        if (o.socketPath.empty())
            o.socketPath = (socks / (accountLabel + "-" + name + ".sock")).string();
        std::string error;
        auto started = FakeClaudePeer::start(o, &error);
        // A function that returns a reference cannot use ASSERT, so the failure is recorded here
        // and the throw below ends the test.
        EXPECT_TRUE(started) << error;
        if (!started)
            throw std::runtime_error("fake peer did not start: " + error);
        peers.push_back(std::move(started));
        // The vector holds pointers, so this reference stays valid while more peers are added,
        // until `peers` is cleared.
        return *peers.back();
    }

    // The service runs in the test process, so its socket and entry files carry the test's own
    // pid.
    std::string trellSocket() const { return (socks / (std::to_string(::getpid()) + ".sock")).string(); }
    fs::path entryIn(const std::string& accountLabel) const {
        return home.path() / ("claude-" + accountLabel) / "sessions" / (std::to_string(::getpid()) + ".json");
    }

    // `from` sends `text` to the trell as Claude Code does.
    void sendToTrell(FakeClaudePeer& from, const std::string& name, const std::string& text,
                     const std::optional<std::string>& hopChain = std::nullopt) {
        // A failed ASSERT leaves this helper but not the calling test, which carries on.
        ASSERT_EQ(trySendToTrell(from, name, text, hopChain), "");
    }
    // What failed, or empty.
    std::string trySendToTrell(FakeClaudePeer& from, const std::string& name, const std::string& text,
                               const std::optional<std::string>& hopChain = std::nullopt) {
        return from.send(trellSocket(), PeerMessage::envelope(from.socketPath(), name, text, hopChain));
    }

    // The messages `peer` received, parsed, once at least `count` have arrived.
    std::vector<InboundMessage> received(FakeClaudePeer& peer, std::size_t count) {
        std::vector<InboundMessage> out;
        for (const auto& line : peer.waitForLines(count))
            if (auto m = PeerMessage::parse(line))
                out.push_back(*m);
        return out;
    }

    // Waits until the service's state satisfies `condition` (the service works while this polls).
    TrellSnapshot settleUntil(const std::function<bool(const TrellSnapshot&)>& condition,
                              std::chrono::milliseconds limit = 10s) {
        // Measured in real time, because the manual clock stands still unless a test moves it.
        // When the limit passes, the last snapshot is returned without a failure, so callers still
        // have to assert what they waited for.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        TrellSnapshot s = service->settle();
        while (!condition(s) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            s = service->settle();
        }
        return s;
    }

    std::size_t publishCount() {
        std::lock_guard guard(lock_);
        return published_.size();
    }
    std::vector<TrellSnapshot> publishedSnapshots() {
        std::lock_guard guard(lock_);
        return published_;
    }

    // Event texts, oldest first.
    // The untrusted list as shown.
    static std::vector<std::string> texts(const std::vector<UntrustedEntry>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list)
            out.push_back(entry.text());
        return out;
    }
    static std::vector<std::string> texts(const TrellSnapshot& s) {
        std::vector<std::string> out;
        // The service keeps the newest event at the front, so walking backwards gives the order in
        // which things happened.
        for (auto it = s.events.rbegin(); it != s.events.rend(); ++it)
            out.push_back(it->text);
        return out;
    }
    static std::size_t count(const TrellSnapshot& s, const std::string& text) {
        auto t = texts(s);
        // Counts whole texts that are equal. For the start of a text there is
        // `hasEventStartingWith`.
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
    }
    static bool hasEventStartingWith(const TrellSnapshot& s, const std::string& prefix) {
        for (const auto& e : s.events)
            if (e.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

private:
    // Guards `published_`, which the service's callback fills while the test thread reads it.
    std::mutex lock_;
    std::vector<TrellSnapshot> published_;
};

} // namespace ambervale::messaging::test
