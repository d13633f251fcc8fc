/*
 * Covers the environment handed to child processes and the lookup of the programs to start. The
 * first test feeds a literal environment to the cleaning function; the second starts a real shell
 * and reads back what reached it; the third looks up scripts in a temporary home. The last two
 * change variables of the test process itself, held by scoped objects.
 */
#include "core/common/Process.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::ScopedVariable;
using ambervale::testing::TempHome;

TEST(CleanEnvironment, DropsTheClaudeSettingsAndKeepsTheRest) {
    // GH_CONFIG_DIR is dropped along with the Claude variables, while GH_TOKEN stays.
    const Environment given{{"CLAUDE_CONFIG_DIR", "/home/ann/.claude-work"},
                            {"CLAUDECODE", "1"},
                            {"ANTHROPIC_API_KEY", "sk-test"},
                            {"GH_CONFIG_DIR", "/gh"},
                            {"VELTRANE_SUPABASE_URL", "https://relay"},
                            {"GH_TOKEN", "kept"},
                            {"PATH", "/usr/bin"}};
    EXPECT_EQ(cleanEnvironment(given),
              (Environment{{"VELTRANE_SUPABASE_URL", "https://relay"}, {"GH_TOKEN", "kept"}, {"PATH", "/usr/bin"}}));
    EXPECT_TRUE(cleanEnvironment({}).empty());
}

TEST(CleanedRun, AddsTheExtraVariablesToTheCleanedEnvironmentInTheFolderAsked) {
    TempHome home;
    ScopedVariable claude("CLAUDE_CONFIG_DIR", "/secret");
    ScopedVariable kept("VELTRANE_KEEP", "yes");
    // The shell reports its folder, three variables and one line of input. Reading at end of file
    // leaves x empty, hence the last "[]".
    auto r =
        run("/bin/sh", {"-c", "pwd; echo \"[$CLAUDE_CONFIG_DIR] [$VELTRANE_KEEP] [$EXTRA]\"; read x; echo \"[$x]\""},
            std::chrono::seconds(20), {{"EXTRA", "given"}}, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, fs::canonical(home.path()).string() + "\n[] [yes] [given]\n[]\n") << "input from /dev/null";
}

TEST(FindCommand, TheSearchPathFirstThenTheFixedPlaces) {
    TempHome home;
    ambervale::testing::writeScript(home.path() / "bin/tool", "exit 0");
    ambervale::testing::writeScript(home.path() / "fixed/tool", "exit 0");
    // Listed first below but not executable, so the lookup must pass over it and return
    // fixed/tool.
    home.write("plain/tool", "not executable");
    {
        ScopedVariable path("PATH", (home.path() / "bin").string());
        EXPECT_EQ(findCommand("tool", {home.path() / "fixed/tool"}), (home.path() / "bin/tool").string());
    }
    ScopedVariable path("PATH", "/nonexistent");
    EXPECT_EQ(findCommand("tool", {home.path() / "plain/tool", home.path() / "fixed/tool"}),
              (home.path() / "fixed/tool").string());
}
