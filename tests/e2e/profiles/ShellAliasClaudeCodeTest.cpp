/*
 * Adds an alias to a start-up file in a temporary home, then has bash source that file and run the
 * real Claude Code by the alias name.
 */
#include "core/profiles/ShellAliases.h"

#include "core/common/Process.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::TempHome;
namespace fx = ambervale::testing;

namespace {

class ShellAliasesTest : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    // Built from home, so it must stay declared after it.
    std::string rc = (home.path() / ".zshrc").string();
};

} // namespace

TEST_F(ShellAliasesTest, RealClaudeCodeStartsThroughTheAlias) {
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(AMBERVALE_CLAUDE_BIN, bin / "claude");
    // The space and the dollar sign make the alias depend on correct quoting.
    const fs::path config = home.path() / "claude config $x";
    fs::create_directories(config);
    ASSERT_TRUE(ShellAliases::add("claude-work", config.string(), std::nullopt, "bash", rc, clock).ok());
    const fs::path driver = home.path() / "driver";
    // A non-interactive bash ignores aliases without expand_aliases, and the alias must be defined
    // on a line before its use.
    fx::spit(driver, "shopt -s expand_aliases\nsource \"$RC\"\nclaude-work --version\n");

    Environment env = home.environment();
    // Puts the linked claude ahead of any other on the path.
    env["PATH"] = bin.string() + ":" + env["PATH"];
    env["RC"] = rc;
    env.erase("CLAUDE_CONFIG_DIR");
    auto ran = runProcess("/bin/bash", {"--norc", "--noprofile", driver.string()},
                          {.environment = env, .timeout = std::chrono::seconds(60)});
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("2.1.354"), std::string::npos) << ran.output;
}
