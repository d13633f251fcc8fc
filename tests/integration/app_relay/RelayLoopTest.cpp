// The relay service's poll loop against the local relay back end: what one tick asks of the relay,
// the pace, presence, the pair synchronisation and the failures it shows.

#include "app/services/relay/RelayService.h"
#include "core/relay/RelayError.h"
#include "support/RelayHarness.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::app::fixtures::RelayDevice;
using ambervale::app::fixtures::runFor;
using ambervale::app::fixtures::settle;
using ambervale::localrelay::Fault;
using ambervale::localrelay::LocalRelay;

namespace {

// Drives a relay service tick by tick on a hand-moved clock and checks what reaches the local
// relay and what the service then shows. A case plants its rows, files or faults, builds the
// service with make(), starts it and lets queued work run through settle or runFor; without that
// step nothing moves. Expectations are read from the back end's request log, which cases empty
// with clearLog to count a single stretch of time. The fixture holds one relay and two devices,
// while table cases that need untouched state build a World each.
const relay::SymmetricKey pairKey(std::string(32, 'k'));

// A fresh back end with two devices, for one case of a table.
struct World {
    // Members are initialised from top to bottom, so the back end is listening and the clock and
    // folder exist before the two devices are built from them. Moving a or b up would use members
    // not yet constructed.
    LocalRelay back;
    int port = back.start();
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    ambervale::testing::TempHome place;
    RelayDevice a{back, clock, place.path() / "a", "A"};
    RelayDevice b{back, clock, place.path() / "b", "B"};

    // An active pair of the two on the relay.
    void activePair(const std::string& id) {
        back.plantRow("pairs",
                      localrelay::Json{{"id", id}, {"device_a", a.id}, {"device_b", b.id}, {"revoked_at", nullptr}});
    }
};

class RelayLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(port, 0); }

    // A second device paired with `me` on the relay and in `me`'s file.
    void pairWithPeer(const std::string& pairID = "pair-1") {
        relay.plantRow(
            "pairs",
            localrelay::Json{{"id", pairID}, {"device_a", me.id}, {"device_b", peer.id}, {"revoked_at", nullptr}});
        // The relay row alone would not do: the service works from the pairs in its own file and
        // keychain. Cases call this before me.make(), so the pair is there when the service is
        // built.
        me.plantPair(pairID, peer, pairKey);
    }
    int count(const std::string& method, const std::string& path) const {
        return static_cast<int>(relay.requests(method, path).size());
    }
    int announcements() const { return count("POST", "/rest/v1/relay_devices"); }
    int pairListings() const { return count("GET", "/rest/v1/pairs"); }
    int deviceListings() const { return count("GET", "/rest/v1/relay_devices"); }
    int fetches() const { return count("GET", "/rest/v1/messages"); }
    // Relay requests of any kind but sign-in.
    int relayCalls() const {
        int n = 0;
        for (const auto& r : relay.requests())
            n += r.path.starts_with("/auth/") ? 0 : 1;
        return n;
    }

    ambervale::testing::TempHome home;
    LocalRelay relay;
    int port = relay.start(); // before the devices, which sign up on it
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    RelayDevice me{relay, scheduler, home.path() / "me", "Studio"};
    RelayDevice peer{relay, scheduler, home.path() / "peer", "Laptop"};
};

} // namespace

// Counts the requests of each tick: the announcement and the two listings come together about
// every 30 seconds, the message fetch on each tick.
TEST_F(RelayLoopTest, AnIdleTickAsksAtMostOneAnnouncementTwoListingsAndOneFetch) {
    pairWithPeer();
    auto& service = me.make();
    service.start();
    service.start(); // a second start makes no second loop
    EXPECT_TRUE(service.running());

    // The first tick announces at once, though nothing happened yet.
    settle(*scheduler);
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(pairListings(), 1);
    EXPECT_EQ(deviceListings(), 1);
    EXPECT_EQ(fetches(), 1);
    auto announced = relay.requests("POST", "/rest/v1/relay_devices").front();
    auto body = parseJson(announced.body).value();
    EXPECT_EQ(body["name"], "Studio");
    EXPECT_EQ(body["app_version"], "1.2.3");
    EXPECT_EQ(body["public_key"].get<std::string>().size(), 44u);

    // Idle ticks every 5 seconds; the next announcement only once more than 30 seconds passed since
    // the last attempt (at 35 s, not at 30 s).
    for (int second = 5; second <= 40; second += 5) {
        SCOPED_TRACE(second);
        relay.clearLog();
        // One whole step of 5 seconds keeps the ticks exactly on 5, 10, 15 and so on. At 30 the
        // gap since the first announcement is 30 and not more, so the tick at 35 is the first to
        // announce again; at 40 the gap is only 5.
        scheduler->advance(Seconds(5));
        scheduler->runBackground();
        bool announces = second == 35;
        EXPECT_EQ(announcements(), announces ? 1 : 0);
        EXPECT_EQ(pairListings(), announces ? 1 : 0);
        EXPECT_EQ(deviceListings(), announces ? 1 : 0);
        EXPECT_EQ(fetches(), 1);
        EXPECT_EQ(relayCalls(), announces ? 4 : 1);
    }
    // The pair the relay lists stays.
    EXPECT_EQ(service.paired().size(), 1u);
    EXPECT_EQ(service.lastError(), std::nullopt);
}

// Announcements fall at the start and then a little over 30 seconds apart, so 80 seconds hold
// three, and a fourth would need more than 90. With no pair there is nobody to look up or receive
// from, so listings and fetch are left out.
TEST_F(RelayLoopTest, WithoutPairsOnlyTheAnnouncementGoesOn) {
    auto& service = me.make();
    service.start();
    runFor(*scheduler, Seconds(80));
    // Every 30-odd seconds (a tick ends with the step here, so ticks drift by half a second each);
    // nothing else is asked.
    EXPECT_EQ(announcements(), 3);
    EXPECT_EQ(pairListings(), 0);
    EXPECT_EQ(deviceListings(), 0);
    EXPECT_EQ(fetches(), 0);
}

// Each row lacks one thing the client needs: an address, a usable address, a key or a secret
// store. The service must still accept calls and answer them with a failure, without touching the
// relay.
TEST_F(RelayLoopTest, WithoutABackEndThereIsNoClientAndNoLoop) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> key;
        bool secrets;
    } cases[] = {
        {"no address", std::nullopt, "key", true},
        {"an address that is no URL", "http://[::1", "key", true},
        {"no key", relay.baseURL(), std::nullopt, true},
        {"no secret store", relay.baseURL(), "key", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so what one row removes is back for the next.
        RelayService::Services services = me.services;
        services.baseURL = c.url;
        services.anonKey = c.key;
        if (!c.secrets)
            services.secrets = nullptr;
        RelayService service(services);
        EXPECT_FALSE(service.hasClient());
        service.start();
        EXPECT_FALSE(service.running());
        service.createInvite();
        EXPECT_EQ(service.invite(), RelayService::InviteState(
                                        RelayService::InviteState::Failed{relay::RelayError::notConfigured().message}));
        // Twelve characters and 32 bytes are the shape of a real link's id and secret, so the
        // missing client is what fails the join.
        service.startJoin("AAAAAAAAAAAA", std::string(32, 's'));
        EXPECT_EQ(service.join(), RelayService::JoinState(RelayService::JoinState::Failed{
                                      "The relay isn't set up in this build of Ambervale."}));
    }
    runFor(*scheduler, Seconds(10));
    EXPECT_EQ(relay.requests().size(), 0u);
}

TEST_F(RelayLoopTest, NamesAndVersionsThatAreMissing) {
    // Both are set before make(), which builds the service from these values. An empty name is
    // replaced by a fixed one, while an empty version is sent as it is.
    me.services.computerName = "";
    me.services.appVersion = "";
    auto& service = me.make();
    EXPECT_EQ(service.computerName(), "This Mac");
    service.start();
    settle(*scheduler);
    ASSERT_EQ(service.lastError(), std::nullopt);
    ASSERT_EQ(announcements(), 1) << scheduler->pendingBackground() << " " << service.running();
    auto body = parseJson(relay.requests("POST", "/rest/v1/relay_devices").at(0).body).value();
    EXPECT_EQ(body["name"], "This Mac");
    EXPECT_EQ(body["app_version"], "");
}

// Presence compares the peer's last_seen from the latest device listing with the local clock: 89
// seconds old counts as online, 90 does not.
TEST_F(RelayLoopTest, PresenceByThisComputersClock) {
    pairWithPeer();
    auto& service = me.make();
    const relay::PairedMac mac = service.paired().at(0);
    TimePoint now = scheduler->now();
    auto seen = [&](const std::string& lastSeen) {
        relay.plantRow("relay_devices", localrelay::Json{{"id", peer.id}, {"name", "Laptop"}, {"last_seen", lastSeen}});
    };
    EXPECT_FALSE(service.isOnline(mac)); // never listed

    seen(formatISO8601(now - std::chrono::seconds(89), true));
    service.start();
    settle(*scheduler);
    EXPECT_TRUE(service.isOnline(mac)) << "89 seconds ago";
    // Only the clock moves here, by less than the 5 seconds to the next tick, so no new listing is
    // read and the age alone turns the answer.
    scheduler->advance(Seconds(1));
    EXPECT_FALSE(service.isOnline(mac)) << "90 seconds ago";
}

// Both ISO 8601 forms must be read. A last_seen in another form leaves the device out of online(),
// so it counts as offline.
TEST_F(RelayLoopTest, LastSeenForms) {
    struct Case {
        const char* name;
        std::function<std::string(TimePoint)> lastSeen;
        bool listed;
    } cases[] = {
        {"fractional seconds", [](TimePoint t) { return formatISO8601(t, true); }, true},
        {"whole seconds", [](TimePoint t) { return formatISO8601(t, false); }, true},
        {"another form", [](TimePoint) { return std::string("26 December 2026"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_NE(w.port, 0);
        w.activePair("p");
        w.a.plantPair("p", w.b, pairKey);
        w.back.plantRow("relay_devices", localrelay::Json{{"id", w.b.id}, {"last_seen", c.lastSeen(w.clock->now())}});
        auto& service = w.a.make();
        service.start();
        settle(*w.clock);
        EXPECT_EQ(service.online().count(w.b.id), c.listed ? 1u : 0u);
        EXPECT_EQ(service.isOnline(service.paired().at(0)), c.listed);
    }
}

// The pair synchronisation drops each local pair missing from the relay's answer. An empty answer
// is still an answer and drops both pairs; a failed request says nothing about them and keeps
// both.
TEST_F(RelayLoopTest, PairsTheRelayNoLongerListsAreForgotten) {
    struct Case {
        const char* name;
        std::vector<std::string> onRelay; // active pairs on the relay
        bool listingFails;
        std::vector<std::string> kept;
    } cases[] = {
        {"one of two gone", {"p1"}, false, {"p1"}},
        {"a listing with no rows", {}, false, {}},
        {"a failed listing", {}, true, {"p1", "p2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_NE(w.port, 0);
        for (const auto& id : c.onRelay)
            w.activePair(id);
        RelayDevice& a = w.a;
        a.plantPair("p1", w.b, pairKey);
        a.plantPair("p2", w.b, pairKey);
        if (c.listingFails)
            w.back.setFault("GET /rest/v1/pairs", Fault{.status = 500, .body = "down"});
        auto& service = a.make();
        service.start();
        settle(*w.clock);
        std::vector<std::string> kept;
        for (const auto& mac : service.paired())
            kept.push_back(mac.pairId);
        EXPECT_EQ(kept, c.kept);
        // A pair lives in the service's list, the file and the keychain. Dropping it must reach
        // all three, or the file would still name it or its key would stay behind.
        EXPECT_EQ(relay::PairedMacsStore::load(a.services.pairedMacsFile).size(), c.kept.size());
        for (const char* id : {"p1", "p2"}) {
            bool wanted = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
            EXPECT_EQ(a.keychain.read(std::string(relay::pairAccountPrefix) + id).has_value(), wanted) << id;
        }
        // Failures of the pair sync are never shown.
        EXPECT_EQ(service.lastError(), std::nullopt);
    }
}

// Ticks test the keychain until it has worked once, and a failed test ends the tick before a
// request goes out. Here 12 seconds hold several ticks, and the relay still sees none of them.
TEST_F(RelayLoopTest, AnUnusableKeychainStopsEveryTickBeforeTheRelay) {
    pairWithPeer();
    me.store->failWrites = true;
    auto& service = me.make();
    service.start();
    runFor(*scheduler, Seconds(12));
    EXPECT_EQ(relayCalls(), 0);
    EXPECT_EQ(service.lastError(), "Ambervale can't reach your keychain, where this Mac's pairing identity is kept. "
                                   "Quit it and open it again from Applications.");

    // Once usable it is never tested again: a store that refuses writes later still lets ticks run.
    me.store->failWrites = false;
    // Five seconds reach the next tick, which announces at once: the ticks that stopped earlier
    // made no attempt, so no 30-second wait is running.
    runFor(*scheduler, Seconds(5));
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(service.lastError(), std::nullopt);
    me.store->failWrites = true;
    relay.clearLog();
    runFor(*scheduler, Seconds(40));
    EXPECT_GE(fetches(), 7);
    EXPECT_EQ(service.lastError(), std::nullopt);
}

TEST_F(RelayLoopTest, NoLoginKeychainHasItsOwnSentence) {
    // Writes fail as in the case above; the missing default collection and the empty list are what
    // select the other sentence.
    me.store->failWrites = true;
    me.store->defaultCollection = false;
    me.store->collections.clear();
    auto& service = me.make();
    service.start();
    settle(*scheduler);
    EXPECT_EQ(service.lastError(),
              "Ambervale can't find your login keychain, where this Mac's pairing identity is kept.");
}

TEST_F(RelayLoopTest, FailuresShowUntilTheNextGoodFetch) {
    pairWithPeer();
    auto& service = me.make();
    relay.setFault("POST /rest/v1/relay_devices", Fault{.status = 503, .body = "busy", .times = 1});
    service.start();
    settle(*scheduler);
    ASSERT_TRUE(service.lastError().has_value());
    EXPECT_EQ(*service.lastError(), relay::RelayError::http(503, "busy").message);
    // A failed announcement ends the tick; the next ticks fetch, and the next attempt is 30 s later.
    EXPECT_EQ(fetches(), 0);
    runFor(*scheduler, Seconds(5));
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(service.lastError(), std::nullopt);

    relay.setFault("GET /rest/v1/messages", Fault{.status = 500, .body = "oops", .times = 1});
    runFor(*scheduler, Seconds(5));
    EXPECT_EQ(service.lastError(), relay::RelayError::http(500, "oops").message);
    runFor(*scheduler, Seconds(5));
    EXPECT_EQ(service.lastError(), std::nullopt); // an empty fetch clears it
    // This brings the clock to 40 seconds after the first attempt: past 30, so a second
    // announcement is made, and short of 60, so there is no third.
    runFor(*scheduler, Seconds(25));
    EXPECT_EQ(announcements(), 2);
}

// The loop waits 5 seconds when idle and 2 while an invite or join state other than None is set.
// The counts tell them apart, as 10 seconds hold five short ticks but only two long ones.
TEST_F(RelayLoopTest, APairingStateKeepsTheShortPace) {
    pairWithPeer();
    auto& service = me.make();
    service.start();
    settle(*scheduler);
    relay.clearLog();
    runFor(*scheduler, Seconds(20));
    EXPECT_EQ(fetches(), 4); // every 5 s

    service.setInvite(RelayService::InviteState::Failed{"The invite expired. Make a new one."});
    runFor(*scheduler, Seconds(5)); // the tick armed before still waits its 5 s
    relay.clearLog();
    runFor(*scheduler, Seconds(10));
    EXPECT_EQ(fetches(), 5); // every 2 s while a pairing that ended is still shown

    service.setInvite(RelayService::InviteState::None{});
    service.setJoin(RelayService::JoinState::Done{"Laptop"});
    relay.clearLog();
    runFor(*scheduler, Seconds(10));
    EXPECT_EQ(fetches(), 5);

    service.setJoin(RelayService::JoinState::None{});
    // Lets the tick armed at the short pace go by, so that the 20 seconds counted next hold only
    // 5-second waits: four fetches, not ten.
    runFor(*scheduler, Seconds(2));
    relay.clearLog();
    runFor(*scheduler, Seconds(20));
    EXPECT_EQ(fetches(), 4);
}

TEST_F(RelayLoopTest, ChangedIsAnnouncedOnlyForRealChanges) {
    auto& service = me.make();
    std::vector<RelayService::Field> seen;
    QObject::connect(&service, &RelayService::changed, [&](RelayService::Field f) { seen.push_back(f); });
    service.setInvite(RelayService::InviteState::None{});
    service.setJoin(RelayService::JoinState::None{});
    service.setAllowPeerToBringDefault(false);
    EXPECT_TRUE(seen.empty());
    service.setAllowPeerToBringDefault(true);
    service.setAllowPeerToBringDefault(true);
    service.setJoin(RelayService::JoinState::Loading{});
    EXPECT_EQ(seen, (std::vector{RelayService::Field::allowPeerToBringDefault, RelayService::Field::join}));

    // Idle ticks change nothing observed.
    service.start();
    settle(*scheduler);
    seen.clear();
    // Back to None for the idle pace. This change emits a signal of its own, which the next clear
    // discards before the quiet stretch is measured.
    service.setJoin(RelayService::JoinState::None{});
    seen.clear();
    runFor(*scheduler, Seconds(20));
    EXPECT_TRUE(seen.empty());
}
