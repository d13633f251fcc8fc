// The local-relay program as another process: the address it prints, its hooks behind
// --test-hooks, and a clean end on SIGTERM.

#include "support/LocalRelayProgram.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayKeychain.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::relay;

// Runs the local-relay executable as a child process and talks to it with the real client at the
// address it reports. Each test starts its own program and builds its client on a fresh fake
// secret store, so nothing carries over between them. Both end with stop(), whose result of 0
// stands for a clean exit.
extern char** environ;

namespace {

// The program under test, started with the arguments.
struct Program : ambervale::testing::LocalRelayProgram {
    explicit Program(const std::vector<std::string>& args) : LocalRelayProgram(AMBERVALE_LOCAL_RELAY, args) {}
};

} // namespace

TEST(LocalRelayProgram, ServesOnTheLoopbackAndStopsOnSigterm) {
    Program relay({"--anon-key", "k1", "--test-hooks"});
    ASSERT_TRUE(relay.url.starts_with("http://127.0.0.1:")) << relay.url;
    // Port 0 only asks the system for a free port, so a 0 here would be the port requested and not
    // the one bound.
    ASSERT_NE(relay.url, "http://127.0.0.1:0/");

    ambervale::testing::FakeSecretStore store;
    RelayKeychain keychain(store);
    RelayClient client(relay.url, "k1", keychain, Clock::system());
    ASSERT_TRUE(client.myDeviceID().ok());
    // The route is the method, a space and the path without the query, so it matches pairs()
    // although that call adds revoked_at=is.null.
    ASSERT_TRUE(client.call("POST", "_test/fault", {}, Json{{"route", "GET /rest/v1/pairs"}, {"status", 503}}).ok());
    auto pairs = client.pairs();
    ASSERT_FALSE(pairs.ok());
    EXPECT_EQ(pairs.error().message, "The relay answered 503: ");
    auto log = RelayClient::json(client.call("GET", "_test/log", {}, std::nullopt).value()).value();
    // The two are the sign-up made by myDeviceID() and the GET of pairs, so a request answered by
    // a fault is logged as well.
    ASSERT_EQ(log.size(), 2u); // the hooks themselves are not logged
    EXPECT_EQ(log[0]["path"], "/auth/v1/signup");

    RelayClient wrongKey(relay.url, "other", keychain, Clock::system());
    EXPECT_EQ(wrongKey.token().error().code, "http");
    EXPECT_EQ(relay.stop(), 0);
}

TEST(LocalRelayProgram, WithoutTheFlagThereAreNoHooks) {
    Program relay({});
    ASSERT_FALSE(relay.url.empty());
    ambervale::testing::FakeSecretStore store;
    RelayKeychain keychain(store);
    // The program got no --anon-key, so this key has to be its default for token() to succeed.
    RelayClient client(relay.url, "local-anon-key", keychain, Clock::system());
    ASSERT_TRUE(client.token().ok());
    EXPECT_EQ(client.call("GET", "_test/log", {}, std::nullopt).error().code, "notFound");
    EXPECT_EQ(relay.stop(), 0);
}
