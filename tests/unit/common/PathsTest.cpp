// The folders from the XDG variables, and the home written as "~".

#include "core/common/Paths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

// Each case sets HOME and varies the XDG variables; an empty or relative value must give the same
// folders as no value.
TEST(Paths, XdgValuesThatAreEmptyOrRelativeCountAsUnset) {
    struct Case {
        const char* name;
        Environment env;
        const char* config;
        const char* state;
    } cases[] = {
        {"unset", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state"},
        {"absolute", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_STATE_HOME", "/x/s"}}, "/x/c", "/x/s"},
        {"empty", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}}, "/h/.config", "/h/.local/state"},
        {"relative", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/c"}}, "/h/.config", "/h/.local/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Paths p = Paths::fromEnvironment(c.env);
        EXPECT_EQ(p.configHome, c.config);
        EXPECT_EQ(p.stateHome, c.state);
        // The support folder follows configHome, so it moves along with XDG_CONFIG_HOME.
        EXPECT_EQ(p.supportDir(), fs::path(c.config) / "Veltrane");
        EXPECT_EQ(p.systemApplications, "/Applications");
        EXPECT_EQ(p.socketsDir, "/tmp/cc-socks");
    }
    // Claude Code's own rule for its sockets folder.
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "/run/user/7"}}).socketsDir, "/run/user/7/cc-socks");
    // The sockets folder is taken from XDG_RUNTIME_DIR first, then CLAUDE_CODE_TMPDIR, then
    // TMPDIR, and last /tmp; these cases set the variables against each other in pairs.
    EXPECT_EQ(Paths::fromEnvironment({{"TMPDIR", "/var/t"}}).socketsDir, "/var/t/cc-socks");
    EXPECT_EQ(Paths::fromEnvironment({{"TMPDIR", "/var/t"}, {"CLAUDE_CODE_TMPDIR", "/var/c"}}).socketsDir,
              "/var/c/cc-socks");
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"CLAUDE_CODE_TMPDIR", "/var/c"}}).socketsDir,
              "/run/user/7/cc-socks");
    // A relative runtime folder is passed over just like an empty XDG value, which leaves /tmp.
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "run"}}).socketsDir, "/tmp/cc-socks");
    // Without HOME in the environment the home comes from the password database.
    EXPECT_EQ(Paths::fromEnvironment({}).home, passwordDatabaseHome());
}

TEST(Paths, Tildify) {
    // tildify() is given no home, so this object has to stay alive while the calls below run.
    TempHome home;
    const std::string h = home.path().string();
    EXPECT_EQ(tildify(h), "~");
    EXPECT_EQ(tildify(h + "/.claude-work"), "~/.claude-work");
    // With a home of /t/h, the path /t/h2/x starts with the same characters but lies outside it,
    // so it must come back unchanged.
    EXPECT_EQ(tildify(h + "2/x"), h + "2/x") << "compared on a path boundary";
    EXPECT_EQ(tildify("/etc/hosts"), "/etc/hosts");
}
