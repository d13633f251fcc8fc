// The relay client against the relay back end of our own, over real HTTP on 127.0.0.1.

#include "core/relay/RelayClient.h"
#include "LocalRelay.h"
#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"
#include "support/FakeSecretStore.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::localrelay::Fault;
using ambervale::localrelay::LocalRelay;
using ambervale::localrelay::LoggedRequest;
using ambervale::testing::FakeSecretStore;

namespace {

// Drives the real client over HTTP against a relay server in the same process and checks both
// sides: what the client returns and what the server logged. The fixture starts a fresh server for
// each test, and a Device bundles a client with its own secret store, keychain and hand-moved
// clock, so several devices can share one server and keep separate identities. The first call that
// needs a token signs the device up, so many tests fetch an id or token before they clear the log.
// Rows, objects and faults are planted straight into the server.
struct Device {
    // Members are built from top to bottom and destroyed in reverse, so store, keychain and clock
    // exist before the client that is given them and outlast it. Tests change store and clock
    // later, and the client sees the change.
    FakeSecretStore store;
    RelayKeychain keychain{store};
    ManualClock clock{std::chrono::system_clock::now()};
    RelayClient client;
    Device(const LocalRelay& relay) : client(relay.baseURL(), relay.anonKey(), keychain, clock) {}
};

// GoogleTest builds a new fixture for each test, so rows, objects, faults and the request log
// never leak from one test into the next.
class RelayClientTest : public ::testing::Test {
protected:
    // A 0 from start() counts as failure, and a fatal failure in SetUp keeps the test body from
    // running against a server that is not there.
    void SetUp() override { ASSERT_NE(relay.start(), 0); }

    // Pairs two devices directly in the back end's rows.
    std::string plantPair(const std::string& a, const std::string& b, const std::string& id = "pair-1") {
        // This skips the invite handshake. The null revoked_at matters, because pairs() asks only
        // for rows where it is null.
        relay.plantRow("pairs",
                       localrelay::Json{{"id", id}, {"device_a", a}, {"device_b", b}, {"revoked_at", nullptr}});
        return id;
    }
    // Counts since the last clearLog(), by path without the query. The cast lets tests compare
    // with plain int literals.
    int count(const std::string& method, const std::string& path) const {
        return static_cast<int>(relay.requests(method, path).size());
    }

    // Declared before relay, so it is in place when the server is built and outlives it.
    ambervale::testing::TempHome home;
    LocalRelay relay;
};

// An empty body becomes null, which keeps "no body" apart from the "{}" that a sign-up sends. Any
// other body must be JSON, or value() has nothing to return.
Json bodyOf(const LoggedRequest& r) {
    return r.body.empty() ? Json() : parseJson(r.body).value();
}

} // namespace

// The cases run in order on one live server and build on each other: the invite is made before it
// is read, burned and deleted, the pieces t/0 and t/1 are removed after the download and upload,
// and the pair is revoked last, after the calls that use it.
TEST_F(RelayClientTest, EveryEndpointSendsItsWireForm) {
    Device me(relay);
    auto id = me.client.myDeviceID();
    ASSERT_TRUE(id.ok()) << id.error().message;
    auto peer = relay.signUp();
    std::string pair = plantPair(*id, peer["user"]);
    relay.plantObject(pair + "/t/0", "piece");

    // Checked apart from the table, because the sign-up is the one request here made without a
    // token: it carries the key but no authorization.
    auto signup = relay.requests("POST", "/auth/v1/signup");
    ASSERT_EQ(signup.size(), 1u);
    EXPECT_EQ(signup[0].query, "");
    EXPECT_EQ(signup[0].header("apikey"), relay.anonKey());
    EXPECT_EQ(signup[0].header("content-type"), "application/json");
    EXPECT_FALSE(signup[0].hasHeader("authorization"));
    EXPECT_EQ(bodyOf(signup[0]), Json::object());
    // One value serves all the cases, since the clock stands still and no refresh can change the
    // token.
    std::string bearer = "Bearer " + *me.client.token();

    // Whole seconds in UTC, so the text survives being parsed here and formatted again by the
    // client.
    const std::string expires = "2026-12-21T05:15:00Z";
    struct Case {
        const char* name;
        std::function<bool()> run;
        const char* method;
        // nullptr: the path is not compared, as for upload and download; method, query and headers
        // still are.
        const char* path;
        const char* query;
        const char* contentType; // nullptr: no Content-Type header and no body
        const char* prefer;
        // Null: not compared as JSON. The upload sends raw bytes, a NUL among them, which bodyOf()
        // could not parse.
        Json body;
    } cases[] = {
        {"registerDevice", [&] { return me.client.registerDevice("Studio", "KEY=", "1.2").ok(); }, "POST",
         "/rest/v1/relay_devices", "on_conflict=id", "application/json", "resolution=merge-duplicates",
         Json{{"id", *id},
              {"name", "Studio"},
              {"public_key", "KEY="},
              {"app_version", "1.2"},
              {"last_seen", formatISO8601(me.clock.now(), false)}}},
        {"peers", [&] { return me.client.peers().ok(); }, "GET", "/rest/v1/relay_devices",
         "select=id%2Cname%2Clast_seen%2Capp_version", nullptr, nullptr, Json()},
        {"createInvite", [&] { return me.client.createInvite("inv1", "Studio", "KEY=", *parseISO8601(expires)).ok(); },
         "POST", "/rest/v1/invites", "", "application/json", nullptr,
         Json{{"id", "inv1"}, {"inviter_name", "Studio"}, {"inviter_key", "KEY="}, {"expires_at", expires}}},
        {"invite", [&] { return me.client.invite("inv1").ok(); }, "GET", "/rest/v1/invites", "id=eq.inv1", nullptr,
         nullptr, Json()},
        {"setInviteStatus", [&] { return me.client.setInviteStatus("inv1", "burned").ok(); }, "PATCH",
         "/rest/v1/invites", "id=eq.inv1", "application/json", nullptr, Json{{"status", "burned"}}},
        {"deleteInvite", [&] { return me.client.deleteInvite("inv1").ok(); }, "DELETE", "/rest/v1/invites",
         "id=eq.inv1", nullptr, nullptr, Json()},
        {"pairs", [&] { return me.client.pairs().ok(); }, "GET", "/rest/v1/pairs", "revoked_at=is.null", nullptr,
         nullptr, Json()},
        {"send", [&] { return me.client.send(pair, peer["user"], "SEALED").ok(); }, "POST", "/rest/v1/messages", "",
         "application/json", nullptr, Json{{"pair_id", pair}, {"recipient", peer["user"]}, {"body", "SEALED"}}},
        {"rpc",
         [&] {
             // An earlier case deleted this invite, so only the form sent is of interest; an
             // invite that is not there still gives an ok answer.
             return me.client.rpc("get_invite", Json{{"invite_id", "inv1"}}).ok();
         },
         "POST", "/rest/v1/rpc/get_invite", "", "application/json", nullptr, Json{{"invite_id", "inv1"}}},
        {"upload", [&] { return me.client.upload(pair + "/t/1", std::string("\0\1raw", 5)).ok(); }, "POST", nullptr, "",
         "application/octet-stream", nullptr, Json()},
        {"download", [&] { return me.client.download(pair + "/t/0").value() == "piece"; }, "GET", nullptr, "", nullptr,
         nullptr, Json()},
        {"removeFiles",
         [&] {
             // Both pieces go in one request, with their names in the body and not in the URL.
             return me.client.removeFiles({pair + "/t/0", pair + "/t/1"}).ok();
         },
         "DELETE", "/storage/v1/object/transfers", "", "application/json", nullptr,
         Json{{"prefixes", {pair + "/t/0", pair + "/t/1"}}}},
        {"revokePair", [&] { return me.client.revokePair(pair).ok(); }, "PATCH", "/rest/v1/pairs", "id=eq.pair-1",
         "application/json", nullptr, Json{{"revoked_at", formatISO8601(me.clock.now(), false)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the single entry expected below also shows that no call signed
        // up, refreshed or retried on the side.
        relay.clearLog();
        EXPECT_TRUE(c.run());
        auto log = relay.requests();
        ASSERT_EQ(log.size(), 1u);
        const LoggedRequest& r = log[0];
        EXPECT_EQ(r.method, c.method);
        if (c.path) {
            EXPECT_EQ(r.path, c.path);
        }
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.header("apikey"), relay.anonKey());
        EXPECT_EQ(r.header("authorization"), bearer);
        // Comparing presence first makes a header that should not be there fail too, not only a
        // wrong value.
        EXPECT_EQ(r.hasHeader("prefer"), c.prefer != nullptr);
        if (c.prefer) {
            EXPECT_EQ(r.header("prefer"), c.prefer);
        }
        EXPECT_EQ(r.hasHeader("content-type"), c.contentType != nullptr);
        if (c.contentType) {
            EXPECT_EQ(r.header("content-type"), c.contentType);
        }
        if (!c.body.is_null()) {
            EXPECT_EQ(bodyOf(r), c.body);
        }
        if (!c.contentType) {
            EXPECT_EQ(r.body, "");
        }
    }
    auto uploads = relay.objects();
    EXPECT_TRUE(uploads.empty()); // removed again
}

TEST_F(RelayClientTest, TheTokenIsKeptUntilSixtySecondsBeforeItsExpiry) {
    for (std::optional<int> expiresIn : {std::optional<int>(120), std::optional<int>()}) {
        SCOPED_TRACE(expiresIn ? "expires_in 120" : "no expires_in");
        relay.setExpiresIn(expiresIn);
        relay.clearLog();
        // A new device each turn has an empty store, so its first token() signs up under the
        // lifetime just set.
        Device me(relay);
        auto first = me.client.token();
        ASSERT_TRUE(first.ok());
        // Without expires_in the client is expected to assume an hour.
        int lifetime = expiresIn.value_or(3600);
        std::string stored = me.keychain.read(refreshTokenAccount).value();
        // With 120 the clock now stands at 59 seconds, one short of 120 - 60 = 60, and the token
        // is reused. With 3600 it stands at 3539.
        me.clock.advance(std::chrono::seconds(lifetime - 61));
        EXPECT_EQ(me.client.token().value(), *first);
        EXPECT_EQ(count("POST", "/auth/v1/token"), 0);
        // This second reaches the margin exactly, at 60 or 3540, so the boundary itself already
        // counts as expired.
        me.clock.advance(std::chrono::seconds(1));
        auto renewed = me.client.token();
        ASSERT_TRUE(renewed.ok());
        EXPECT_NE(*renewed, *first);
        auto refresh = relay.requests("POST", "/auth/v1/token");
        ASSERT_EQ(refresh.size(), 1u);
        EXPECT_EQ(refresh[0].query, "grant_type=refresh_token");
        EXPECT_FALSE(refresh[0].hasHeader("authorization"));
        EXPECT_EQ(count("POST", "/auth/v1/signup"), 1);
        // The stored refresh token was sent, and the rotated one replaced it.
        EXPECT_EQ(bodyOf(refresh[0]), (Json{{"refresh_token", stored}}));
        EXPECT_NE(me.keychain.read(refreshTokenAccount), stored);
    }
}

TEST_F(RelayClientTest, CallersTogetherShareOneSignUp) {
    Device me(relay);
    // The server holds the first sign-up open, so the second caller meets it unfinished. Without
    // the hold the first could be done before the second thread starts, and the test would prove
    // nothing about sharing.
    relay.holdSignups();
    // Both start as errors, so a call that never stored its result fails the ok() check below.
    Result<std::vector<Json>> a = Error("not run"), b = Error("not run");
    std::thread first([&] { a = me.client.peers(); });
    std::thread second([&] { b = me.client.peers(); });
    // Waits at most 500 times 10 ms, five seconds. After a timeout the test goes on, so the
    // threads are still released and joined, and the check below reports the failure.
    for (int i = 0; i < 500 && relay.signupsWaiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a second sign-up would have arrived
    // EXPECT and not ASSERT: returning from here would destroy threads that are still joinable,
    // which ends the whole process.
    EXPECT_EQ(relay.signupsWaiting(), 1);
    relay.releaseSignups();
    // The joins must come before a and b are read, since the threads write them without a lock.
    first.join();
    second.join();
    EXPECT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(count("POST", "/auth/v1/signup"), 1);
    auto gets = relay.requests("GET", "/rest/v1/relay_devices");
    ASSERT_EQ(gets.size(), 2u);
    // Equal headers show that the waiting caller took over the token of the one sign-up.
    EXPECT_EQ(gets[0].header("authorization"), gets[1].header("authorization"));
}

TEST_F(RelayClientTest, ARefusedRefreshSignsUpAndOnlyARefusedOne) {
    Device me(relay);
    std::string firstId = me.client.myDeviceID().value();
    relay.revokeAccessTokens();

    struct Case {
        const char* name;
        Fault fault;
        bool signsUp;
        // "json" marks a case where only the failure counts; its code is not compared.
        const char* code;
    } cases[] = {
        {"503", Fault{.status = 503, .body = "busy"}, false, RelayError::httpCode},
        {"500", Fault{.status = 500, .body = "{}"}, false, RelayError::httpCode},
        {"dropped connection", Fault{.drop = true}, false, RelayError::transportCode},
        {"200 without user", Fault{.status = 200, .body = R"({"access_token":"a","refresh_token":"r"})"}, false,
         RelayError::badResponseCode},
        {"200 that is no JSON", Fault{.notJsonOk = true}, false, "json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.setFault("POST /auth/v1/token", c.fault);
        // Moves past the token's expiry, so token() has to refresh and runs into the fault. As
        // each refresh fails, no new token is carried into the next case.
        me.clock.advance(std::chrono::hours(2));
        relay.clearLog();
        auto t = me.client.token();
        ASSERT_FALSE(t.ok());
        if (std::string(c.code) != "json") {
            EXPECT_EQ(t.error().code, c.code) << t.error().message;
        }
        // None of these answers says that the refresh token is refused. A sign-up here would give
        // the device a new id and cut it off from the pairs that name the old one.
        EXPECT_EQ(count("POST", "/auth/v1/signup"), 0);
        EXPECT_EQ(me.client.deviceID(), firstId);
    }
    // Refused by the back end (4xx): the token is gone, a sign-up gives a new relay id.
    relay.clearFaults();
    relay.setFault("POST /auth/v1/token", Fault{.status = 400, .body = R"({"error":"invalid_grant"})"});
    me.clock.advance(std::chrono::hours(2));
    relay.clearLog();
    // The refused refresh and the sign-up happen within this one call, so the caller sees a
    // success and not the 400.
    ASSERT_TRUE(me.client.token().ok());
    EXPECT_EQ(count("POST", "/auth/v1/signup"), 1);
    EXPECT_NE(me.client.deviceID(), firstId);
}

TEST_F(RelayClientTest, AStoredTokenTheBackEndNoLongerKnowsLeadsToASignUp) {
    Device me(relay);
    // Written before the first call, so the client starts with a refresh and signs up only once
    // that is refused: one request of each kind.
    me.keychain.write(refreshTokenAccount, "rt-unknown");
    auto id = me.client.myDeviceID();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(count("POST", "/auth/v1/token"), 1);
    EXPECT_EQ(count("POST", "/auth/v1/signup"), 1);
    EXPECT_NE(me.keychain.read(refreshTokenAccount), "rt-unknown");

    // A keychain that cannot be read signs nobody up.
    Device locked(relay);
    // A failed read is not the same as an empty keychain. A sign-up now could replace a refresh
    // token that is still good, so nothing at all is sent.
    locked.store.failReads = true;
    relay.clearLog();
    EXPECT_FALSE(locked.client.token().ok());
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(RelayClientTest, ErrorAnswers) {
    Device me(relay);
    ASSERT_TRUE(me.client.token().ok());
    std::string long1000(1000, 'x');
    // The text has 299 + 2 + 100 = 401 bytes and the message keeps 300. The cut leaves the lead
    // byte C3 alone, and it is replaced by U+FFFD, the bytes EF BF BD expected below.
    std::string cut = std::string(299, 'a') + "\xC3\xA9" + std::string(100, 'b'); // é spans bytes 300 and 301
    struct Case {
        const char* name;
        const char* route;
        Fault fault;
        // Each lambda makes its call twice, once to test it and once to take the error. That works
        // because the fault stays set until clearFaults().
        std::function<Result<void>()> run;
        const char* code;
        std::string message;
    } cases[] = {
        {"1,000 bytes", "GET /rest/v1/relay_devices", Fault{.status = 502, .body = long1000},
         [&] { return Result<void>(me.client.peers() ? success() : me.client.peers().error()); }, "http",
         "The relay answered 502: " + std::string(300, 'x')},
        {"cut character", "GET /rest/v1/relay_devices", Fault{.status = 500, .body = cut},
         [&] { return Result<void>(me.client.peers() ? success() : me.client.peers().error()); }, "http",
         "The relay answered 500: " + std::string(299, 'a') + "\xEF\xBF\xBD"},
        {"404 of a table", "GET /rest/v1/invites", Fault{.status = 404, .body = "{}"},
         [&] { return Result<void>(me.client.invite("x") ? success() : me.client.invite("x").error()); }, "notFound",
         "Not found on the relay."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.clearFaults();
        relay.setFault(c.route, c.fault);
        auto r = c.run();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    relay.clearFaults();
    // Storage's own 404 is notFound too; the sign-up's is an ordinary http error.
    auto missing = me.client.download("pair/none/0");
    EXPECT_EQ(missing.error().code, RelayError::notFoundCode) << missing.error().message;
    relay.setFault("POST /auth/v1/signup", Fault{.status = 404, .body = "no"});
    // A new device is needed, since the first one holds a token and would not sign up again.
    Device other(relay);
    auto t = other.client.token();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message, "The relay answered 404: no");
}

TEST_F(RelayClientTest, AnswersOfAnotherShape) {
    Device me(relay);
    ASSERT_TRUE(me.client.token().ok());
    // An empty answer reads as an empty list, while the text "null" stays null, so callers can
    // tell the two apart.
    EXPECT_EQ(RelayClient::json("").value(), Json::array());
    EXPECT_EQ(RelayClient::json("\"p\"").value(), "p");
    EXPECT_EQ(RelayClient::json("null").value(), Json());

    relay.setFault("GET /rest/v1/invites", Fault{.emptyOk = true});
    // An empty body counts as a list without rows, so the invite is absent and the call has not
    // failed.
    EXPECT_EQ(me.client.invite("x").value(), std::nullopt);
    relay.setFault("POST /rest/v1/rpc/burn_invite", Fault{.emptyOk = true});
    EXPECT_EQ(me.client.rpc("burn_invite", Json{{"invite_id", "x"}}).value(), Json::array());

    // An object where a list belongs: peers are none, but pairs fail, so no pair is forgotten.
    for (const char* body : {R"({"id":"p"})", "[1,2]"}) {
        SCOPED_TRACE(body);
        relay.setFault("GET /rest/v1/relay_devices", Fault{.status = 200, .body = body});
        EXPECT_TRUE(me.client.peers().value().empty());
        relay.setFault("GET /rest/v1/pairs", Fault{.status = 200, .body = body});
        auto p = me.client.pairs();
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().code, RelayError::badResponseCode);
    }
    // json() would turn this empty body into an empty list, which for pairs() would mean that no
    // pair is left. So pairs() has to report it as a bad response.
    relay.setFault("GET /rest/v1/pairs", Fault{.emptyOk = true});
    EXPECT_EQ(me.client.pairs().error().code, RelayError::badResponseCode);
    relay.setFault("GET /rest/v1/pairs", Fault{.notJsonOk = true});
    EXPECT_EQ(me.client.pairs().error().code, RelayError::badResponseCode);
    relay.clearFaults();
    // A real empty list is a valid answer, so only the wrong shapes above are errors.
    EXPECT_TRUE(me.client.pairs().value().empty());

    relay.clearLog();
    // With no names to remove the call succeeds without a request.
    EXPECT_TRUE(me.client.removeFiles({}).ok());
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(RelayClientTest, ReceiveHandsOutEachRowOnceAndKeepsLateOnes) {
    Device me(relay);
    std::string id = me.client.myDeviceID().value();
    std::string peer = relay.signUp()["user"];
    plantPair(id, peer);

    relay.clearLog();
    EXPECT_TRUE(me.client.receive().value().empty());
    // After an empty fetch there is nothing to delete, so the poll costs a single request.
    EXPECT_EQ(count("DELETE", "/rest/v1/messages"), 0);
    auto get = relay.requests("GET", "/rest/v1/messages");
    ASSERT_EQ(get.size(), 1u);
    // Ordering by id makes the limit take the oldest rows first.
    EXPECT_EQ(get[0].query, "recipient=eq." + id + "&order=id&limit=100");

    // Without a sender the key is missing altogether, which makes a row the client cannot hand
    // out.
    auto row = [&](std::int64_t n, bool withSender = true) {
        localrelay::Json r{{"id", n}, {"pair_id", "pair-1"}, {"recipient", id}, {"body", "b" + std::to_string(n)}};
        if (withSender)
            r["sender"] = peer;
        return r;
    };
    relay.plantRow("messages", row(4));
    std::int64_t late = relay.plantHiddenMessage(row(0)); // takes id 5, commits later
    relay.plantRow("messages", row(7));
    relay.plantRow("messages", row(9, false));
    relay.clearLog();
    auto got = me.client.receive();
    ASSERT_TRUE(got.ok());
    // Of the ids 4, 5, 7 and 9, the 5 is still hidden and the 9 has no sender, so 4 and 7 remain.
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], (RelayClient::ReceivedMessage{4, "pair-1", peer, "b4"}));
    EXPECT_EQ((*got)[1].id, 7);
    auto del = relay.requests("DELETE", "/rest/v1/messages");
    ASSERT_EQ(del.size(), 1u);
    // Decoded this is id=in.(4,7): the delete names exactly the rows handed out. Neither the
    // hidden 5 nor the skipped 9 is touched.
    EXPECT_EQ(del[0].query, "recipient=eq." + id + "&id=in.%284%2C7%29");

    relay.releaseMessage(late);
    auto next = me.client.receive().value();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].id, late);                  // the late row, which deleting "up to 7" would have lost
    EXPECT_EQ(relay.rows("messages").size(), 1u); // row 9 stays, it lacks a sender
    // Row 9 is still on the server, and a poll that finds only such a row gives an empty list and
    // no error.
    EXPECT_TRUE(me.client.receive().value().empty());
}

// Walks the whole handshake in the order the server insists on: create, claim by the joiner, allow
// by the inviter, complete by the joiner. The checks in between try steps too early or from the
// wrong side.
TEST_F(RelayClientTest, TwoDevicesPairAndCarryAMessageAndPieces) {
    Device inviter(relay), joiner(relay);
    std::string a = inviter.client.myDeviceID().value(), b = joiner.client.myDeviceID().value();
    ASSERT_TRUE(inviter.client.registerDevice("Studio", "KA=", "1").ok());
    ASSERT_TRUE(joiner.client.registerDevice("Laptop", "KB=", "1").ok());
    EXPECT_EQ(inviter.client.peers().value().size(), 1u); // only itself before pairing

    ASSERT_TRUE(
        inviter.client.createInvite("inv", "Studio", "KA=", std::chrono::system_clock::now() + std::chrono::minutes(15))
            .ok());
    EXPECT_EQ(inviter.client.createInvite("inv", "Studio", "KA=", std::chrono::system_clock::now()).error().code,
              "http");
    auto got = joiner.client.rpc("get_invite", Json{{"invite_id", "inv"}}).value();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["inviter"], a);
    EXPECT_EQ(got[0]["inviter_key"], "KA=");
    EXPECT_EQ(joiner.client.invite("inv").value(), std::nullopt); // only the inviter reads the row
    // Completing before the claim answers null and not an error, so the joiner can ask again
    // later.
    EXPECT_EQ(joiner.client.rpc("complete_pairing", Json{{"invite_id", "inv"}}).value(), Json());
    EXPECT_EQ(inviter.client.setInviteStatus("inv", "allowed").error().code, "http"); // not claimed yet
    // The inviter tries to claim its own invite. The refusal is a plain false in an ok answer, so
    // callers must look at the value and not just at ok().
    EXPECT_EQ(
        inviter.client.rpc("claim_invite", Json{{"invite_id", "inv"}, {"key", "KA="}, {"name", "x"}, {"proof", "p"}})
            .value(),
        false);
    EXPECT_EQ(joiner.client
                  .rpc("claim_invite", Json{{"invite_id", "inv"}, {"key", "KB="}, {"name", "Laptop"}, {"proof", "P="}})
                  .value(),
              true);
    auto row = inviter.client.invite("inv").value();
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["status"], "claimed");
    EXPECT_EQ((*row)["claimer"], b);
    EXPECT_EQ((*row)["proof"], "P=");
    // Once claimed, the invite is no longer handed out, and the same call that gave one row before
    // gives an empty list.
    EXPECT_EQ(joiner.client.rpc("get_invite", Json{{"invite_id", "inv"}}).value(), Json::array());
    ASSERT_TRUE(inviter.client.setInviteStatus("inv", "allowed").ok());
    auto pairId = joiner.client.rpc("complete_pairing", Json{{"invite_id", "inv"}}).value();
    ASSERT_TRUE(pairId.is_string());
    // Completing twice gives the same id, so a joiner that lost the first answer can repeat the
    // call without making a second pair.
    EXPECT_EQ(joiner.client.rpc("complete_pairing", Json{{"invite_id", "inv"}}).value(), pairId);
    // The invite row carries the new pair's id, where the inviter can read it.
    EXPECT_EQ((*inviter.client.invite("inv").value())["pair_id"], pairId);
    std::string pair = pairId.get<std::string>();
    EXPECT_EQ(inviter.client.pairs().value().size(), 1u);
    EXPECT_EQ(joiner.client.pairs().value().size(), 1u);
    // Each device was visible only to itself before; the pair adds the other one.
    EXPECT_EQ(inviter.client.peers().value().size(), 2u);

    ASSERT_TRUE(inviter.client.send(pair, b, "sealed-1").ok());
    EXPECT_EQ(joiner.client.send("other-pair", a, "x").error().code, "http"); // no such pair of both ends
    auto in = joiner.client.receive().value();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].sender, a);
    EXPECT_EQ(in[0].pairID, pair);
    // The sender does not get its own message back, as a fetch asks for rows by recipient.
    EXPECT_TRUE(inviter.client.receive().value().empty());

    // 4 << 20 bytes are 4 MiB, a size that download() must still accept in one answer.
    std::string big(4 << 20, 'z');
    ASSERT_TRUE(inviter.client.upload(pair + "/t/0", big).ok());
    // A name that is taken is refused and not overwritten. The first 23 characters are exactly
    // "The relay answered 400:"; what follows is the server's own text.
    EXPECT_EQ(inviter.client.upload(pair + "/t/0", big).error().message.substr(0, 23), "The relay answered 400:");
    EXPECT_EQ(joiner.client.download(pair + "/t/0").value(), big);
    // The joiner removes what the inviter uploaded, so either end of a pair may clear its pieces.
    ASSERT_TRUE(joiner.client.removeFiles({pair + "/t/0"}).ok());
    EXPECT_EQ(joiner.client.download(pair + "/t/0").error().code, RelayError::notFoundCode);
    EXPECT_EQ(joiner.client.upload("not-a-pair/t/0", "x").error().code, "http");

    // One end revokes and the pair leaves the other end's list too, because both read the same
    // row.
    ASSERT_TRUE(joiner.client.revokePair(pair).ok());
    EXPECT_TRUE(inviter.client.pairs().value().empty());
    ASSERT_TRUE(inviter.client.deleteInvite("inv").ok());
    EXPECT_TRUE(relay.rows("invites").empty());
}

// baseURL() ends in "/", so the second base is the same address without it, and both must lead to
// the same path.
TEST_F(RelayClientTest, APathIsAReferenceResolvedAgainstTheBase) {
    struct Case {
        std::string base;
        const char* path;
    } cases[] = {
        {relay.baseURL(), "/auth/v1/signup"},
        {relay.baseURL().substr(0, relay.baseURL().size() - 1), "/auth/v1/signup"},
        // A base with a path and no final "/" loses its last segment, as RFC 3986 resolves references.
        {relay.baseURL() + "project/ignored", "/project/auth/v1/signup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        relay.clearLog();
        // With an empty store there is no refresh token to try, so the one request that arrives is
        // the sign-up.
        ambervale::testing::FakeSecretStore store;
        RelayKeychain keychain(store);
        RelayClient client(c.base, relay.anonKey(), keychain, Clock::system());
        (void)client.token();
        // The result of token() is dropped, because only the path that arrived counts here.
        // Exactly one request also shows that a failed sign-up is not retried.
        ASSERT_EQ(relay.requests().size(), 1u);
        EXPECT_EQ(relay.requests()[0].path, c.path);
    }
}

TEST_F(RelayClientTest, InvitesAndTokensExpireByTheServersClock) {
    auto start = std::chrono::system_clock::now();
    // The server's clock is set by hand and apart from the devices' clocks, so a test can move
    // either side alone.
    relay.setNow(start);
    relay.setExpiresIn(600);
    Device inviter(relay), joiner(relay);
    ASSERT_TRUE(inviter.client.createInvite("inv", "Studio", "KA=", start + std::chrono::minutes(15)).ok());
    EXPECT_EQ(joiner.client.rpc("get_invite", Json{{"invite_id", "inv"}}).value().size(), 1u);
    relay.setNow(start + std::chrono::minutes(16));
    // Only the server has moved on. By its own clock the joiner still holds a fresh token and
    // sends it, and the 401 comes back as an error without a refresh and a second try.
    EXPECT_EQ(joiner.client.rpc("get_invite", Json{{"invite_id", "inv"}}).error().message.substr(0, 23),
              "The relay answered 401:"); // the joiner's token lived 10 minutes on the server's clock
    // Now the joiner's clock is past 600 - 60 = 540 seconds too, so the next call refreshes before
    // it asks.
    joiner.clock.advance(std::chrono::minutes(16));
    relay.clearLog();
    // The invite was good for 15 minutes and the server is at 16, so it is gone although nobody
    // claimed it.
    EXPECT_EQ(joiner.client.rpc("get_invite", Json{{"invite_id", "inv"}}).value(), Json::array()); // expired
    EXPECT_EQ(count("POST", "/auth/v1/token"), 1);
    EXPECT_EQ(joiner.client.rpc("claim_invite", Json{{"invite_id", "inv"}, {"key", "K"}, {"name", "n"}, {"proof", "p"}})
                  .value(),
              false);
}

// --- A hostile back end: the same server, answering what a hostile one could ---

TEST_F(RelayClientTest, AnswersPastTheirLimitFailTheCall) {
    Device me(relay);
    std::string id = me.client.myDeviceID().value();
    plantPair(id, relay.signUp()["user"]);
    // One byte past the limit. Spaces alone are not JSON either, so getting the size error shows
    // that the size is checked before any parsing.
    const std::string big((RelayClient::restAnswerLimit) + 1, ' ');
    struct Case {
        const char* route;
        std::function<Error()> run;
    };
    const Case cases[] = {
        {"GET /rest/v1/messages", [&] { return me.client.receive().error(); }},
        {"GET /rest/v1/relay_devices", [&] { return me.client.peers().error(); }},
        {"GET /rest/v1/pairs", [&] { return me.client.pairs().error(); }},
        {"GET /storage/v1/object/transfers/pair-1/t/0", [&] { return me.client.download("pair-1/t/0").error(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        relay.clearFaults();
        relay.setFault(c.route, Fault{.status = 200, .body = big});
        const Error error = c.run();
        EXPECT_EQ(error.code, RelayClient::answerTooLargeCode) << error.message;
        EXPECT_TRUE(error.message.starts_with("The relay sent an answer larger than ")) << error.message;
    }
    relay.clearFaults();
    // A piece just inside its limit is read; past it, not.
    relay.plantObject("pair-1/t/1", std::string(RelayClient::pieceAnswerLimit, 'p'));
    // The limit itself is allowed; the next piece, one byte longer, is the first to fail.
    EXPECT_EQ(me.client.download("pair-1/t/1").value().size(), RelayClient::pieceAnswerLimit);
    relay.plantObject("pair-1/t/2", std::string(RelayClient::pieceAnswerLimit + 1, 'p'));
    EXPECT_EQ(me.client.download("pair-1/t/2").error().code, RelayClient::answerTooLargeCode);

    // Rows too large to read together are read fewer at a time; one too large alone is dropped.
    relay.plantRow("messages", Json{{"pair_id", "pair-1"},
                                    {"recipient", id},
                                    {"sender", "x"},
                                    {"body", std::string(RelayClient::restAnswerLimit, 'h')}});
    // These 30 rows of 1 MiB come on top of one whose body alone fills the limit, so its JSON
    // around the body takes it past.
    for (int i = 0; i < 30; ++i)
        relay.plantRow(
            "messages",
            Json{{"pair_id", "pair-1"}, {"recipient", id}, {"sender", "x"}, {"body", std::string(1 << 20, 'b')}});
    // The first poll still fails as a whole. The polls after it must get by with smaller fetches,
    // and value() in the loop relies on each of them to succeed.
    EXPECT_EQ(me.client.receive().error().code, RelayClient::answerTooLargeCode);
    std::size_t read = 0;
    // The bound of 40 leaves room for polls that bring no rows, yet ends the loop if the client
    // makes no progress.
    for (int polls = 0; polls < 40 && read < 30; ++polls)
        read += me.client.receive().value().size();
    EXPECT_EQ(read, 30u);
    // The oversized row is gone as well, although it was never handed out; left in place it would
    // block the queue.
    EXPECT_TRUE(relay.rows("messages").empty());
}

TEST_F(RelayClientTest, ATokenLifetimeOutOfRangeIsClamped) {
    // expires_in of -100 would refresh before every call, 1e300 is past the clock's range.
    for (const char* expiresIn : {"-100", "1e300", "0"}) {
        SCOPED_TRACE(expiresIn);
        relay.clearFaults();
        // A real sign-up supplies tokens the server knows, so peers() and the later refresh work
        // although the answer is made up.
        auto user = relay.signUp();
        // Put together as text, so that expires_in reaches the client just as written. The fault
        // serves one request and then the real route answers again.
        relay.setFault("POST /auth/v1/signup",
                       Fault{.status = 200,
                             .body = std::string("{\"access_token\":\"") + user["access_token"].get<std::string>() +
                                     "\",\"refresh_token\":\"" + user["refresh_token"].get<std::string>() +
                                     "\",\"expires_in\":" + expiresIn + ",\"user\":{\"id\":\"" +
                                     user["user"].get<std::string>() + "\"}}",
                             .times = 1});
        relay.clearLog();
        Device me(relay);
        auto first = me.client.token();
        ASSERT_TRUE(first.ok()) << first.error().message;
        // Taken as they are, -100 and 0 would make the token stale at once, and each of these
        // calls would refresh first.
        ASSERT_TRUE(me.client.peers().ok());
        ASSERT_TRUE(me.client.peers().ok());
        EXPECT_EQ(me.client.token().value(), *first);
        EXPECT_EQ(count("POST", "/auth/v1/token"), 0) << "refreshed before the calls";
        // The shortest lifetime is two minutes; the longest a week.
        me.clock.advance(RelayClient::longestLifetime);
        EXPECT_TRUE(me.client.token().ok());
        EXPECT_EQ(count("POST", "/auth/v1/token"), 1);
    }
}

TEST_F(RelayClientTest, RowsWithIdsThatAreNoExactIntegersAreSkippedAndAFetchIsLimited) {
    Device me(relay);
    std::string id = me.client.myDeviceID().value();
    std::string peer = relay.signUp()["user"];
    plantPair(id, peer);
    auto row = [&](localrelay::Json rowId) {
        return localrelay::Json{
            {"id", rowId}, {"pair_id", "pair-1"}, {"recipient", id}, {"sender", peer}, {"body", "b"}};
    };
    // Ids start at 10 and run five past one fetch. With 100 rows a fetch these are 10 to 114: the
    // first call takes 10 to 109, the second 110 to 114.
    for (int n = 10; n < 10 + RelayClient::rowsPerFetch + 5; ++n)
        relay.plantRow("messages", row(n));
    EXPECT_EQ(me.client.receive().value().size(), static_cast<std::size_t>(RelayClient::rowsPerFetch));
    EXPECT_EQ(me.client.receive().value().size(), 5u);

    // Neither 1e300 nor -1e300 fits a 64-bit integer, and in C++ converting such a double is
    // undefined, so the range must be checked before the conversion. 2.5 is in range but not
    // whole.
    relay.plantRow("messages", row(1e300));
    relay.plantRow("messages", row(2.5));
    relay.plantRow("messages", row(-1e300));
    // A good row among the bad ones must still come through.
    relay.plantRow("messages", row(200));
    relay.clearLog();
    auto got = me.client.receive();
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].id, 200);
    auto del = relay.requests("DELETE", "/rest/v1/messages");
    ASSERT_EQ(del.size(), 1u);
    // Only the row handed out is deleted. Had 2.5 been cut to 2, the delete would name a different
    // row.
    EXPECT_EQ(del[0].query, "recipient=eq." + id + "&id=in.%28200%29");
}
