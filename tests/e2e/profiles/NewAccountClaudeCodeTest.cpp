#include "support/LifecycleWorld.h"

#include "core/common/Process.h"
#include "core/profiles/ProfileManager.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;

// The command a new account gets is what the user types: run through bash's start-up file, the real
// Claude Code works in the new account's folder and leaves the default account's alone.
TEST(NewAccountInClaudeCode, TheCommandRunsClaudeCodeInTheNewFolder) {
    LifecycleWorld world;
    ClaudeProfile work = world.made(NewProfileRequest{.name = "work", .code = true, .isolateGitHub = true});

    // A local marketplace: adding it is something Claude Code records in its configuration folder.
    world.home.write("market/.claude-plugin/marketplace.json",
                     R"({"name":"team-tools","owner":{"name":"Team"},
                         "plugins":[{"name":"hello","source":"./plugins/hello","description":"Says hello"}]})");
    world.home.write("market/plugins/hello/.claude-plugin/plugin.json",
                     R"({"name":"hello","version":"0.1.0","description":"Says hello"})");

    Environment env = cleanEnvironment(world.home.environment());
    env["PATH"] = fs::path(AMBERVALE_CLAUDE_BIN).parent_path().string() + ":/usr/bin:/bin";
    env["SHELL"] = "/bin/bash";
    const std::string script = "shopt -s expand_aliases\n"
                               ". \"$HOME/.bashrc\"\n"
                               "claude-work --version\n"
                               "claude-work plugin marketplace add \"$HOME/market\"\n";
    auto result =
        runProcess("/bin/bash", {"-c", script},
                   {.environment = env, .workingDirectory = world.home.path(), .timeout = std::chrono::seconds(120)});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Claude Code"), std::string::npos) << result.output;

    const fs::path configDir = work.code->configDir;
    Json known = jsonFile(configDir / "plugins" / "known_marketplaces.json");
    EXPECT_TRUE(known.contains("team-tools")) << known.dump();
    EXPECT_FALSE(fs::exists(world.at(".claude")));
    EXPECT_FALSE(fs::exists(world.at(".claude.json")));
}
