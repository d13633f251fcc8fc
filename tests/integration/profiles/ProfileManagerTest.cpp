#include "core/profiles/ProfileManager.h"

#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::TempHome;

namespace {
// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // Each call saves the value it finds and then changes it; nullopt as the new value unsets the
    // variable. Setting PATH twice therefore leaves two entries, the original and the first
    // replacement.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // Kept as a string of its own, because the pointer from getenv may stop being valid once
        // the variable is changed.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        // Newest first, so that with PATH set twice the original value is restored last. Going
        // forward would leave the first replacement in place.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
} // namespace

TEST(ProfileManager, ClaudeSettings) {
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CLAUDECODE", "ANTHROPIC_BASE_URL", "GH_CONFIG_DIR"})
        EXPECT_TRUE(isClaudeSetting(name)) << name;
    // Near misses: GH_CONFIG_DIR counts only as a whole name, letter case matters, and ANTHROPIC
    // without its underscore is not enough.
    for (const char* name : {"VELTRANE_SUPABASE_URL", "GH_TOKEN", "GH_CONFIG_DIRS", "claude_x", "ANTHROPIC"})
        EXPECT_FALSE(isClaudeSetting(name)) << name;
}

TEST(ProfileManager, RunCleansTheEnvironmentAndCombinesOutput) {
    ScopedEnv env;
    env.set("CLAUDE_CONFIG_DIR", "/secret");
    env.set("ANTHROPIC_API_KEY", "sk-test");
    env.set("GH_CONFIG_DIR", "/gh");
    env.set("VELTRANE_KEEP", "yes");
    // One command covers four things: the cleaned environment, standard error joined to the
    // output, a byte that is not UTF-8, and an exit status other than zero.
    auto r = ambervale::run("/bin/sh", {"-c", "env | sort; echo oops >&2; printf '\\377'; exit 4"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output.find("CLAUDE_CONFIG_DIR"), std::string::npos);
    EXPECT_EQ(r.output.find("ANTHROPIC_API_KEY"), std::string::npos);
    EXPECT_EQ(r.output.find("GH_CONFIG_DIR="), std::string::npos);
    EXPECT_NE(r.output.find("VELTRANE_KEEP=yes"), std::string::npos);
    EXPECT_NE(r.output.find("oops\n"), std::string::npos);
    // The byte 0377 cannot occur in UTF-8; it comes back as U+FFFD, whose three bytes are EF BF
    // BD.
    EXPECT_NE(r.output.find("\xEF\xBF\xBD"), std::string::npos) << "invalid UTF-8 is replaced";

    auto missing = ambervale::run("/no/such/tool", {});
    // An exit status lies between 0 and 255, so -1 cannot be confused with a program that ran and
    // failed.
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.empty());
}

TEST(ProfileManager, ClearClaudeSettingsRemovesAndListsThemSorted) {
    ScopedEnv env;
    for (const auto& name : ProfileManager::clearClaudeSettings())
        env.set(name, std::nullopt); // nothing else from the runner's environment leaks in
    EXPECT_TRUE(ProfileManager::clearClaudeSettings().empty());
    env.set("CLAUDECODE", "1");
    env.set("ANTHROPIC_MODEL", "m");
    env.set("VELTRANE_X", "kept");
    // CLAUDECODE was set first but is listed second, which shows the sorting.
    EXPECT_EQ(ProfileManager::clearClaudeSettings(), (std::vector<std::string>{"ANTHROPIC_MODEL", "CLAUDECODE"}));
    EXPECT_EQ(std::getenv("CLAUDECODE"), nullptr);
    EXPECT_STREQ(std::getenv("VELTRANE_X"), "kept");
}

TEST(ProfileManager, FindsClaudeAppAndTheCommandLineTools) {
    TempHome home;
    EXPECT_EQ(ProfileManager::findClaudeApp(), std::nullopt);
    ambervale::testing::ClaudeAppBundle::create(home.paths().userApplications());
    EXPECT_EQ(ProfileManager::findClaudeApp(), (home.paths().userApplications() / "Claude.app").string());
    fs::create_directories(home.paths().systemApplications);
    ambervale::testing::ClaudeAppBundle::create(home.paths().systemApplications);
    // The copy in the user's folder is still there; the system-wide one takes precedence.
    EXPECT_EQ(ProfileManager::findClaudeApp(), (home.paths().systemApplications / "Claude.app").string());

    // Only a login shell knows where pellmoor is; an alias definition is not a path.
    ScopedEnv env;
    fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    home.write("bin/pellmoor", "#!/bin/sh\n");
    fs::permissions(bin / "pellmoor", fs::perms::owner_all);
    // Insists on -lc and exits with 9 otherwise. For pellmoor it prints a greeting before the
    // path, as a start-up file might, so the lookup has to pick the path out of several lines. For
    // claude it prints an alias definition.
    home.write("fakeshell", "#!/bin/sh\n[ \"$1\" = -lc ] || exit 9\ncase \"$2\" in\n"
                            "  *pellmoor) echo 'welcome'; echo '" +
                                (bin / "pellmoor").string() +
                                "';;\n"
                                "  *claude) echo \"alias claude='x'\";;\n  *) exit 1;;\nesac\n");
    fs::permissions(home.path() / "fakeshell", fs::perms::owner_all);
    env.set("SHELL", (home.path() / "fakeshell").string());
    // The bin folder is left out here, so the first lookup can succeed only by asking the shell.
    env.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(ProfileManager::pellmoorCLI(), (bin / "pellmoor").string());
    EXPECT_EQ(ProfileManager::claudeCLI(), std::nullopt);

    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(ProfileManager::pellmoorCLI(), (bin / "pellmoor").string()) << "our own PATH comes first";
}

TEST(ProfileManager, RunningCommandsListsOurOwnProcesses) {
    TempHome home;
    auto bundle = ambervale::testing::ClaudeAppBundle::create(home.path());
    pid_t pid = bundle.start({"--user-data-dir=/x"});
    std::string listing;
    // The new process may not show its arguments at once, so the listing is read up to 100 times,
    // 20 ms apart, for about two seconds.
    for (int i = 0; i < 100 && listing.find("--user-data-dir=/x") == std::string::npos; ++i) {
        listing = ProfileManager::runningCommands();
        if (listing.find("--user-data-dir=/x") == std::string::npos)
            ::usleep(20000);
    }
    // Ended before the expectation, so a failed check leaves no process behind. The listing is
    // already held as text.
    ambervale::testing::killAndReap(pid);
    EXPECT_NE(listing.find(std::to_string(pid) + " " + bundle.executable().string() + " --user-data-dir=/x"),
              std::string::npos)
        << listing;
}
