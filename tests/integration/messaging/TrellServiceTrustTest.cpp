// Which Claude Code versions the service trusts, and pausing while an untested one runs.

#include "TrellServiceFixture.h"

#include "core/common/Json.h"

#include <fstream>
#include <sstream>

namespace ambervale::messaging::test {
namespace {

// The parse is told not to throw, but `value` still needs a JSON object, so the entry must already
// be written when this is called. An object without a `version` key gives an empty string.
std::string claimedVersionIn(const fs::path& entry) {
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false).value("version", "");
}

// Both accounts run the same new version, so the test also shows that two sessions yield one
// trusted entry and one event.
TEST_F(TrellServiceTest, ANewVersionWhoseSessionsPassIsTrustedInTheFirstTickWithoutPausing) {
    peer("Work", "alpha", {.version = "2.1.400"});
    peer("Home", "beta", {.version = "2.1.400"});
    startService(twoAccounts());
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(s.autoTrusted, std::vector<std::string>{"2.1.400"});
    EXPECT_TRUE(s.untrustedVersions.empty());
    EXPECT_EQ(claimedVersionIn(entryIn("Work")), "2.1.400");
    // A second tick sees the version already trusted, so the count below must stay at one.
    service->refresh();
    s = service->settle();
    EXPECT_EQ(count(s, "Claude Code 2.1.400 passed the compatibility check and is now trusted."), 1u);
    // The settled status alone would hide a short pause in between, so each published snapshot is
    // checked.
    for (const auto& snapshot : publishedSnapshots())
        EXPECT_NE(snapshot.status.kind(), TrellStatus::Case::paused);
}

TEST_F(TrellServiceTest, AVersionThatFailsTheCheckPausesUntilItIsGone) {
    // The missing `updatedAt` key is what makes this session fail. The reference is kept so the
    // session can be found by address and removed later.
    auto& odd = peer("Work", "alpha", {.version = "2.1.400", .omitKeys = {"updatedAt"}});
    peer("Home", "beta");
    startService(twoAccounts());
    // Starting gives the first tick and this the second, hence two failed checks but a single
    // pause event.
    service->refresh();
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::paused("Claude Code 2.1.400 has not been tested with the trell."));
    EXPECT_EQ(texts(s.untrustedVersions), std::vector<std::string>{"2.1.400"});
    EXPECT_EQ(count(s, "Claude Code 2.1.400 did not pass the compatibility check."), 2u) << "once per tick";
    EXPECT_EQ(count(s, "Paused: untrusted Claude Code version 2.1.400."), 1u) << "only on entering the pause";
    // The pause covers the whole service: Home has no entry either, although its own session is
    // not the odd one.
    EXPECT_FALSE(fs::exists(trellSocket()));
    EXPECT_FALSE(fs::exists(entryIn("Home")));

    // With the switch off the list is only published.
    auto c = twoAccounts();
    c.pauseOnUnknownVersion = false;
    service->update(c);
    s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(texts(s.untrustedVersions), std::vector<std::string>{"2.1.400"});

    // Back on, and the odd session ends: the next tick runs again.
    service->update(twoAccounts());
    EXPECT_EQ(service->settle().status.kind(), TrellStatus::Case::paused);
    // Erasing the owning pointer ends the session and leaves `odd` dangling, so it must not be
    // used after this line.
    peers.erase(std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.get() == &odd; }));
    service->refresh();
    EXPECT_EQ(service->settle().status, TrellStatus::running());
}

TEST_F(TrellServiceTest, UntrustedListNamesVersionsFirstAndUnsupportedProtocolsOtherwise) {
    struct Case {
        const char* name;
        FakeClaudePeerOptions peer;
        bool autoTrust;
        std::vector<std::string> untrusted;
    };
    // In the second row both the version and the protocol are unsupported, yet only "2.1.9" is
    // listed: the protocol is named only when the version is trusted.
    const std::vector<Case> cases = {
        {"trusted version, protocol 2", {.peerProtocol = 2}, true, {"peer protocol 2"}},
        {"untrusted version and protocol 2", {.version = "2.1.9", .peerProtocol = 2}, true, {"2.1.9"}},
        {"no automatic trust", {.version = "2.1.10"}, false, {"2.1.10"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        peer("Work", "alpha", k.peer);
        auto c = twoAccounts();
        c.autoTrustCompatibleVersions = k.autoTrust;
        startService(c);
        auto s = service->settle();
        EXPECT_EQ(texts(s.untrustedVersions), k.untrusted);
        // The entry says what it is, so nobody has to take its text apart.
        ASSERT_EQ(s.untrustedVersions.size(), 1u);
        const UntrustedEntry& entry = s.untrustedVersions[0];
        // Exactly one of the two fields is set in an entry.
        EXPECT_EQ(entry.version.has_value(), !entry.peerProtocol.has_value());
        if (!entry.version) {
            EXPECT_EQ(entry.peerProtocol, 2);
        }
        EXPECT_EQ(s.status.kind(), TrellStatus::Case::paused);
        EXPECT_TRUE(s.autoTrusted.empty());
        // The prefix matches both the passed and the failed message, so this shows that neither
        // was reported.
        if (!k.autoTrust) {
            EXPECT_FALSE(hasEventStartingWith(s, "Claude Code 2.1.10"));
        }
        // The rows share the fixture's service and peers. The service is stopped and dropped
        // before its peers go, so the next row starts with neither.
        service->shutdown();
        service.reset();
        peers.clear();
    }
}

// The session's data is left at its defaults apart from the version, so the refused connection
// alone decides. One tick gives one event.
TEST_F(TrellServiceTest, ASessionWhoseSocketRefusesConnectionsFailsTheCheck) {
    peer("Work", "alpha", {.version = "2.1.400", .listen = false});
    startService(twoAccounts());
    auto s = service->settle();
    EXPECT_EQ(count(s, "Claude Code 2.1.400 did not pass the compatibility check."), 1u);
    EXPECT_TRUE(s.autoTrusted.empty());
}

} // namespace
} // namespace ambervale::messaging::test
