// This computer's name for relay texts: the machine-info file's pretty name, else the host name.

#include "platform/linux/ComputerName.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ambervale;
using ambervale::platform::computerName;
using ambervale::platform::prettyHostname;

// The value is unquoted and unescaped as in a shell-style assignment file. A name that is empty or
// blank counts as absent, so that the caller moves on to the host name instead of showing nothing.
TEST(ComputerName, PrettyHostnameForms) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain", "PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"double quotes with an escape", "PRETTY_HOSTNAME=\"Ann's \\\"Mac\\\"\"\n", "Ann's \"Mac\""},
        {"single quotes", "PRETTY_HOSTNAME='Ann Smith Laptop'", "Ann Smith Laptop"},
        {"among other keys", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Büro\"\nDEPLOYMENT=production\n", "Büro"},
        {"the last assignment wins", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n", "Two"},
        {"absent", "CHASSIS=desktop\n", std::nullopt},
        {"empty", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"white space only", "PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"a comment line", "# PRETTY_HOSTNAME=Nope\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prettyHostname(c.text), c.expected);
    }
}

TEST(ComputerName, FallsBackToTheHostName) {
    ambervale::testing::TempHome home;
    // The file's name wins whenever it has one, whatever the host is called.
    EXPECT_EQ(computerName(home.write("machine-info", "PRETTY_HOSTNAME=\"Ann's Studio\"\n")), "Ann's Studio");

    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating null even if the host name
    // is cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected = host[0] ? host : "This Mac";
    // A file without the key and a file that does not exist must end in the same fallback.
    EXPECT_EQ(computerName(home.write("no-name", "CHASSIS=vm\n")), expected);
    EXPECT_EQ(computerName(home.path() / "missing"), expected);
}
