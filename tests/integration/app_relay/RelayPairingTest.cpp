// Pairing two relay services on one local relay back end: invite, claim, allow, the code, and every
// way it ends; unpairing; the pairing links.

#include "app/services/relay/RelayService.h"
#include "core/common/Base64.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayError.h"
#include "support/RelayHarness.h"
#include "support/TempHome.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::app::fixtures::RelayDevice;
using ambervale::app::fixtures::runFor;
using ambervale::app::fixtures::settle;
using ambervale::localrelay::Fault;
using ambervale::localrelay::LocalRelay;
using Invite = ambervale::app::RelayService::InviteState;
using Join = ambervale::app::RelayService::JoinState;

namespace {

// Takes two services through pairing on one local relay and one hand-moved clock, with A inviting
// and B joining. They meet only through the relay: A stores an invite row, B claims it with the
// link's secret, A allows it and shows a code, B checks the typed code and completes the pairing,
// and A finds the pair id in the row at a later tick. The helpers build on one another in that
// order, from invite() through claim() and allowedCode() to pairBoth(), and each of these runs the
// scheduler, without which neither side moves on.
class RelayPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(port, 0);
        a.make();
        b.make();
    }

    // A makes an invite; its link.
    std::string invite() {
        a->createInvite();
        settle(*scheduler);
        const auto* waiting = a->invite().as<Invite::Waiting>();
        EXPECT_NE(waiting, nullptr);
        // An empty link lets the case fail on its own checks and not on a null pointer.
        return waiting ? waiting->link : "";
    }
    // B opens the link and claims; A's next tick sees the claim.
    void claim(const std::string& link) {
        ASSERT_TRUE(b->handle(QUrl(QString::fromStdString(link))));
        // A polls every 2 seconds while it shows an invite, so 3 seconds hold at least one tick
        // after the claim. When the assertion above fails it leaves only this helper, not the case
        // that called it.
        runFor(*scheduler, Seconds(3));
    }
    // Up to the code A shows: invite, claim, allow.
    std::string allowedCode() {
        claim(invite());
        a->allow(true);
        settle(*scheduler);
        return shownCode();
    }
    // The whole pairing; both sides hold the pair.
    void pairBoth() {
        b->enter(allowedCode());
        runFor(*scheduler, Seconds(6));
        ASSERT_EQ(a->paired().size(), 1u);
        ASSERT_EQ(b->paired().size(), 1u);
    }
    std::string shownCode() {
        const auto* shown = a->invite().as<Invite::ShowCode>();
        return shown ? shown->code : "";
    }
    // The invite row on the relay.
    localrelay::Json inviteRow() const {
        auto rows = relay.rows("invites");
        // Ended invites can stay on the relay, so with several rows the last one is taken as the
        // current invite.
        return rows.empty() ? localrelay::Json() : rows.back();
    }
    int count(const std::string& method, const std::string& path) const {
        return static_cast<int>(relay.requests(method, path).size());
    }

    ambervale::testing::TempHome home;
    LocalRelay relay;
    int port = relay.start();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    RelayDevice a{relay, scheduler, home.path() / "a", "Studio"};
    RelayDevice b{relay, scheduler, home.path() / "b", "Laptop"};
};

// Another code of six digits than `code`.
std::string wrong(const std::string& code) {
    return code == "000000" ? "111111" : "000000";
}

} // namespace

TEST_F(RelayPairingTest, InviteClaimAllowAndTheRightCodePairBoth) {
    std::string link = invite();
    EXPECT_TRUE(link.starts_with("ambervale://pair/")) << link;
    // The id has 12 characters, the # is one, and 32 secret bytes take 43 in Base64 without its
    // padding.
    EXPECT_EQ(link.size(), std::string("ambervale://pair/").size() + 12 + 1 + 43);
    EXPECT_TRUE(a->running());
    claim(link);
    EXPECT_EQ(a->invite(), Invite(Invite::AskAllow{"Laptop"}));
    ASSERT_TRUE(b->join().is<Join::EnterCode>());
    EXPECT_EQ(b->join(), Join(Join::EnterCode{"Studio", 3, std::nullopt}));
    EXPECT_TRUE(b->running()); // the join started B's loop

    a->allow(true);
    settle(*scheduler);
    std::string code = shownCode();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(inviteRow()["status"], "allowed");

    b->enter(code);
    // The code is checked on B itself, so the state changes inside the call; only completing the
    // pairing needs the relay.
    EXPECT_EQ(b->join(), Join(Join::Pairing{}));
    settle(*scheduler);
    EXPECT_EQ(b->join(), Join(Join::Done{"Studio"}));
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(a->invite(), Invite(Invite::Done{"Laptop"}));
    EXPECT_TRUE(relay.rows("invites").empty()); // A deleted the row

    ASSERT_EQ(a->paired().size(), 1u);
    ASSERT_EQ(b->paired().size(), 1u);
    const auto& atA = a->paired()[0];
    const auto& atB = b->paired()[0];
    EXPECT_EQ(atA.pairId, atB.pairId);
    EXPECT_EQ(atA.peerId, b.id);
    EXPECT_EQ(atB.peerId, a.id);
    EXPECT_EQ(atA.peerName, "Laptop");
    EXPECT_EQ(atB.peerName, "Studio");
    // Neither side lets the other take sessions unasked until its user says so.
    EXPECT_FALSE(atA.allowPeerToBring);
    EXPECT_FALSE(atB.allowPeerToBring);
    // Both hold the same key, and only the relay's pair id names it.
    auto keyA = atA.key(a.keychain);
    auto keyB = atB.key(b.keychain);
    ASSERT_TRUE(keyA && keyB);
    EXPECT_EQ(*keyA, *keyB);
    // The six digits are derived from the shared key, which lets B compare a typed code with its
    // own result without the relay sending one.
    EXPECT_EQ(relay::RelayCrypto::pairingCode(*keyA).value(), code);

    // After the join the next tick announces and synchronises at once: both stay paired, and each sees
    // the other online.
    runFor(*scheduler, Seconds(6));
    EXPECT_EQ(a->paired().size(), 1u);
    EXPECT_EQ(b->paired().size(), 1u);
    EXPECT_TRUE(b->isOnline(atB));
}

// The checkbox decides A's own record of the pair, so it must be on before A stores that record. B
// keeps its default, since each side decides for itself.
TEST_F(RelayPairingTest, TheInviteCheckboxLetsTheJoinerBring) {
    a->setAllowPeerToBringDefault(true);
    b->enter(allowedCode());
    runFor(*scheduler, Seconds(3));
    ASSERT_EQ(a->paired().size(), 1u);
    EXPECT_TRUE(a->paired()[0].allowPeerToBring);
    EXPECT_FALSE(b->paired()[0].allowPeerToBring);
}

TEST_F(RelayPairingTest, TwoWrongCodesThenTheRightOnePair) {
    std::string code = allowedCode();
    // No settle between the entries: each wrong code takes one of the three tries at once, from 3
    // to 2 to 1, and the right one on the last try still pairs.
    b->enter(wrong(code));
    EXPECT_EQ(b->join(), Join(Join::EnterCode{"Studio", 2, "That's not the code on Studio."}));
    b->enter(wrong(code));
    EXPECT_EQ(b->join(), Join(Join::EnterCode{"Studio", 1, "That's not the code on Studio."}));
    b->enter(code);
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(b->join(), Join(Join::Done{"Studio"}));
    EXPECT_EQ(a->invite(), Invite(Invite::Done{"Laptop"}));
}

// The third wrong code uses up the tries: B burns the invite with one call and does not ask to
// complete the pairing, so neither side stores a pair.
TEST_F(RelayPairingTest, ThreeWrongCodesBurnTheInvite) {
    std::string code = allowedCode();
    for (int i = 0; i < 3; ++i)
        b->enter(wrong(code));
    settle(*scheduler);
    EXPECT_EQ(count("POST", "/rest/v1/rpc/burn_invite"), 1);
    EXPECT_EQ(inviteRow()["status"], "burned");
    EXPECT_EQ(b->join(), Join(Join::Failed{"Wrong code three times, so the invite stopped working. Nothing was "
                                           "saved. Make a new invite on Studio."}));
    // A further code changes nothing, and the inviting side stays on its code until its user closes it.
    b->enter(code);
    runFor(*scheduler, Seconds(10));
    EXPECT_EQ(a->invite(), Invite(Invite::ShowCode{code, "Laptop"}));
    EXPECT_TRUE(a->paired().empty());
    EXPECT_TRUE(b->paired().empty());
    EXPECT_EQ(count("POST", "/rest/v1/rpc/complete_pairing"), 0);
}

// Four endings run in turn on the same two services. None of them may leave a pair behind, which
// the checks at the end cover for all four.
TEST_F(RelayPairingTest, WaysAnInviteEnds) {
    // An invite read after its 900 seconds, while the relay still returns the row.
    {
        invite();
        // One second past the limit of 900, in steps of 50 seconds, which take far fewer rounds
        // than short ones. A judges the age itself at a tick, so the row stays open.
        runFor(*scheduler, Seconds(901), Seconds(50));
        EXPECT_EQ(a->invite(), Invite(Invite::Failed{"The invite expired. Make a new one."}));
        EXPECT_EQ(inviteRow()["status"], "open"); // nothing written
        a->setInvite(Invite::None{});
    }
    // A claim whose proof was made with another secret.
    {
        std::string link = invite();
        std::string id = link.substr(std::string("ambervale://pair/").size(), 12);
        // The id is right but the secret is not. The relay still takes the claim, and A's own
        // check of the proof is what rejects it and burns the invite.
        b->startJoin(id, std::string(32, 'x'));
        runFor(*scheduler, Seconds(3));
        EXPECT_EQ(a->invite(), Invite(Invite::Failed{"A Mac without the link tried to use this invite, so it was "
                                                     "cancelled. Make a new one."}));
        EXPECT_EQ(inviteRow()["status"], "burned");
        a->setInvite(Invite::None{});
        b->cancelJoin();
    }
    // A refusal: "burned", and the joining side keeps asking for a code that is never shown.
    {
        claim(invite());
        a->allow(false);
        settle(*scheduler);
        EXPECT_EQ(a->invite(), Invite(Invite::Failed{"Not allowed. Nothing was saved."}));
        EXPECT_EQ(inviteRow()["status"], "burned");
        runFor(*scheduler, Seconds(6));
        EXPECT_TRUE(b->join().is<Join::EnterCode>());
        a->allow(true); // the context is gone: nothing happens
        settle(*scheduler);
        EXPECT_EQ(a->invite(), Invite(Invite::Failed{"Not allowed. Nothing was saved."}));
        b->cancelJoin();
    }
    // A link of a cancelled invite, on the joining side.
    {
        std::string link = invite();
        // A's state returns to None within the call, while the burned status is written by the
        // work that settle runs. B then gets the same sentence as for an expired invite.
        a->cancelInvite();
        EXPECT_EQ(a->invite(), Invite(Invite::None{}));
        settle(*scheduler);
        EXPECT_EQ(inviteRow()["status"], "burned");
        ASSERT_TRUE(b->handle(QUrl(QString::fromStdString(link))));
        settle(*scheduler);
        EXPECT_EQ(b->join(), Join(Join::Failed{"This invite has expired or was already used."}));
    }
    EXPECT_TRUE(a->paired().empty());
    EXPECT_TRUE(b->paired().empty());
}

TEST_F(RelayPairingTest, AnInviteTheRelayRefusesToStoreSaysSo) {
    // The body carries a marker text that must not turn up in the sentence shown; of this answer
    // only the status number may.
    relay.setFault("POST /rest/v1/invites", Fault{.status = 500, .body = "secret detail", .times = 1});
    a->createInvite();
    settle(*scheduler);
    ASSERT_TRUE(a->invite().is<Invite::Failed>());
    std::string text = a->invite().as<Invite::Failed>()->text;
    EXPECT_TRUE(text.starts_with("The relay couldn't make the invite (error 500). Try again in a moment; if it "
                                 "keeps failing, use Doctor → Copy Report and send it to support at "))
        << text;
    EXPECT_EQ(text.find("secret detail"), std::string::npos);
    EXPECT_EQ(RelayService::friendly(relay::RelayError::expired()), "This invite has expired or was already used.");
}

TEST_F(RelayPairingTest, AClaimWithoutANameIsAnotherMac) {
    std::string link = invite();
    std::string id = link.substr(std::string("ambervale://pair/").size(), 12);
    std::string secretText = link.substr(link.find('#') + 1);
    // The link drops the one padding sign that 32 bytes need, leaving 43 characters in place of
    // 44, so it is put back before decoding.
    std::string secret = *base64Decode(secretText + "=", Base64Alphabet::url);

    // A joining device whose claim carries no name.
    ambervale::testing::FakeSecretStore store;
    relay::RelayKeychain keychain(store);
    relay::RelayClient joiner(relay.baseURL(), relay.anonKey(), keychain, scheduler->clock());
    auto mine = relay::RelayCrypto::identityKey(keychain);
    ASSERT_TRUE(mine.ok());
    std::string publicKey = relay::RelayCrypto::publicKeyString(*mine).value();
    // The proof binds this public key to the link's secret, so it must be made from the same key
    // that is sent, or A would burn the invite.
    auto claimed = joiner.rpc(
        "claim_invite",
        Json{{"invite_id", id}, {"key", publicKey}, {"proof", relay::RelayCrypto::proof(secret, publicKey).value()}});
    ASSERT_TRUE(claimed.ok());
    ASSERT_EQ(*claimed, Json(true));
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(a->invite(), Invite(Invite::AskAllow{"Another Mac"}));
    a->allow(true);
    settle(*scheduler);
    // No code is entered here: that check belongs to the joining side, and A finishes once the
    // invite row shows the pairing completed.
    auto pairID = joiner.rpc("complete_pairing", Json{{"invite_id", id}});
    ASSERT_TRUE(pairID.ok() && pairID->is_string());
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(a->invite(), Invite(Invite::Done{"Another Mac"}));
    ASSERT_EQ(a->paired().size(), 1u);
    EXPECT_EQ(a->paired()[0].peerName, "Another Mac");
}

TEST_F(RelayPairingTest, PairIDsThatAreNotURLSafeFailThePairing) {
    std::string code = allowedCode();
    // A pair id becomes part of a keychain account name, so one with dots and slashes must be
    // turned down before anything is stored under it.
    relay.setFault("POST /rest/v1/rpc/complete_pairing", Fault{.status = 200, .body = "\"../../x\""});
    b->enter(code);
    settle(*scheduler);
    EXPECT_EQ(b->join(), Join(Join::Failed{"The relay sent something unexpected."}));
    EXPECT_TRUE(b->paired().empty());
    EXPECT_TRUE(b.store->items().size() <= 2u); // the identity and the refresh token, no pair key

    // The inviting side reads the id from the invite row.
    relay.clearFaults();
    // Starts from the real row and changes only the status and the pair id, so the slash in the id
    // is what A objects to.
    auto row = inviteRow();
    row["status"] = "paired";
    row["pair_id"] = "a/b";
    relay.setFault("GET /rest/v1/invites", Fault{.status = 200, .body = localrelay::Json::array({row}).dump()});
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(a->invite(), Invite(Invite::Failed{"The relay sent something unexpected."}));
    EXPECT_TRUE(a->paired().empty());
}

TEST_F(RelayPairingTest, AJoinThatIsNeverCompletedGivesUpAfterSixtyAttempts) {
    std::string code = allowedCode();
    // A null answer means not completed yet, and B asks again about every 2 seconds. Sixty
    // attempts take about 120 seconds, so B still waits at 119 and has given up at 122.
    relay.setFault("POST /rest/v1/rpc/complete_pairing", Fault{.status = 200, .body = "null"});
    b->enter(code);
    runFor(*scheduler, Seconds(119));
    EXPECT_EQ(b->join(), Join(Join::Pairing{}));
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(count("POST", "/rest/v1/rpc/complete_pairing"), 60);
    EXPECT_EQ(b->join(), Join(Join::Failed{"Studio didn't finish the pairing. Click Allow there, then try again with a "
                                           "new invite."}));
}

TEST_F(RelayPairingTest, UnpairingReachesTheOtherSideAtItsSync) {
    pairBoth();
    // A copy, because the entry leaves paired() with the unpairing and its key is looked up
    // afterwards.
    relay::PairedMac atB = b->paired()[0];

    b->unpair(atB);
    settle(*scheduler);
    EXPECT_TRUE(b->paired().empty());
    EXPECT_FALSE(atB.key(b.keychain).has_value());
    auto pairs = relay.rows("pairs");
    ASSERT_EQ(pairs.size(), 1u);
    // The row is kept and only marked as revoked. A's listing of active pairs then lacks it, which
    // is what drops the pair there.
    EXPECT_FALSE(pairs[0]["revoked_at"].is_null());
    // A drops it at its next pair synchronisation (its next announcement, 30-odd seconds on).
    EXPECT_EQ(a->paired().size(), 1u);
    runFor(*scheduler, Seconds(36));
    EXPECT_TRUE(a->paired().empty());
}

TEST_F(RelayPairingTest, UnpairingOfflineIsLocalOnly) {
    pairBoth();

    // The dropped connection leaves revoked_at null. B forgets the pair all the same, and A, whose
    // synchronisation falls within the 40 seconds, still finds it listed and keeps it.
    relay.setFault("PATCH /rest/v1/pairs", Fault{.drop = true});
    b->unpair(b->paired()[0]);
    runFor(*scheduler, Seconds(40));
    EXPECT_TRUE(b->paired().empty());
    EXPECT_EQ(a->paired().size(), 1u);
    EXPECT_TRUE(relay.rows("pairs")[0]["revoked_at"].is_null());
}

TEST_F(RelayPairingTest, TheBringPermissionChangesOnlyThisSide) {
    pairBoth();
    a->setAllowPeerToBring(a->paired()[0], true);
    EXPECT_TRUE(a->paired()[0].allowPeerToBring); // shown at once
    // The list has already changed within the call, but the saved file is checked only after
    // queued work has run.
    settle(*scheduler);
    EXPECT_TRUE(relay::PairedMacsStore::load(a.services.pairedMacsFile).at(0).allowPeerToBring);
    EXPECT_FALSE(b->paired()[0].allowPeerToBring);
}

TEST_F(RelayPairingTest, Links) {
    const std::string id = "Ab-_0123456z";
    const std::string secret(32, '\xfb'); // its Base64 has "+" and "/", so the URL-safe form differs
    std::string encoded = base64Encode(secret, Base64Alphabet::url);
    ASSERT_EQ(encoded.back(), '=');
    // 32 bytes give 44 Base64 characters with one padding sign, so the bare form has 43; 31 bytes
    // give 42 and two signs.
    std::string bare = encoded.substr(0, encoded.find('='));
    std::string standard = base64Encode(secret);
    std::string shorter = base64Encode(std::string(31, '\xfb'), Base64Alphabet::url);

    EXPECT_EQ(RelayService::link(id, secret), "ambervale://pair/" + id + "#" + bare);
    EXPECT_EQ(RelayService::link(id, secret, std::string()), "ambervale://pair/" + id + "#" + bare);
    // In the page form id and secret both follow the #, joined by a dot; a browser does not send
    // that part to the web server.
    EXPECT_EQ(RelayService::link(id, secret, std::string("https://pair.example/p")),
              "https://pair.example/p#" + id + "." + bare);

    // The id with a dot still has 12 characters, so the alphabet alone rules it out. The bad
    // Base64 is one character short, 42 where 43 are needed, and cannot yield 32 bytes.
    struct Case {
        const char* name;
        std::string url;
        bool joins;
    } cases[] = {
        {"ambervale scheme", "ambervale://pair/" + id + "#" + bare, true},
        {"veltrane scheme", "veltrane://pair/" + id + "#" + bare, true},
        {"page form", "https://pair.example/p#" + id + "." + bare, true},
        {"padding kept", "ambervale://pair/" + id + "#" + encoded, true},
        {"no path after pair", "ambervale://pair#" + bare, false},
        {"only a slash after pair", "ambervale://pair/#" + bare, false},
        {"no fragment", "ambervale://pair/" + id, false},
        {"another host", "ambervale://join/" + id + "#" + bare, false},
        {"page fragment without a dot", "https://pair.example/p#" + id + bare, false},
        {"not URL-safe Base64", "ambervale://pair/" + id + "#" + standard, false},
        {"bad Base64", "ambervale://pair/" + id + "#" + bare.substr(1), false},
        {"a 31-byte secret", "ambervale://pair/" + id + "#" + shorter, false},
        {"an 11-character id", "ambervale://pair/" + id.substr(1) + "#" + bare, false},
        {"an id with a character outside the alphabet", "ambervale://pair/Ab-_0123456." + std::string("#") + bare,
         false},
        {"a page id of 11 characters", "https://pair.example/p#" + id.substr(1) + "." + bare, false},
        {"an empty secret", "ambervale://pair/" + id + "#", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the ending left by the previous link, so that Loading below can come only from
        // this one.
        b->setJoin(Join::None{});
        relay.clearLog();
        EXPECT_EQ(b->handle(QUrl(QString::fromStdString(c.url))), c.joins);
        // Loading is set within handle(), so it is checked before settle lets the request run and
        // replaces it with the failure.
        EXPECT_EQ(b->join().is<Join::Loading>(), c.joins);
        settle(*scheduler);
        if (c.joins) {
            auto asked = relay.requests("POST", "/rest/v1/rpc/get_invite");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(parseJson(asked[0].body).value()["invite_id"], id);
            // No such invite on the relay.
            EXPECT_EQ(b->join(), Join(Join::Failed{"This invite has expired or was already used."}));
        } else {
            // A refused link must be turned down by its form alone, without asking the relay.
            EXPECT_EQ(relay.requests("POST", "/rest/v1/rpc/get_invite").size(), 0u);
        }
    }
}
