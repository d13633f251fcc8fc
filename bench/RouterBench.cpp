// Cost of one routing decision against the live sessions of several accounts.

#include "core/messaging/RateLimiter.h"
#include "core/messaging/Router.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace ambervale;
using namespace ambervale::messaging;

// `count` sessions spread over four accounts, all allowed; the message goes from the first session to
// the last one by account and name, so the whole list is searched.
struct World {
    TrellConfig config;
    std::vector<SessionRecord> sessions;
    InboundMessage message;

    // count must be at least 1, since the message is made from the first and last session. With
    // 10, the last is session-9 in account 9 % 4 = 1, so the text starts with
    // "@Account1/session-9:".
    explicit World(int count) {
        for (int a = 0; a < 4; ++a)
            config.accounts.push_back(
                {"/home/u/.claude-" + std::to_string(a) + "/sessions", "Account" + std::to_string(a), {}, true});
        for (int i = 0; i < count; ++i) {
            // The reference stays valid because all four accounts were added before this loop.
            auto& account = config.accounts[static_cast<std::size_t>(i % 4)];
            const std::string name = "session-" + std::to_string(i);
            account.allowedSessions.push_back(name);
            // The accountID is the account's sessionsDir, and the label lookup below relies on
            // that match.
            sessions.push_back(SessionRecord{.accountID = account.sessionsDir,
                                             .pid = 1000 + i,
                                             .name = name,
                                             .socketPath = "/tmp/cc-socks/" + std::to_string(1000 + i) + ".sock",
                                             .version = "2.1.347",
                                             .peerProtocol = 1,
                                             .status = "idle",
                                             .kind = "interactive"});
        }
        const SessionRecord& last = sessions.back();
        message.fromSocket = sessions.front().socketPath;
        message.text = "@" + config.account(last.accountID)->label + "/" + last.name + ": the build is green again";
    }
};

// World is built before the loop, and the same message is routed each time at a fixed moment, so
// the session count is what varies between runs.
void BM_Route(benchmark::State& state) {
    World world(static_cast<int>(state.range(0)));
    Router router;
    const TimePoint now = fromEpochSeconds(1'800'000'000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            router.route(world.message, world.sessions, world.config, "/tmp/cc-socks/1.sock", now));
}
BENCHMARK(BM_Route)->Arg(10)->Arg(100)->Arg(1000);

void BM_RateLimiterAllow(benchmark::State& state) {
    RateLimiter limiter;
    TimePoint now = fromEpochSeconds(1'800'000'000.0);
    for (auto _ : state) {
        // The clock is moved by hand: ten calls cover 70 seconds without any waiting. With a fixed
        // time, every call would fall at the same instant.
        now += std::chrono::seconds(7);
        benchmark::DoNotOptimize(limiter.allow("/tmp/cc-socks/1000.sock", 10, now));
    }
}
BENCHMARK(BM_RateLimiterAllow);

} // namespace
