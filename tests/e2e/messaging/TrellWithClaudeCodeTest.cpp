// The trell between two real Claude Code sessions of two accounts: the default account (~/.claude)
// and a second one passed as CLAUDE_CONFIG_DIR, each with one live session under tmux, scripted
// through the fake Messages API to call SendMessage.

#include "core/messaging/TrellService.h"

#include "platform/linux/LinuxProcessTable.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ambervale::messaging {
namespace {

namespace fs = std::filesystem;
using namespace ambervale::testing;

class TrellWithClaudeCode : public ::testing::Test {
public:
    TempHome home;
    std::unique_ptr<FakeMessagesAPI> api;
    std::unique_ptr<RealClaude> alpha; // the default account, "Default"
    std::unique_ptr<RealClaude> beta;  // the second account, "Work"
    std::shared_ptr<TrellService> service;

    void TearDown() override {
        if (service)
            service->shutdown();
        service.reset();
        alpha.reset();
        beta.reset();
    }

    // Starts both sessions and the trell joined to both, with each session on its account's allow list
    // unless told otherwise.
    void start(const Json& script, bool alphaAllowed = true) {
        api = std::make_unique<FakeMessagesAPI>(home.path() / "api", script);
        ASSERT_TRUE(api->running());
        alpha = std::make_unique<RealClaude>(RealClaudeOptions{.home = home.path(),
                                                               .workingDir = home.path() / "alpha-project",
                                                               .name = "alpha",
                                                               .baseURL = api->baseURL()});
        beta = std::make_unique<RealClaude>(RealClaudeOptions{.home = home.path(),
                                                              .configDir = home.path() / ".claude-work",
                                                              .workingDir = home.path() / "beta-project",
                                                              .name = "beta",
                                                              .baseURL = api->baseURL()});
        ASSERT_TRUE(alpha->waitUntilReady()) << alpha->diagnostics();
        ASSERT_TRUE(beta->waitUntilReady()) << beta->diagnostics();

        TrellConfig config;
        config.socketDir = fs::path(alpha->socketPath()).parent_path().string();
        config.trustedVersions = {alpha->entry().value("version", "")};
        config.accounts = {
            {alpha->sessionsDir().string(), "Default",
             alphaAllowed ? std::vector<std::string>{"alpha"} : std::vector<std::string>{}, true},
            {beta->sessionsDir().string(), "Work", {"beta"}, true},
        };
        service = TrellService::create(config, nullptr, {.processes = std::make_shared<platform::LinuxProcessTable>()});
        service->start();
        const auto s = service->settle();
        ASSERT_EQ(s.status, TrellStatus::running()) << s.status.detail().value_or("") << "\n" << eventsText();
        ASSERT_EQ(s.sessions.size(), 2u) << eventsText();
    }

    SessionRecord record(const std::string& name) {
        for (const auto& s : service->settle().sessions)
            if (s.name == name)
                return s;
        ADD_FAILURE() << "the trell sees no session " << name;
        return {};
    }

    // Waits until `session`'s transcript holds a user turn containing `text`; returns that turn.
    // What the session was given that holds `text`: a user turn of its own, or, when the message arrived
    // while the session was still in a turn (Claude Code then hands it to the model within that turn
    // instead of starting one), the tool result or the screen that shows it, looked at once a turn of
    // its own has had 20 s to come.
    std::string waitForTurn(RealClaude& session, const std::string& text) {
        std::string turn;
        const auto fallbackFrom = std::chrono::steady_clock::now() + 20s;
        waitUntil(
            [&] {
                if (auto turns = session.userTurnsContaining(text); !turns.empty()) {
                    turn = turns.front();
                    return true;
                }
                if (std::chrono::steady_clock::now() < fallbackFrom)
                    return false;
                for (const auto& result : session.toolResults())
                    if (result.find(text) != std::string::npos) {
                        turn = result;
                        return true;
                    }
                if (const std::string screen = session.screen(); screen.find(text) != std::string::npos) {
                    turn = screen;
                    return true;
                }
                return false;
            },
            90s, 100ms);
        return turn;
    }

    std::string eventsText() {
        std::string out;
        for (const auto& e : service->settle().events)
            out += "  " + e.text + "\n";
        return out;
    }
};

TEST_F(TrellWithClaudeCode, TheUsersMessageReachesASessionAndItsAnswerTheInbox) {
    start(Json{{"rules", Json::array({sendMessageRule("please run the checks", "Ambervale", "checks are green")})}});

    std::optional<Result<void>> result;
    service->sendFromUser(record("beta"), "please run the checks", [&](Result<void> r) { result = std::move(r); });
    service->settle();
    ASSERT_TRUE(result) << "not called";
    ASSERT_TRUE(result->ok()) << result->error().message;

    const std::string turn = waitForTurn(*beta, "[from the user, via Ambervale] please run the checks");
    ASSERT_FALSE(turn.empty()) << beta->diagnostics() << eventsText();
    EXPECT_NE(turn.find("(To answer, send your reply to \"Ambervale\".)"), std::string::npos) << turn;

    ASSERT_TRUE(waitUntil([&] { return !service->settle().inbox.empty(); }, 90s))
        << beta->diagnostics() << eventsText();
    const auto inbox = service->settle().inbox;
    EXPECT_EQ(inbox[0].from, "beta");
    EXPECT_EQ(inbox[0].account, "Work");
    EXPECT_EQ(inbox[0].text, "checks are green");
}

TEST_F(TrellWithClaudeCode, SessionsOfTwoAccountsWriteToEachOtherThroughTheTrell) {
    start(Json{{"rules", Json::array({sendMessageRule("relay-to-beta", "Ambervale", "@beta: build is ready"),
                                      sendMessageRule("build is ready", "Ambervale", "thanks, deploying")})}});

    ASSERT_TRUE(alpha->type("relay-to-beta")) << alpha->diagnostics();
    const std::string turn = waitForTurn(*beta, "[from \"alpha\" in Default] build is ready");
    ASSERT_FALSE(turn.empty()) << beta->diagnostics() << eventsText();
    EXPECT_NE(turn.find("from-name=\"Ambervale\""), std::string::npos) << turn;

    // beta answers without an address: the reply goes back to alpha.
    const std::string reply = waitForTurn(*alpha, "[from \"beta\" in Work] thanks, deploying");
    ASSERT_FALSE(reply.empty()) << alpha->diagnostics() << eventsText();

    const auto s = service->settle();
    EXPECT_EQ(s.forwarded, 2);
    EXPECT_EQ(s.rejected, 0);
    // Claude Code writes its messages from the session's own process: none was taken for an impostor.
    for (const auto& e : s.events)
        EXPECT_EQ(e.text.find("claims the socket"), std::string::npos) << e.text;
}

TEST_F(TrellWithClaudeCode, ASenderNotOnItsAllowListIsToldWhy) {
    start(Json{{"rules", Json::array({sendMessageRule("relay-to-beta", "Ambervale", "@beta: build is ready")})}},
          /*alphaAllowed=*/false);

    ASSERT_TRUE(alpha->type("relay-to-beta")) << alpha->diagnostics();
    const std::string answer = waitForTurn(*alpha, "[Ambervale] Not delivered: ");
    ASSERT_FALSE(answer.empty()) << alpha->diagnostics() << eventsText();
    EXPECT_NE(answer.find("[Ambervale] Not delivered: \"alpha\" is not on the trell's allow list. Allow it in the "
                          "Ambervale menu."),
              std::string::npos)
        << answer;
    EXPECT_TRUE(beta->userTurnsContaining("build is ready").empty());
    EXPECT_EQ(service->settle().rejected, 1);
}

} // namespace
} // namespace ambervale::messaging
