// What the trell writes into its log when it drops a looping or too frequent message and when an
// untested Claude Code version starts, with stand-in sessions as processes of their own.

#include "core/messaging/PeerMessage.h"
#include "core/messaging/TrellService.h"

#include "fake-claude-peer/FakeClaudePeerProcess.h"
#include "platform/linux/LinuxProcessTable.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ambervale::messaging {
namespace {

namespace fs = std::filesystem;
using namespace ambervale::testing;

TEST(TrellEventLog, LoopsRateLimitAndAnUntestedVersionAreLogged) {
    TempHome home;
    const fs::path socks = home.paths().socketsDir;
    fs::create_directories(socks);
    fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path work = home.path() / ".claude-work" / "sessions";
    const fs::path personal = home.path() / ".claude" / "sessions";
    fs::create_directories(work);
    fs::create_directories(personal);

    TrellConfig config;
    config.socketDir = socks.string();
    config.trustedVersions = {"2.1.354"};
    config.maxMessagesPerMinute = 1;
    config.accounts = {{personal.string(), "Default", {"alpha"}, true}, {work.string(), "Work", {"beta"}, true}};
    auto alpha = FakeClaudePeer::start(
        {.sessionsDir = personal, .socketPath = (socks / "alpha.sock").string(), .name = "alpha"});
    auto beta =
        FakeClaudePeer::start({.sessionsDir = work, .socketPath = (socks / "beta.sock").string(), .name = "beta"});
    ASSERT_TRUE(alpha && beta);

    auto service =
        TrellService::create(config, nullptr, {.processes = std::make_shared<platform::LinuxProcessTable>()});
    service->start();
    ASSERT_EQ(service->settle().status, TrellStatus::running());
    const std::string trell = *service->settle().socketPath;

    ASSERT_EQ(alpha->send(trell, PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: one",
                                                       std::string(PeerMessage::hopID))),
              "");
    ASSERT_EQ(alpha->send(trell, PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: two", std::nullopt)), "");
    ASSERT_EQ(beta->waitForLines(1).size(), 1u);
    ASSERT_EQ(alpha->send(trell, PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: three", std::nullopt)),
              "");
    // Each line comes on a connection of its own, read on its own thread: the loop drop of "one" may
    // reach the service after "three", so look for the rate-limit drop among all events.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto events = service->settle().events;
            return std::any_of(events.begin(), events.end(),
                               [](const TrellEvent& e) { return e.text.starts_with("Dropped rate"); }) &&
                   std::any_of(events.begin(), events.end(),
                               [](const TrellEvent& e) { return e.text.ends_with("(loop)."); });
        },
        10s));

    // A session of a version nobody tested, whose entry lacks a key messaging needs.
    auto odd = FakeClaudePeer::start({.sessionsDir = work,
                                      .socketPath = (socks / "odd.sock").string(),
                                      .name = "odd",
                                      .version = "9.9.9",
                                      .omitKeys = {"updatedAt"}});
    ASSERT_TRUE(odd);
    service->refresh();
    EXPECT_EQ(service->settle().status.kind(), TrellStatus::Case::paused);
    service->shutdown();

    const std::string log = slurp(home.paths().logsDir() / "trell.log");
    for (const std::string& line : std::vector<std::string>{
             "[dropped] Dropped a message that already went through the trell (loop).",
             "[forwarded] alpha (Default) \u2192 beta (Work), 3 bytes",
             "[dropped] Dropped rate limit reached for " + alpha->socketPath() + ".",
             "[warning] Claude Code 9.9.9 did not pass the compatibility check.",
             "[warning] Paused: untrusted Claude Code version 9.9.9.",
             "[info] Left all accounts.",
         }) {
        EXPECT_NE(log.find("Z " + line + "\n"), std::string::npos) << line << "\n--- log:\n" << log;
    }
    EXPECT_EQ(log.find("@beta"), std::string::npos) << "message texts stay out of the log by default";
}

} // namespace
} // namespace ambervale::messaging
