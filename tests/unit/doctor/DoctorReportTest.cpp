// The plain-text report against a golden text, and the name of the system on its first line.

#include "core/doctor/Doctor.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace ambervale::doctor {
namespace {

using Doctor::Check;
using Doctor::Fix;
using Doctor::Level;

// Compares a whole report character by character, so any change to the marks, indents or
// separators shows up here and the golden text has to change with it.
TEST(DoctorReport, MatchesTheGoldenText) {
    // The list holds each of the four levels, findings with and without detail, and an area that
    // returns after others. The fixes and their labels must leave no trace in the text.
    const std::vector<Check> checks = {
        {.id = "claude-app",
         .area = "Claude",
         .level = Level::ok,
         .title = "Claude for Mac is installed",
         .detail = "/Applications/Claude.app"},
        {.id = "claude-cli",
         .area = "Claude",
         .level = Level::info,
         .title = "Claude Code isn't installed",
         .detail = "The trell connects Claude Code sessions; without it there is nothing to trell."},
        {.id = "work-copy",
         .area = "Account \u00B7 Work",
         .level = Level::warning,
         .title = "Its copy of Claude is out of date",
         .detail = "Your main Claude is newer.",
         .fix = Fix::updateCopy("work"),
         .fixLabel = "Update"},
        {.id = "trell",
         .area = "Trell",
         .level = Level::problem,
         .title = "The trell stopped with an error",
         .detail = "",
         .fix = Fix::revealLog(),
         .fixLabel = "Show Log"},
        {.id = "again", .area = "Claude", .level = Level::ok, .title = "Back again", .detail = ""},
    };
    // A heading is written when the area differs from that of the finding before, so "Claude"
    // appears twice and the order of the checks is kept. An empty detail drops the dash as well.
    // The last line ends without a newline.
    const std::string expected = "Ambervale 1.4.0 \u00B7 Debian GNU/Linux 12 (bookworm), kernel 6.1.0-28-amd64\n"
                                 "\n"
                                 "Claude\n"
                                 "  \u2713 Claude for Mac is installed \u2014 /Applications/Claude.app\n"
                                 "  \u00B7 Claude Code isn't installed \u2014 The trell connects Claude Code sessions; "
                                 "without it there is nothing to trell.\n"
                                 "Account \u00B7 Work\n"
                                 "  ! Its copy of Claude is out of date \u2014 Your main Claude is newer.\n"
                                 "Trell\n"
                                 "  \u2717 The trell stopped with an error\n"
                                 "Claude\n"
                                 "  \u2713 Back again";
    EXPECT_EQ(Doctor::report(checks, "1.4.0", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-28-amd64"), expected);
}

TEST(DoctorReport, EmptyListAndEmptyDetails) {
    // With no findings the first line stands alone and keeps its newline; the blank line appears
    // only when findings follow.
    EXPECT_EQ(Doctor::report({}, "2.0", "Linux, kernel 6.1"), "Ambervale 2.0 \u00B7 Linux, kernel 6.1\n");
    const std::vector<Check> plain = {{.id = "a", .area = "", .level = Level::ok, .title = "No heading"}};
    // The empty area equals the state before the first finding, so no heading is due, but the
    // indent and the mark stay.
    EXPECT_EQ(Doctor::report(plain, "2.0", "S"), "Ambervale 2.0 \u00B7 S\n\n  \u2713 No heading")
        << "a first finding without an area gets no heading line";
}

TEST(DoctorReport, SystemNameFromOsRelease) {
    struct Case {
        std::string name;
        // nullopt stands for a system without the file, which differs from a file that lacks the
        // name.
        std::optional<std::string> osRelease;
        std::string expected;
    };
    // Covers the quoting that the file format allows. A value in single quotes ends at the next
    // single quote, so 'It''s' yields It. In double quotes a backslash escapes a quote or another
    // backslash. A name that is absent, empty or commented out falls back to "Linux", and NAME is
    // not used in its place.
    const std::vector<Case> cases = {
        {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0"},
        {"single quotes and escapes", "NAME=x\nPRETTY_NAME='It''s'\n", "It, kernel 6.1.0"},
        {"escaped double quote", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"", "Say \"hi\" \\ now, kernel 6.1.0"},
        {"bare value", "PRETTY_NAME=Gentoo\n", "Gentoo, kernel 6.1.0"},
        {"no pretty name", "NAME=Something\nID=x\n", "Linux, kernel 6.1.0"},
        {"empty pretty name", "PRETTY_NAME=\"\"\n", "Linux, kernel 6.1.0"},
        {"commented out", "# PRETTY_NAME=\"Not this\"\n", "Linux, kernel 6.1.0"},
        {"no file", std::nullopt, "Linux, kernel 6.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Doctor::systemDescription(c.osRelease, "6.1.0"), c.expected);
    }
    // Without arguments the description comes from the machine the test runs on, so only the part
    // that joins name and kernel can be checked.
    EXPECT_NE(Doctor::systemDescription().find(", kernel "), std::string::npos);
}

TEST(DoctorReport, ReportOfAnAccountHoldsItsNameButNoSignIn) {
    // The home has to be in place before the run, since the tilde form of the paths depends on it.
    ambervale::testing::TempHome home;
    Doctor::Facts facts;
    profiles::ClaudeProfile work{.name = "work"};
    // The config folder is named but not created, which leads to the finding that it appears on
    // the first run of the alias.
    work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string(),
                                              .aliasName = "claude-work",
                                              .shell = "zsh",
                                              .rcPath = (home.path() / ".zshrc").string()};
    facts.profiles = {work};
    // Goes through run() and report() together, so the text is built from real findings and not
    // from a prepared list.
    const std::string text = Doctor::report(Doctor::run(facts), "1.0", "S");
    // report() prints an area as it is given, as the golden text shows, so the capitals come from
    // run().
    EXPECT_NE(text.find("Account \u00B7 WORK"), std::string::npos);
    EXPECT_NE(text.find("~/.claude-work is created the first time you run claude-work."), std::string::npos)
        << "paths are written in their tilde form";
    // The full home path must be nowhere in the text, whichever finding mentions a file.
    EXPECT_EQ(text.find(home.path().string()), std::string::npos);
}

} // namespace
} // namespace ambervale::doctor
