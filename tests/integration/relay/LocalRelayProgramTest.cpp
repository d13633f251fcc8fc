// The local-relay program as another process: the address it prints, its hooks behind
// --test-hooks, and a clean end on SIGTERM.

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

extern char** environ;

namespace {

struct Program {
    pid_t pid = -1;
    std::string url;

    explicit Program(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{AMBERVALE_LOCAL_RELAY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, AMBERVALE_LOCAL_RELAY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[256] = "";
        if (in && std::fgets(line, sizeof line, in))
            url = std::string(line, std::strcspn(line, "\n"));
        if (in)
            std::fclose(in);
    }
    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int stop() {
        if (pid <= 0)
            return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

TEST(LocalRelayProgram, ServesOnTheLoopbackAndStopsOnSigterm) {
    Program relay({"--anon-key", "k1", "--test-hooks"});
    ASSERT_TRUE(relay.url.starts_with("http://127.0.0.1:")) << relay.url;
    ASSERT_NE(relay.url, "http://127.0.0.1:0/");

    ambervale::testing::FakeSecretStore store;
    RelayKeychain keychain(store);
    RelayClient client(relay.url, "k1", keychain, Clock::system());
    ASSERT_TRUE(client.myDeviceID().ok());
    ASSERT_TRUE(client.call("POST", "_test/fault", {}, Json{{"route", "GET /rest/v1/pairs"}, {"status", 503}}).ok());
    auto pairs = client.pairs();
    ASSERT_FALSE(pairs.ok());
    EXPECT_EQ(pairs.error().message, "The relay answered 503: ");
    auto log = RelayClient::json(client.call("GET", "_test/log", {}, std::nullopt).value()).value();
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
    RelayClient client(relay.url, "local-anon-key", keychain, Clock::system());
    ASSERT_TRUE(client.token().ok());
    EXPECT_EQ(client.call("GET", "_test/log", {}, std::nullopt).error().code, "notFound");
    EXPECT_EQ(relay.stop(), 0);
}
