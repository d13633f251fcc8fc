/*
 * Tests the block of commands that ShellAliases keeps between two marker lines of a shell's
 * start-up file. A command line comes from aliasLine; add and remove change the block by one name,
 * write replaces its whole list, and managedLines and stamp read it back. The fixture provides a
 * home, a start-up file path and a manual clock, so stamps are known in advance and whole files
 * can be compared. The last two tests let real shells source the written file and run the command.
 */
#include "core/profiles/ShellAliases.h"

#include "core/common/Process.h"
#include "core/common/Text.h"
#include "support/FileMode.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::TempHome;
namespace fx = ambervale::testing;

namespace {

// The outer single quotes hold the alias text as it is; the double quotes inside take effect
// later, when the alias runs.
const std::string workLine = R"(alias claude-work='CLAUDE_CONFIG_DIR="/h/.claude-work" claude')";
const std::string homeLine = R"(alias claude-home='CLAUDE_CONFIG_DIR="/h/.claude-home" claude')";

// The block as the other tool writes it, for golden texts.
std::string block(const std::vector<std::string>& lines, const std::optional<std::string>& stamp) {
    std::string text = "# >>> pellmoor >>>\n"
                       "# Managed by pellmoor. Edits inside this block may be overwritten.\n"
                       "# Run `pellmoor list` to see what's configured.\n";
    // Without a stamp the whole line is missing; it is not written with an empty value.
    if (stamp)
        text += "# updated " + *stamp + "\n";
    text += "\n";
    for (const auto& line : lines)
        text += line + "\n";
    // There is no newline after the closing marker, so each expected text has to state what
    // follows the block.
    return text + "\n# <<< pellmoor <<<";
}

class ShellAliasesTest : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    // Members are initialised in the order they are declared: this one needs clock, and rc needs
    // home, so neither may move above what it uses.
    std::string now = formatISO8601(clock.now(), true);
    // Where an expected text carries this stamp and not `now`, the write must have kept the stamp
    // it found.
    const std::string old = "2025-01-02T03:04:05.678Z";
    std::string rc = (home.path() / ".zshrc").string();

    struct Shell {
        const char* name;
        std::vector<std::string> command; // followed by the driver script
        const char* driver;               // sources "$RC" and runs the account's command
    };
    // A stand-in `claude` in ~/bin that prints what it was given.
    void standInClaude(const std::string& script) const {
        const fs::path bin = home.path() / "bin";
        fs::create_directories(bin);
        fx::spit(bin / "claude", script);
        fs::permissions(bin / "claude", fs::perms::owner_all);
    }
    // Runs the shell's driver over `rcFile`, with ~/bin first on the path and no account folders set.
    ProcessResult drive(const Shell& shell, const std::string& rcFile) const {
        const fs::path driver = home.path() / (std::string("driver-") + shell.name);
        fx::spit(driver, shell.driver);
        Environment env = home.environment();
        env["PATH"] = (home.path() / "bin").string() + ":/usr/bin:/bin";
        env["RC"] = rcFile;
        // Values inherited from outside would hide an alias line that sets no folder of its own.
        env.erase("CLAUDE_CONFIG_DIR");
        env.erase("GH_CONFIG_DIR");
        // The first element is the program itself, so arguments begin at the second, and the
        // command list must not be empty. The driver file goes last, where the shell takes it as
        // its script.
        std::vector<std::string> args(shell.command.begin() + 1, shell.command.end());
        args.push_back(driver.string());
        // The time limit ends a shell that hangs, and the home as working folder decides where
        // relative file names in a driver land.
        return runProcess(shell.command.front(), args,
                          {.environment = env, .workingDirectory = home.path(), .timeout = std::chrono::seconds(30)});
    }
};

} // namespace

// A new block goes after the existing text, whose trailing newlines shrink to one blank line. A
// block already there is rewritten where it stands and set off with blank lines on both sides,
// even at the very start of the file, which explains the expected texts that begin with two
// newlines.
TEST_F(ShellAliasesTest, WritesTheBlockIntoEveryShapeOfFile) {
    // The stamp changes only when the managed commands do. In "hand-written line inside" the block
    // holds a note, workLine and an export; writing workLine alone drops the other two but keeps
    // the old stamp, because the list of commands is the same. A kept stamp is trimmed, and one
    // made of white space counts as none.
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: no file
        // An empty list removes the block together with the white space around it: "a", two blanks
        // and an empty line before it and an indented "b" after it end up as "a\nb\n". With no
        // block to remove, the text stays exactly as it was.
        std::vector<std::string> lines;
        std::optional<std::string> after; // none: no file
    } cases[] = {
        {"no file", std::nullopt, {workLine}, block({workLine}, now) + "\n"},
        {"no file, no lines", std::nullopt, {}, std::nullopt},
        {"blank file", " \n\t\n", {workLine}, block({workLine}, now) + "\n"},
        {"text without a block", "export A=1\n\n\n", {workLine}, "export A=1\n\n" + block({workLine}, now) + "\n"},
        {"no block, no lines", "export A=1\n\n", {}, "export A=1\n\n"},
        {"block at the start",
         block({workLine}, old) + "\nexport A=1\n",
         {homeLine, workLine},
         "\n\n" + block({homeLine, workLine}, now) + "\n\nexport A=1\n"},
        {"block at the end",
         "export A=1\n" + block({workLine}, old),
         {homeLine},
         "export A=1\n\n" + block({homeLine}, now) + "\n\n"},
        {"lone start marker",
         "a\n# >>> pellmoor >>>\nb\n",
         {workLine},
         "a\n# >>> pellmoor >>>\nb\n\n" + block({workLine}, now) + "\n"},
        {"hand-written line inside",
         "a\n\n" + block({"# my own note", workLine, "export X=1"}, old) + "\n\nb\n",
         {workLine},
         "a\n\n" + block({workLine}, old) + "\n\nb\n"},
        {"unchanged rewrite keeps its stamp",
         "a\n\n" + block({homeLine, workLine}, old) + "\n\nb\n",
         {homeLine, workLine},
         "a\n\n" + block({homeLine, workLine}, old) + "\n\nb\n"},
        {"unchanged block without a stamp",
         block({workLine}, std::nullopt) + "\n",
         {workLine},
         "\n\n" + block({workLine}, std::nullopt) + "\n\n"},
        {"unchanged rewrite keeps its stamp without a stray CR",
         block({workLine}, old + "\r\t") + "\n",
         {workLine},
         "\n\n" + block({workLine}, old) + "\n\n"},
        {"unchanged rewrite drops a stamp of white space",
         block({workLine}, " \r\t") + "\n",
         {workLine},
         "\n\n" + block({workLine}, std::nullopt) + "\n\n"},
        {"empty list removes the block", "a  \n\n" + block({workLine}, old) + "\n\n\n  b\n", {}, "a\nb\n"},
        {"empty list, block at the start", block({workLine}, old) + "\n\nb\n", {}, "b\n"},
        {"empty list, block is everything", block({workLine}, old) + "\n", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(rc);
        if (c.before)
            fx::spit(rc, *c.before);
        auto written = ShellAliases::write(c.lines, rc, clock);
        ASSERT_TRUE(written.ok()) << written.error().message;
        // A missing file and an empty one are different results: with no lines to write no file is
        // created, while a file that held just the block stays behind empty.
        if (c.after)
            EXPECT_EQ(fx::slurp(rc), *c.after);
        else
            EXPECT_FALSE(fs::exists(rc));
    }
}

// A file written on Windows or by an editor set to CR LF: its lines are read without the CR, every
// byte of the user's lines stays, and the block is written with LF (a CR would end up in the
// commands bash and zsh run).
TEST_F(ShellAliasesTest, ACRLFFileKeepsItsLinesAndGetsABlockOfLF) {
    auto crlf = [](const std::string& text) { return replaceAll(text, "\n", "\r\n"); };
    fx::spit(rc, crlf("export A=1\n\n" + block({workLine}, old) + "\n\nexport B=2\n"));
    // workLine has no CR, so equality shows that the line end was taken off before the line was
    // stored.
    EXPECT_EQ(ShellAliases::managedLines(rc), (std::vector<ShellAliases::ManagedLine>{{"claude-work", workLine}}));
    EXPECT_EQ(ShellAliases::stamp(rc), old);

    ASSERT_TRUE(ShellAliases::add("claude-home", "/h/.claude-home", std::nullopt, "zsh", rc, clock).ok());
    // The blank lines beside the block belong to it and end in LF, while the user's lines keep CR
    // LF, hence "\r\n\n" in front of the block.
    EXPECT_EQ(fx::slurp(rc), "export A=1\r\n\n" + block({homeLine, workLine}, now) + "\n\nexport B=2\r\n");
    ASSERT_TRUE(ShellAliases::remove("claude-home", rc, clock).ok());
    ASSERT_TRUE(ShellAliases::remove("claude-work", rc, clock).ok());
    // Once the last command is gone, the block and its blank lines go too, and the file has CR LF
    // throughout again.
    EXPECT_EQ(fx::slurp(rc), crlf("export A=1\nexport B=2\n"));

    fx::spit(rc, crlf("export A=1\n"));
    ASSERT_TRUE(ShellAliases::add("claude-work", "/h/.claude-work", std::nullopt, "zsh", rc, clock).ok());
    EXPECT_EQ(fx::slurp(rc), "export A=1\r\n\n" + block({workLine}, now) + "\n");
}

// A write reaches only the file itself or, through a link, a file of the user inside the home.
TEST_F(ShellAliasesTest, WritesNoFileOutsideTheHomeOrOfAnotherUser) {
    // Created apart from the fixture's home on purpose, so the test removes it itself further
    // down.
    const fs::path outside = fx::makeTempDir("av-outside") / "zshrc";
    fx::spit(outside, "export A=1\n");
    fs::create_symlink(outside, rc);
    auto refused = ShellAliases::add("claude-work", "/h/.claude-work", std::nullopt, "zsh", rc, clock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find(rc), std::string::npos) << refused.error().message;
    // An error alone would not be enough; the link's target must also be unchanged.
    EXPECT_EQ(fx::slurp(outside), "export A=1\n");
    EXPECT_FALSE(ShellAliases::checkWritable(rc).ok());
    fs::remove_all(outside.parent_path());

    // rc is still the link here, although its target is gone. Removing it lets the next step
    // create an ordinary file.
    fs::remove(rc);
    fx::spit(rc, "export A=1\n");
    // Giving a file to another user takes special rights on Linux. A runner without them stops
    // here, before the checks that depend on the changed owner.
    ASSERT_EQ(::chown(rc.c_str(), 65534, 65534), 0);
    refused = ShellAliases::add("claude-work", "/h/.claude-work", std::nullopt, "zsh", rc, clock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("belongs to another user"), std::string::npos) << refused.error().message;
    EXPECT_EQ(fx::slurp(rc), "export A=1\n");
}

TEST_F(ShellAliasesTest, ALoneStartMarkerIsNeverTakenForTheBlock) {
    fx::spit(rc, "a\n# >>> pellmoor >>>\nalias mine='ls'\nb\n");
    EXPECT_TRUE(ShellAliases::managedLines(rc).empty());
    // The first write appends a complete block, so the file now has two start markers and one end
    // marker. The end must be paired with the nearer start; paired with the first, the next write
    // would delete the user's alias and the line after it.
    ASSERT_TRUE(ShellAliases::write({workLine}, rc, clock).ok());
    // A later rewrite changes the real block only; the user's text after the lone marker stays.
    ASSERT_TRUE(ShellAliases::write({homeLine}, rc, clock).ok());
    EXPECT_EQ(fx::slurp(rc), "a\n# >>> pellmoor >>>\nalias mine='ls'\nb\n\n" + block({homeLine}, now) + "\n\n");
    EXPECT_EQ(ShellAliases::managedLines(rc), (std::vector<ShellAliases::ManagedLine>{{"claude-home", homeLine}}));
}

TEST_F(ShellAliasesTest, ReadsTheCommandsAndStampOfTheBlock) {
    // Blanks and tabs around a command or the stamp are trimmed, and the note is skipped because
    // it defines no command. The alias before the block is not reported, although its form is
    // valid.
    fx::spit(rc, "alias outside='x'\n" +
                     block({"  " + workLine + "\t", "# note", "function claude-fish; ls; end"}, "  " + old + " ") +
                     "\n");
    EXPECT_EQ(ShellAliases::managedLines(rc),
              (std::vector<ShellAliases::ManagedLine>{{"claude-work", workLine},
                                                      {"claude-fish", "function claude-fish; ls; end"}}));
    EXPECT_EQ(ShellAliases::stamp(rc), old);

    fx::spit(rc, block({workLine}, std::nullopt));
    EXPECT_EQ(ShellAliases::stamp(rc), std::nullopt);
    // A missing file reads as an empty list and no stamp, so a caller needs no check of its own.
    EXPECT_TRUE(ShellAliases::managedLines((home.path() / "missing").string()).empty());
    EXPECT_EQ(ShellAliases::stamp((home.path() / "missing").string()), std::nullopt);
}

TEST_F(ShellAliasesTest, ManagedName) {
    // An alias name ends at the equals sign, a function name at the semicolon, with blanks before
    // it dropped. "function f" has no semicolon and so no name, and "aliasx=1" lacks the white
    // space that must follow the keyword.
    struct Case {
        const char* line;
        std::optional<std::string> name;
    } cases[] = {
        {"   alias claude-work='CLAUDE_CONFIG_DIR=\"/x\" claude'", "claude-work"},
        {"function claude-work; CLAUDE_CONFIG_DIR=\"/x\" claude $argv; end", "claude-work"},
        {"\tfunction claude-work ; end", "claude-work"},
        {"alias\tc=ls", "c"},
        {"export X=1", std::nullopt},
        {"aliasx=1", std::nullopt},
        {"# alias c=ls", std::nullopt},
        {"function f", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ShellAliases::managedName(c.line), c.name);
    }
}

TEST_F(ShellAliasesTest, AliasLineQuotesFoldersForEachShell) {
    const std::string folder = "/h/it's $HOME `id`";
    // Two layers again: dollar, backquote, double quote and backslash are escaped for the inner
    // double quotes, then a single quote is written as '\'' for the outer ones. So it's $HOME
    // becomes it'\''s \$HOME.
    auto zsh = ShellAliases::aliasLine("zsh", "claude-work", folder, "/h/gh \"x\"\\");
    ASSERT_TRUE(zsh.ok());
    EXPECT_EQ(
        *zsh,
        R"(alias claude-work='CLAUDE_CONFIG_DIR="/h/it'\''s \$HOME \`id\`" GH_CONFIG_DIR="/h/gh \"x\"\\" claude')");
    // The function body is not wrapped in single quotes, so one layer is enough. Backquotes mean
    // nothing special to fish and stay bare, while the dollar sign still needs its backslash.
    auto fish = ShellAliases::aliasLine("fish", "claude-work", folder);
    ASSERT_TRUE(fish.ok());
    EXPECT_EQ(*fish, R"(function claude-work; CLAUDE_CONFIG_DIR="/h/it's \$HOME `id`" claude $argv; end)");

    // The name stands unquoted in the line. A leading hyphen would be read as an option, and a
    // blank, semicolon, quote or newline would end the name early, so such names are refused and
    // not escaped.
    for (const char* name : {"", "-rf", ".", ".hidden", "a b", "a;rm", "x$(id)", "a'b", "a\nb", "ä"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ShellAliases::aliasLine("zsh", name, "/h/x").ok());
    }
    for (const char* name : {"claude-work", "claude_2", "x.y", "_private"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ShellAliases::aliasLine("zsh", name, "/h/x").ok());
    }
    // The block holds one command per line, so a folder with a line break would spill onto a
    // second line that the shell runs by itself.
    EXPECT_FALSE(ShellAliases::aliasLine("bash", "claude-a", "/h/x\nrm -rf ~").ok());
    EXPECT_FALSE(ShellAliases::aliasLine("bash", "claude-a", "/h/x", std::string("/h/\r")).ok());
    // write checks its lines too, so one that did not come from aliasLine cannot bring in a second
    // command. The refusal comes before the file is created.
    EXPECT_FALSE(ShellAliases::write({"alias a='b'\nrm -rf ~"}, rc, clock).ok());
    EXPECT_FALSE(fs::exists(rc));
}

TEST_F(ShellAliasesTest, DetectsTheShellAndItsStartUpFile) {
    // The last part of the SHELL path has to match a known name in full: "bashful" is not bash.
    // Anything unknown, or no value at all, falls back to zsh.
    struct Case {
        std::optional<std::string> shell;
        const char* detected;
        fs::path rc;
    } cases[] = {
        {"/bin/zsh", "zsh", home.path() / ".zshrc"},
        {"/usr/bin/bash", "bash", home.path() / ".bashrc"},
        {"/usr/local/bin/fish", "fish", home.paths().configHome / "fish/config.fish"},
        {"/bin/tcsh", "zsh", home.path() / ".zshrc"},
        {"/bin/bashful", "zsh", home.path() / ".zshrc"},
        {std::nullopt, "zsh", home.path() / ".zshrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell.value_or("(unset)"));
        Environment env{{"PATH", "/bin"}};
        if (c.shell)
            env["SHELL"] = *c.shell;
        std::string shell = ShellAliases::detectShell(env);
        EXPECT_EQ(shell, c.detected);
        EXPECT_EQ(ShellAliases::rcPath(shell), c.rc.string());
    }
    // Asked directly about a shell it does not know, rcPath answers with .profile, although
    // detectShell turns the same name into zsh.
    EXPECT_EQ(ShellAliases::rcPath("tcsh"), (home.path() / ".profile").string());
}

TEST_F(ShellAliasesTest, AddAndRemoveKeepTheLinesSorted) {
    const std::string fishRc = ShellAliases::rcPath("fish");
    ASSERT_TRUE(ShellAliases::add("claude-work", "/h/w", std::nullopt, "fish", fishRc, clock).ok());
    ASSERT_TRUE(ShellAliases::add("claude-home", "/h/h", std::string("/h/gh"), "fish", fishRc, clock).ok());
    // Adding a name that already exists replaces its line, so /h/w gives way to /h/w2. The home
    // command was added after work and still comes first.
    ASSERT_TRUE(ShellAliases::add("claude-work", "/h/w2", std::nullopt, "fish", fishRc, clock).ok());
    const std::string homeFish =
        R"(function claude-home; CLAUDE_CONFIG_DIR="/h/h" GH_CONFIG_DIR="/h/gh" claude $argv; end)";
    const std::string workFish = R"(function claude-work; CLAUDE_CONFIG_DIR="/h/w2" claude $argv; end)";
    // Once the block exists it is rewritten in place, which sets it off with blank lines on both sides.
    EXPECT_EQ(fx::slurp(fishRc), "\n\n" + block({homeFish, workFish}, now) + "\n\n");

    ASSERT_TRUE(ShellAliases::remove("claude-home", fishRc, clock).ok());
    EXPECT_EQ(ShellAliases::managedLines(fishRc), (std::vector<ShellAliases::ManagedLine>{{"claude-work", workFish}}));
    ASSERT_TRUE(ShellAliases::remove("claude-work", fishRc, clock).ok());
    // The file itself remains; what goes is the block with the blank lines that set it off.
    EXPECT_EQ(fx::slurp(fishRc), "");
    EXPECT_FALSE(ShellAliases::add("bad name", "/h/w", std::nullopt, "fish", fishRc, clock).ok());
}

TEST_F(ShellAliasesTest, WritesThroughASymlinkedStartUpFileKeepingItsMode) {
    const fs::path target = home.path() / "dotfiles" / "zshrc";
    fs::create_directories(target.parent_path());
    fx::spit(target, "export A=1\n");
    ::chmod(target.c_str(), 0640);
    // The target is relative, so it is resolved from the folder holding the link and not from the
    // working folder.
    fs::create_symlink("dotfiles/zshrc", rc);

    ASSERT_TRUE(ShellAliases::add("claude-work", "/h/.claude-work", std::nullopt, "zsh", rc, clock).ok());
    // Renaming a new file onto rc would turn the link into an ordinary file and leave the target
    // without the block.
    EXPECT_TRUE(fs::is_symlink(rc));
    EXPECT_EQ(fx::slurp(target), "export A=1\n\n" + block({workLine}, now) + "\n");
    // A replacement file created with default rights would lose the 0640 set above.
    EXPECT_EQ(fx::fileMode(target), 0640u);
}

TEST_F(ShellAliasesTest, AFileThatIsNotUTF8TextIsLeftAlone) {
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the newline after it cannot
    // continue one. The block itself is valid, so the refusal rests on the user's line alone.
    const std::string latin1 = "export NAME=Jos\xe9\n" + block({homeLine}, old) + "\n";
    fx::spit(rc, latin1);
    auto result = ShellAliases::add("claude-work", "/h/.claude-work", std::nullopt, "zsh", rc, clock);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("not UTF-8"), std::string::npos) << result.error().message;
    // Removing a command or clearing the block rewrites the whole file just as adding does, so the
    // same refusal applies.
    EXPECT_FALSE(ShellAliases::remove("claude-home", rc, clock).ok());
    EXPECT_FALSE(ShellAliases::write({}, rc, clock).ok());
    EXPECT_EQ(fx::slurp(rc), latin1);

    // A start-up "file" that cannot be read at all (here a folder) is not replaced either.
    const std::string folder = (home.path() / ".bashrc").string();
    fs::create_directories(folder);
    EXPECT_FALSE(ShellAliases::add("claude-work", "/h/w", std::nullopt, "bash", folder, clock).ok());
    EXPECT_TRUE(fs::is_directory(folder));
}

// The alias lines run for real: each shell sources the written file and calls the command, which
// starts a stand-in `claude` that prints what it was given.
TEST_F(ShellAliasesTest, RealShellsRunTheCommandsWithTheFoldersIntact) {
    // The form ${GH_CONFIG_DIR-unset}, without a colon, prints "unset" only if the variable does
    // not exist; one set to nothing would appear as an empty line.
    standInClaude("#!/bin/sh\nprintf '%s\\n' \"$CLAUDE_CONFIG_DIR\" \"${GH_CONFIG_DIR-unset}\" \"$@\"\n");
    // The drivers run with the home as working folder, so a `touch canary` executed by mistake
    // would create exactly this file.
    const fs::path canary = home.path() / "canary";

    // "\\n" in the source is a backslash and the letter n, which must arrive as two characters and
    // not as a line break.
    const std::string tricky = (home.path() / "it's a \"dir\" $HOME \\n `touch canary` $(touch canary)").string();
    struct Folders {
        std::string config;
        std::optional<std::string> gh;
    } folderCases[] = {
        {(home.path() / ".claude-work").string(), std::nullopt},
        {tricky, (home.path() / "gh \\ 'x' $PATH").string()},
    };
    // The options keep each shell from reading the machine's own start-up files. A bash script
    // does not expand aliases unless expand_aliases is on, and the alias is called on a later line
    // than `source` because bash expands aliases as it reads a line.
    const Shell shells[] = {
        {"zsh", {"/usr/bin/zsh", "-f"}, "source \"$RC\"\nclaude-work one 'two words'\n"},
        {"bash",
         {"/bin/bash", "--norc", "--noprofile"},
         "shopt -s expand_aliases\nsource \"$RC\"\nclaude-work one 'two words'\n"},
        {"fish", {"/usr/bin/fish", "--no-config"}, "source $RC\nclaude-work one 'two words'\n"},
    };
    for (const auto& shell : shells) {
        for (const auto& folders : folderCases) {
            SCOPED_TRACE(std::string(shell.name) + " " + folders.config);
            const std::string rcFile = (home.path() / (std::string("rc-") + shell.name)).string();
            // Both sets of folders use the same file name for a shell, so the second starts
            // without the block of the first.
            fs::remove(rcFile);
            ASSERT_TRUE(ShellAliases::add("claude-work", folders.config, folders.gh, shell.name, rcFile, clock).ok());
            auto ran = drive(shell, rcFile);
            EXPECT_EQ(ran.status, 0) << ran.output;
            // "two words" must come back as one argument, which shows that the alias and the fish
            // function both pass on what follows the command unchanged.
            EXPECT_EQ(ran.output, folders.config + "\n" + folders.gh.value_or("unset") + "\none\ntwo words\n");
        }
    }
    // Checked once after all shells have run: no command hidden in a folder name was executed,
    // neither while sourcing nor when calling.
    EXPECT_FALSE(fs::exists(canary));
}

// A start-up file with CR LF line ends, sourced by real bash and zsh: the account's command runs,
// and the shells report no error at start-up.
TEST_F(ShellAliasesTest, RealShellsRunTheCommandsOfACRLFFile) {
    standInClaude("#!/bin/sh\nprintf '%s\\n' \"$CLAUDE_CONFIG_DIR\" \"$@\"\n");
    const std::string folder = (home.path() / ".claude-work").string();
    const Shell shells[] = {
        {"zsh", {"/usr/bin/zsh", "-f"}, "source \"$RC\"\nclaude-work one\n"},
        {"bash", {"/bin/bash", "--norc", "--noprofile"}, "shopt -s expand_aliases\nsource \"$RC\"\nclaude-work one\n"},
    };
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.name);
        const std::string rcFile = (home.path() / (std::string("rc-") + shell.name)).string();
        // Both shells accept these two lines despite the CR: the first is a comment, and in the
        // second the CR becomes part of the value of A.
        fx::spit(rcFile, "# written on another system\r\nexport A=1\r\n");
        ASSERT_TRUE(ShellAliases::add("claude-work", folder, std::nullopt, shell.name, rcFile, clock).ok());
        // The second add meets a file with mixed line ends, since the first has put an LF block
        // after the CR LF lines.
        ASSERT_TRUE(ShellAliases::add("claude-home", folder, std::nullopt, shell.name, rcFile, clock).ok());
        EXPECT_TRUE(fx::slurp(rcFile).starts_with("# written on another system\r\nexport A=1\r\n"));
        auto ran = drive(shell, rcFile);
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, folder + "\none\n"); // nothing on standard error either
    }
}
