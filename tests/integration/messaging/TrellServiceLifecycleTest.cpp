// Joining and leaving accounts, the service's own registry entries and socket, status decisions.

#include "TrellServiceFixture.h"

#include "core/common/Json.h"
#include "core/messaging/ConfigStore.h"
#include "core/messaging/Registry.h"
#include "support/RealProcesses.h"

#include <fstream>
#include <sstream>

namespace ambervale::messaging::test {
namespace {

// A missing or broken file gives a discarded value instead of an exception, so a test can fail on
// `is_object()` with a clear message.
Json readEntry(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

TEST_F(TrellServiceTest, StartJoinsEveryAccountListensAndShutdownLeavesNothingBehind) {
    auto c = twoAccounts();
    c.trustedVersions = {"2.1.360", "2.1.354"};
    startService(c);
    auto s = service->settle();

    ASSERT_EQ(s.status, TrellStatus::running()) << s.status.detail().value_or("");
    EXPECT_EQ(s.socketPath, trellSocket());
    EXPECT_EQ(s.joinedAccounts, (std::vector<std::string>{"Work", "Home"}));
    EXPECT_TRUE(fs::exists(trellSocket()));
    const std::string pid = std::to_string(::getpid());
    // The order is part of the check: the service reports its socket before the first join, and
    // the joins follow the order of the accounts in the config.
    EXPECT_EQ(texts(s),
              (std::vector<std::string>{"Ambervale started (pid " + pid + ").", "Listening on " + trellSocket() + ".",
                                        "Joined Work as \"Ambervale\".", "Joined Home as \"Ambervale\"."}));

    const Json work = readEntry(entryIn("Work"));
    const Json homeEntry = readEntry(entryIn("Home"));
    ASSERT_TRUE(work.is_object());
    EXPECT_EQ(work["name"], "Ambervale");
    EXPECT_EQ(work["pid"], ::getpid());
    EXPECT_EQ(work["messagingSocketPath"], trellSocket());
    EXPECT_EQ(work["version"], "2.1.360") << "the highest trusted version, not the last one listed";
    EXPECT_EQ(work["cwd"], ConfigStore::directory().string());
    EXPECT_EQ(work["procStart"], Registry::procStartText(::getpid(), ambervale::testing::realProcesses()));
    EXPECT_NE(work["sessionId"], homeEntry["sessionId"]) << "one session id per account";
    for (auto key : Registry::requiredKeys)
        EXPECT_TRUE(work.contains(std::string(key))) << key;

    // Taken before shutdown, so that the last check can show that leaving the accounts changed the
    // state without a publish.
    const std::size_t before = publishCount();
    service->shutdown();
    EXPECT_FALSE(fs::exists(entryIn("Work")));
    EXPECT_FALSE(fs::exists(entryIn("Home")));
    EXPECT_FALSE(fs::exists(trellSocket()));
    // Settling still works after shutdown and returns the final state, including the event for
    // leaving.
    s = service->settle();
    EXPECT_EQ(count(s, "Left all accounts."), 1u);
    EXPECT_TRUE(s.joinedAccounts.empty());
    EXPECT_FALSE(s.socketPath);
    EXPECT_EQ(publishCount(), before) << "shutting down publishes nothing";
}

TEST_F(TrellServiceTest, EveryTickUntilRunningEndsWithoutSocketOrEntry) {
    struct Case {
        const char* name;
        // A function rather than a finished config, because the account folders are made through
        // the fixture when the case runs.
        std::function<TrellConfig(TrellServiceTest&)> config;
        TrellStatus status;
    };
    // Built once, since both the config and the expected sentence need exactly this path.
    const std::string missing = (home.path() / "no-socks").string();
    const std::vector<Case> cases = {
        {"disabled",
         [](TrellServiceTest& t) {
             auto c = t.twoAccounts();
             c.enabled = false;
             return c;
         },
         TrellStatus::disabled()},
        {"one account", [](TrellServiceTest& t) { return t.config({t.account("Work")}); },
         TrellStatus::waiting("Waiting for a second account.")},
        {"second account disabled",
         [](TrellServiceTest& t) {
             auto c = t.twoAccounts();
             c.accounts[1].enabled = false;
             return c;
         },
         TrellStatus::waiting("Waiting for a second account.")},
        {"second folder missing",
         [](TrellServiceTest& t) {
             auto c = t.twoAccounts();
             // Turns ".../claude-Home/sessions" into ".../claude-Home/sessions-gone", which nobody
             // creates. The account stays enabled, so the missing folder alone keeps it from
             // counting.
             c.accounts[1].sessionsDir += "-gone";
             return c;
         },
         TrellStatus::waiting("Waiting for a second account.")},
        {"no sockets folder",
         [missing](TrellServiceTest& t) {
             auto c = t.twoAccounts();
             c.socketDir = missing;
             return c;
         },
         TrellStatus::waiting("Waiting for Claude Code to create " + missing + ".")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startService(c.config(*this));
        auto s = service->settle();
        EXPECT_EQ(s.status, c.status);
        EXPECT_FALSE(s.socketPath);
        EXPECT_FALSE(fs::exists(trellSocket()));
        EXPECT_FALSE(fs::exists(entryIn("Work")));
        EXPECT_FALSE(fs::exists(entryIn("Home")));
        // Each case starts from nothing: the socket and entry names depend on the pid, which is
        // the same for all cases, so leftovers of one would show up in the next.
        service->shutdown();
        service.reset();
    }
}

TEST_F(TrellServiceTest, StartsOnceTheSocketsFolderAppears) {
    auto c = twoAccounts();
    c.socketDir = (home.path() / "later").string();
    startService(c);
    EXPECT_EQ(service->settle().status.kind(), TrellStatus::Case::waiting);
    fs::create_directories(c.socketDir);
    fs::permissions(c.socketDir, fs::perms::owner_all, fs::perm_options::replace);
    // The timer is an hour away, so the test asks for the tick that finds the new folder.
    service->refresh();
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(s.joinedAccounts.size(), 2u);
}

TEST_F(TrellServiceTest, SwitchedOffLeavesOnceAndComesBackWithTheSameSessionIds) {
    auto c = twoAccounts();
    startService(c);
    ASSERT_EQ(service->settle().status, TrellStatus::running());
    const auto workId = readEntry(entryIn("Work"))["sessionId"];

    c.enabled = false;
    // The update and the refresh both reach the service while it is switched off. The count of one
    // below shows that leaving is reported on the change and not again on later ticks.
    service->update(c);
    service->refresh();
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::disabled());
    EXPECT_EQ(count(s, "Left all accounts."), 1u);
    EXPECT_FALSE(fs::exists(entryIn("Work")));
    EXPECT_FALSE(fs::exists(trellSocket()));

    c.enabled = true;
    service->update(c);
    s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    // The entry file was deleted in between, so the id must come from the running service and not
    // from the old file.
    EXPECT_EQ(readEntry(entryIn("Work"))["sessionId"], workId);
    // One from the first start and one from coming back. The events from before the switch-off are
    // still in the list.
    EXPECT_EQ(count(s, "Listening on " + trellSocket() + "."), 2u);
}

TEST_F(TrellServiceTest, AnAccountSwitchedOffIsLeftAloneWhileTheOthersRun) {
    // Three accounts, because the service needs two to run: with Lab switched off, Work and Home
    // are enough to keep it going.
    auto c = config({account("Work"), account("Home"), account("Lab")});
    startService(c);
    ASSERT_EQ(service->settle().joinedAccounts.size(), 3u);
    c.accounts[2].enabled = false;
    service->update(c);
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(count(s, "Left Lab."), 1u);
    EXPECT_EQ(count(s, "Left all accounts."), 0u);
    EXPECT_FALSE(fs::exists(entryIn("Lab")));
    EXPECT_TRUE(fs::exists(entryIn("Work")));
    EXPECT_EQ(s.joinedAccounts, (std::vector<std::string>{"Work", "Home"}));
}

TEST_F(TrellServiceTest, RenamingRewritesEntriesAndClearsStaleOnesOfTheNewName) {
    auto c = twoAccounts();
    startService(c);
    ASSERT_EQ(service->settle().status, TrellStatus::running());

    // A crashed earlier run under the new name: a dead pid and its socket in the sockets folder.
    auto& ghost = peer("Home", "Relay");
    const fs::path ghostEntry = ghost.entryPath();
    // A run of the service listens on "<pid>.sock"; that is the file a crash leaves.
    const std::string ghostSocket = (socks / (std::to_string(ghost.pid()) + ".sock")).string();
    ghost.crash();
    fs::rename(ghost.socketPath(), ghostSocket);
    // Shows that the crash left the entry behind. Without this, the later check that the entry is
    // gone could pass for the wrong reason.
    ASSERT_TRUE(fs::exists(ghostEntry));

    c.trellName = "Relay";
    service->update(c);
    auto s = service->settle();
    EXPECT_EQ(readEntry(entryIn("Work"))["name"], "Relay");
    EXPECT_EQ(readEntry(entryIn("Home"))["name"], "Relay");
    EXPECT_FALSE(fs::exists(ghostEntry));
    EXPECT_FALSE(fs::exists(ghostSocket));
    EXPECT_FALSE(hasEventStartingWith(s, "Joined Work as \"Relay\"")) << "a rename is not a new join";
}

TEST_F(TrellServiceTest, AnEntryThatCannotBeWrittenFailsEveryTickAndLeavesNoOtherEntry) {
    auto c = twoAccounts();
    // A folder where our entry file should be: the atomic write cannot replace it.
    fs::create_directories(entryIn("Home"));
    startService(c);
    auto s = service->settle();
    // Must stop the test on failure, since the next line reads the detail without checking that
    // there is one.
    ASSERT_EQ(s.status.kind(), TrellStatus::Case::failed);
    // The same sentence serves as status detail and as event text, which is why it can be counted
    // among the events below.
    const std::string sentence = *s.status.detail();
    EXPECT_NE(sentence.find(entryIn("Home").filename().string()), std::string::npos) << sentence;
    // Work comes before Home in the config and has nothing wrong with it. It must still end up
    // without an entry, because a join that fails for one account is given up for all.
    EXPECT_FALSE(fs::exists(entryIn("Work")));
    EXPECT_FALSE(fs::exists(trellSocket()));
    service->refresh();
    s = service->settle();
    // One from the tick at start and one from the refresh.
    EXPECT_EQ(count(s, sentence), 2u) << "an error event on every tick";
    EXPECT_EQ(s.events.front().kind, TrellEvent::Kind::info); // "Left all accounts." follows each error
}

// The limit for one line is twice the message limit, but at least 256000 bytes. With 200000 that
// makes 400000, so a line of 390000 fits; with 1000 the minimum applies, so 250000 fits and 600000
// does not. A line that fits is read whole and then refused as too large a message, and that
// answer proves it was read.
TEST_F(TrellServiceTest, ListenerLineLimitFollowsTheMessageLimit) {
    struct Case {
        const char* name;
        std::int64_t maxMessageBytes;
        std::size_t lineBytes;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"twice a large limit", 200'000, 390'000, true},
        {"at least 256000 bytes", 1'000, 250'000, true},
        {"far beyond 256000 bytes", 1'000, 600'000, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = twoAccounts();
        c.maxMessageBytes = k.maxMessageBytes;
        startService(c);
        // No beta is started, yet the expected answer is about the size, so the size is checked
        // before the destination is looked up.
        auto& alpha = peer("Work", "alpha");
        ASSERT_EQ(service->settle().status, TrellStatus::running());
        // The text is sized so the whole line lands near `lineBytes`.
        const std::string failed = trySendToTrell(alpha, "alpha", "@beta: " + std::string(k.lineBytes - 400, 'x'));
        if (k.handled) {
            ASSERT_EQ(failed, "");
            auto answers = received(alpha, 1);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].text.rfind("[Ambervale] Not delivered: the message is larger than ", 0), 0u);
        } else {
            // Cut off once too much waits for a line feed; the sender may see its connection closed.
            auto s = service->settle();
            EXPECT_EQ(s.rejected, 0) << ::testing::PrintToString(texts(s));
        }
        service->shutdown();
        service.reset();
        // The next round starts another alpha with the same name and socket path, so this one has
        // to be gone first.
        peers.clear();
    }
}

TEST_F(TrellServiceTest, ANewSocketsFolderTakesEffectOnlyAfterTheNextTeardown) {
    auto c = twoAccounts();
    startService(c);
    ASSERT_EQ(service->settle().status, TrellStatus::running());
    const fs::path other = home.path() / "other-socks";
    fs::create_directories(other);
    c.socketDir = other.string();
    // The accounts stay joined through this update. Their entries name the old socket, so moving
    // the listener now would leave sessions with a path that no longer answers.
    service->update(c);
    auto s = service->settle();
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(s.socketPath, trellSocket()) << "the listener is kept";
    EXPECT_EQ(readEntry(entryIn("Work"))["messagingSocketPath"], trellSocket());

    c.enabled = false;
    // There is no settling between the two updates. The off state must still be carried out before
    // the on state, because the teardown is what lets the new folder take effect.
    service->update(c);
    c.enabled = true;
    service->update(c);
    s = service->settle();
    const std::string moved = (other / (std::to_string(::getpid()) + ".sock")).string();
    EXPECT_EQ(s.socketPath, moved);
    EXPECT_EQ(readEntry(entryIn("Home"))["messagingSocketPath"], moved);
    EXPECT_FALSE(fs::exists(trellSocket()));
}

TEST_F(TrellServiceTest, TimerTicksAtOnceAndThenRepeats) {
    auto o = options();
    // The interval runs in real time: nothing moves the manual clock here, yet the ticks arrive.
    o.tickInterval = 20ms;
    startService(twoAccounts(), o);
    // The condition ignores the snapshot and looks at the publish count, since the repeated ticks
    // are what is being waited for.
    auto s = settleUntil([&](const TrellSnapshot&) { return publishCount() >= 3; });
    EXPECT_GE(publishCount(), 3u);
    EXPECT_EQ(s.status, TrellStatus::running());
    EXPECT_EQ(count(s, "Joined Work as \"Ambervale\"."), 1u) << "later ticks rewrite, they do not join again";
}

// Parts are compared as numbers, from left to right. 10 beats 9 although it sorts lower as text,
// and 2.10.0 beats both 2.9.9 and 2.1.400 because the second part decides. When one version is the
// start of the other, the longer one wins, so 2.1.0 beats 2.1. An empty list falls back to a fixed
// version.
TEST(TrellServiceVersions, EntriesClaimTheHighestTrustedVersion) {
    struct Case {
        std::vector<std::string> trusted;
        std::string claimed;
    };
    const std::vector<Case> cases = {
        {{}, "2.1.347"},
        {{"2.1.354", "2.1.347"}, "2.1.354"},
        {{"2.1.10", "2.1.9"}, "2.1.10"},
        {{"2.9.9", "2.10.0", "2.1.400"}, "2.10.0"},
        {{"2.1", "2.1.0"}, "2.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed);
        EXPECT_EQ(TrellService::claimedVersion(c.trusted), c.claimed);
    }
}

} // namespace
} // namespace ambervale::messaging::test
