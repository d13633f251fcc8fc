// The harness itself: a real session starts, registers, takes a prompt and answers from the script.

#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace ambervale::testing {
namespace {

TEST(RealClaudeHarness, SessionRegistersTakesAPromptAndAnswersFromTheScript) {
    TempHome home;
    FakeMessagesAPI api(home.path() / "api",
                        Json{{"rules", Json::array({Json{{"match", "harness-check"},
                                                         {"steps", Json::array({Json::array({{{"text", "scripted reply"}}})})}}})}});
    ASSERT_TRUE(api.running());
    RealClaude session({.home = home.path(),
                        .configDir = home.path() / ".claude-work",
                        .workingDir = home.path() / "work",
                        .name = "harness",
                        .baseURL = api.baseURL()});
    ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();
    const Json entry = session.entry();
    EXPECT_EQ(entry.value("name", ""), "harness");
    EXPECT_EQ(entry.value("pid", 0), session.pid());
    EXPECT_EQ(entry.value("messagingSocketPath", ""), "/tmp/cc-socks/" + std::to_string(session.pid()) + ".sock");

    ASSERT_TRUE(session.type("harness-check please")) << session.diagnostics();
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& line : session.transcript())
                if (line.value("type", "") == "assistant" && line.dump().find("scripted reply") != std::string::npos)
                    return true;
            return false;
        },
        30s))
        << session.diagnostics();
    EXPECT_FALSE(session.userTurnsContaining("harness-check please").empty());
}

} // namespace
} // namespace ambervale::testing
