// The setup checks' facts read from a real system in a temporary home: the Claude Code folder of a
// running Claude desktop (the bundle fixture's stub) read from its environment, the registry, shell
// blocks of bash, zsh and fish, launcher icons, the sockets folder, and gh's sign-in through a fake
// gh on PATH and through Debian's own gh.

#include "core/common/Process.h"
#include "core/doctor/Doctor.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ShellAliases.h"
#include "platform/IconImage.h"
#include "support/Fixtures.h"
#include "support/RealProcesses.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::doctor {
namespace {

using Doctor::Facts;
using profiles::ClaudeProfile;
using testing::ClaudeAppBundle;
using testing::ScopedVariable;
using testing::TempHome;

// Starts `program` with exactly these arguments and environment entries (in this order); the child
// dies with the test process. The caller ends it with killAndReap.
pid_t startWith(const fs::path& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
    // Taken before the fork so that the child can compare it with getppid(). If the test process
    // died before prctl took effect, no death signal would follow, and the changed parent is the
    // only sign of it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // These strings own the bytes that argv and envp point into. Both vectors must be complete
        // before the pointers are taken and must stay alive until execve, because growing them
        // would move the strings.
        std::vector<std::string> argStorage{program.string()};
        argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envStorage = environment;
        std::vector<char*> argv, envp;
        for (auto& a : argStorage)
            argv.push_back(a.data());
        // execve finds the end of each array by its null pointer, so both argv and envp are closed
        // with one.
        argv.push_back(nullptr);
        for (auto& e : envStorage)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

class DoctorFacts : public ::testing::Test {
protected:
    TempHome home;
    // Built inside the temporary home, so it has to stay declared after it: members are
    // constructed in order and destroyed in reverse.
    ClaudeAppBundle app = ClaudeAppBundle::create(home.path() / "Applications");

    // The stub, started the way an account's launcher starts Claude desktop; it has written its
    // launch record (so its environment is in place) when this returns.
    pid_t startStub(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        // The count is taken before the start, so a record left by an earlier stub in the same
        // test does not satisfy the wait. With one launch on record, the wait ends at two.
        const std::size_t before = app.launches().size();
        const pid_t pid = startWith(app.executable(), args, env);
        EXPECT_TRUE(testing::waitUntil([&] { return app.launches().size() > before; }, std::chrono::seconds(10)));
        return pid;
    }

    // Fills in only the Code part of a profile. The shell is "zsh" even when the given file
    // belongs to bash or fish, so tests that use it for those files depend on rcPath and the alias
    // name, not on the shell field.
    ClaudeProfile codeAccount(const std::string& name, const fs::path& rc) const {
        ClaudeProfile p{.name = name};
        p.code = ClaudeProfile::Code{.configDir = (home.path() / (".claude-" + name)).string(),
                                     .aliasName = "claude-" + name,
                                     .shell = "zsh",
                                     .rcPath = rc.string()};
        return p;
    }

    // Only the file-system facts: no program is looked for.
    static Doctor::Lookups noPrograms() {
        // A lookup that returns nothing is different from one left out: the fake gh test omits
        // .gh, and the program is then found on PATH.
        return {.claudeApp = [] { return std::optional<std::string>(); },
                .claudeCLI = [] { return std::optional<std::string>(); },
                .gh = [] { return std::optional<std::string>(); }};
    }
};

// configDir answers with two nested optionals. The outer one is empty when the environment could
// not be read, and the inner one is empty when it was read but holds no CLAUDE_CONFIG_DIR.
TEST_F(DoctorFacts, ConfigDirOfARunningClaudeDesktop) {
    const std::string folder = (home.path() / "Work Folder").string();
    const auto& processes = testing::realProcesses();

    {
        SCOPED_TRACE("a folder with a space, more variables after it, and a decoy among the arguments");
        // The decoy argument starts with a space, so a search through space-joined text would take
        // it for a variable. The folder's own space would cut such a search short, and the later
        // "/second" entry shows that the first of two equal names wins.
        const pid_t pid = startStub({"--user-data-dir=/x", " CLAUDE_CONFIG_DIR=/decoy"},
                                    {"HOME=" + home.path().string(), "CLAUDE_CONFIG_DIR=" + folder, "GH_CONFIG_DIR=/gh",
                                     "LANG=C.UTF-8", "CLAUDE_CONFIG_DIR=/second"});
        EXPECT_EQ(Doctor::configDir(pid, processes), std::optional<std::optional<std::string>>(folder));

        SCOPED_TRACE("ended but not reaped: a zombie shows no environment");
        ::kill(pid, SIGKILL);
        // The kill takes effect some time after the call returns, so the test waits until the
        // environment is gone. A zombie may report that as a failed read or as an empty list, and
        // both count.
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                auto env = processes.environment(pid);
                return !env || env->empty();
            },
            std::chrono::seconds(10)));
        EXPECT_EQ(Doctor::configDir(pid, processes), std::nullopt);

        SCOPED_TRACE("ended and reaped");
        // Collecting the exit status removes the zombie, so from here the pid has no process entry
        // at all, a different path to the same empty answer.
        testing::killAndReap(pid);
        EXPECT_EQ(Doctor::configDir(pid, processes), std::nullopt);
    }
    {
        SCOPED_TRACE("started without one");
        const pid_t pid = startStub({"--decoy= CLAUDE_CONFIG_DIR=/decoy"}, {"HOME=" + home.path().string()});
        // The outer optional holds a value here and the inner one does not: the environment was
        // readable and the variable is not set. Comparing with plain nullopt would test for an
        // unreadable process instead.
        EXPECT_EQ(Doctor::configDir(pid, processes), std::make_optional(std::optional<std::string>()));
        testing::killAndReap(pid);
    }
}

TEST_F(DoctorFacts, RegistryStates) {
    const fs::path registry = profiles::ProfileRegistry::path();
    struct Case {
        std::string name;
        // No value means that no file is written, while an empty string writes a file of zero
        // bytes. The first is a normal state and the second counts as corrupt.
        std::optional<std::string> contents;
        bool corrupt;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, false},
        {"valid", R"({"profiles": []})", false},
        {"empty", "", true},
        {"not JSON", "{\"profiles\": [", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the previous case wrote, so that each case sees only its own file. The error
        // code overload keeps a failed removal from throwing.
        fs::remove(registry, ec);
        if (c.contents) {
            fs::create_directories(registry.parent_path());
            testing::spit(registry, *c.contents);
        }
        Facts facts;
        facts.registryCorrupt = !c.corrupt; // the value found replaces what was there
        Doctor::gatherLocalFacts(facts, noPrograms());
        EXPECT_EQ(facts.registryCorrupt, c.corrupt);
    }
}

TEST_F(DoctorFacts, ShellBlocksOfEachShell) {
    namespace sa = profiles::ShellAliases;
    // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves only
    // this lambda, and the test goes on with the file unwritten.
    auto block = [](const std::string& shell, const std::vector<std::string>& names, const fs::path& rc) {
        std::vector<std::string> lines;
        for (const auto& name : names)
            lines.push_back(*sa::aliasLine(shell, name, "/home/x/.claude-" + name));
        ASSERT_TRUE(sa::write(lines, rc.string()).ok());
    };
    const fs::path bashrc = home.path() / ".bashrc";
    const fs::path zshrc = home.path() / ".zshrc";
    const fs::path fish = home.paths().configHome / "fish" / "config.fish";
    const fs::path lacking = home.path() / ".profile";
    fs::create_directories(fish.parent_path());
    block("bash", {"claude-work", "claude-home"}, bashrc);
    block("zsh", {"claude-zed"}, zshrc);
    block("fish", {"claude-fin"}, fish);
    // The file has a readable block, but for another command than the one its account "lost"
    // expects, so the finding comes from comparing names and not from a missing block.
    block("bash", {"claude-someone"}, lacking);
    // The bytes 0xff 0xfe are not valid UTF-8, so this file exists but cannot be read as text. The
    // folder made below at the path of .cshrc is the second kind of unreadable file.
    const fs::path notText = home.write(".kshrc", "alias x=1\n\xff\xfe\n");
    const fs::path folder = home.path() / ".cshrc";
    fs::create_directories(folder);

    Facts facts;
    facts.profiles = {codeAccount("work", bashrc),  codeAccount("home", bashrc),
                      codeAccount("zed", zshrc),    codeAccount("fin", fish),
                      codeAccount("lost", lacking), codeAccount("ksh", notText),
                      codeAccount("csh", folder),   codeAccount("none", home.path() / ".nofile")};
    Doctor::gatherLocalFacts(facts, noPrograms());

    // Keys are files, not accounts, so the two accounts that share .bashrc give one entry with two
    // names. A file that does not exist still has an entry, with an empty set, which sets it apart
    // from an unreadable one.
    const std::map<std::string, std::set<std::string>> expected = {
        {bashrc.string(), {"claude-work", "claude-home"}},
        {zshrc.string(), {"claude-zed"}},
        {fish.string(), {"claude-fin"}},
        {lacking.string(), {"claude-someone"}},
        {(home.path() / ".nofile").string(), {}},
    };
    EXPECT_EQ(facts.aliasesInRC, expected) << "a file that cannot be read (not UTF-8, a folder) has no entry";

    const auto checks = Doctor::run(facts);
    std::vector<std::string> missing;
    // Here "lost" is reported because its set holds only claude-someone, and "none" because its
    // set is empty. The accounts "ksh" and "csh" have no entry to compare with, so they yield no
    // finding.
    for (const auto& c : checks) {
        if (c.id.ends_with("-alias"))
            missing.push_back(c.id);
    }
    EXPECT_EQ(missing, (std::vector<std::string>{"lost-alias", "none-alias"}))
        << "no finding claims a command is missing from a file that could not be read";
}

TEST_F(DoctorFacts, LauncherIconsAndSocketsFolder) {
    ClaudeProfile tinted{.name = "tint"};
    tinted.desktop = ClaudeProfile::Desktop{.dataDir = "/d", .appPath = (home.path() / "Tinted.app").string()};
    ClaudeProfile plain{.name = "plain"};
    plain.desktop = ClaudeProfile::Desktop{.dataDir = "/d", .appPath = (home.path() / "Plain.app").string()};
    fs::create_directories(tinted.desktop->appPath);
    fs::create_directories(plain.desktop->appPath);
    // The file name ends in a carriage return, the name macOS gives to a folder's custom icon. Its
    // contents are empty, so its presence alone must decide the result.
    testing::spit(fs::path(tinted.desktop->appPath) / "Icon\r", "");

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool writable;
    };
    // An absent folder counts as writable, and a plain file does not. The link points to a real
    // folder that the test has just made, so its refusal can only come from its being a link.
    const std::vector<Case> cases = {
        {"absent", [](const fs::path&) {}, true},
        {"a file", [](const fs::path& p) { testing::spit(p, "x"); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, true},
        {"a link to a folder",
         [this](const fs::path& p) {
             fs::create_directories(home.path() / "real-socks");
             fs::create_symlink(home.path() / "real-socks", p);
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case, socks-0 to socks-3, so that a file or link left by one case
        // does not stand in the way of the next.
        const fs::path socks = home.path() / ("socks-" + std::to_string(n++));
        c.make(socks);
        Facts facts;
        facts.profiles = {tinted, plain};
        facts.socketDir = socks.string();
        Doctor::gatherLocalFacts(facts, noPrograms());
        EXPECT_EQ(facts.socketDirWritable, c.writable);
        EXPECT_EQ(facts.hasCustomIcon, (std::map<std::string, bool>{{"tint", true}, {"plain", false}}));
    }
}

TEST_F(DoctorFacts, GhSignInThroughAFakeGhOnPath) {
    const fs::path bin = home.path() / "bin";
    const fs::path log = home.path() / "gh-argv";
    // The fake appends its arguments to the log as one line per run and exits with FAKE_GH_EXIT,
    // or 0 when that is unset. The log therefore shows both how often gh ran and what it was
    // asked.
    testing::writeScript(bin / "gh", "echo \"$@\" >> '" + log.string() + "'\nexit \"${FAKE_GH_EXIT:-0}\"\n");
    ScopedVariable path("PATH", bin.string() + ":/usr/bin:/bin");

    struct Case {
        std::string name;
        std::optional<std::string> exit;
        bool before;
        bool signedIn;
    };
    // The starting value is the opposite of the expected one, so an untouched field fails: exit
    // status 0 must turn false into true, and 1 must turn true into false.
    for (const Case& c : std::vector<Case>{{"signed in", "0", false, true}, {"signed out", "1", true, false}}) {
        SCOPED_TRACE(c.name);
        ScopedVariable exitCode("FAKE_GH_EXIT", c.exit);
        Facts facts;
        facts.ghSignedIn = c.before;
        Doctor::gatherLocalFacts(facts, {.claudeApp = [] { return std::optional<std::string>(); },
                                         .claudeCLI = [] { return std::optional<std::string>(); }});
        EXPECT_EQ(facts.ghPath, (bin / "gh").string());
        EXPECT_EQ(facts.ghSignedIn, c.signedIn);
    }
    EXPECT_EQ(testing::slurp(log), "auth status\nauth status\n");

    SCOPED_TRACE("missing: the sign-in is not asked and keeps its value");
    // Both starting values are needed, because code that reset the field to false would pass with
    // false alone. The unchanged log afterwards shows that gh was not run either.
    for (bool before : {false, true}) {
        Facts facts;
        facts.ghSignedIn = before;
        Doctor::gatherLocalFacts(facts, noPrograms());
        EXPECT_EQ(facts.ghPath, std::nullopt);
        EXPECT_EQ(facts.ghSignedIn, before);
    }
    EXPECT_EQ(testing::slurp(log), "auth status\nauth status\n");
}

TEST_F(DoctorFacts, DebiansGhInAnEmptyHomeIsNotSignedIn) {
    if (!isExecutableFile("/usr/bin/gh"))
        GTEST_SKIP() << "Debian's gh is not installed";
    // gh looks for its stored sign-in under these folders and also accepts a token from the
    // environment. Redirecting the folders and unsetting both tokens keeps the developer's own
    // sign-in out of the result.
    ScopedVariable homeVar("HOME", home.path().string());
    ScopedVariable config("XDG_CONFIG_HOME", home.paths().configHome.string());
    ScopedVariable token("GH_TOKEN", std::nullopt);
    ScopedVariable token2("GITHUB_TOKEN", std::nullopt);
    Facts facts;
    // Starts as true so that the expected false has to come from running gh.
    facts.ghSignedIn = true;
    Doctor::gatherLocalFacts(facts, {.claudeApp = [] { return std::optional<std::string>(); },
                                     .claudeCLI = [] { return std::optional<std::string>(); },
                                     .gh = [] { return std::optional<std::string>("/usr/bin/gh"); }});
    EXPECT_EQ(facts.ghPath, "/usr/bin/gh");
    EXPECT_FALSE(facts.ghSignedIn);
}

TEST_F(DoctorFacts, ProgramsFoundAndTheReportHoldsNoSignIn) {
    testing::ClaudeCodeAccount account(home.path() / ".claude-work");
    // Writes the sign-in into the same .claude-work folder that the profile names, so the identity
    // is there to be found and its absence from the report means something.
    account.signedIn("ann@example.com", "Ann's Org");
    ClaudeProfile work = codeAccount("work", home.path() / ".zshrc");
    Facts facts;
    facts.profiles = {work};
    Doctor::gatherLocalFacts(facts, {.claudeApp = [this] { return std::optional(app.path().string()); },
                                     .claudeCLI = [] { return std::optional<std::string>("/usr/bin/claude"); },
                                     .gh = [] { return std::optional<std::string>(); }});
    EXPECT_EQ(facts.claudeAppPath, app.path().string());
    EXPECT_EQ(facts.claudeCLIPath, "/usr/bin/claude");
    const std::string report = Doctor::report(Doctor::run(facts), "1.0");
    // The app lies in the temporary home, so this also checks that the report shortens the home
    // path to "~".
    EXPECT_NE(report.find("~/Applications/Claude.app"), std::string::npos);
    EXPECT_EQ(report.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(report.find("Ann's Org"), std::string::npos);
}

} // namespace
} // namespace ambervale::doctor
