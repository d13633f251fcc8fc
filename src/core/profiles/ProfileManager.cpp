/*
 * Looks at and cleans up what surrounds this process: its environment, this user's running
 * processes and the places where Claude and the command-line tools are installed. Apart from
 * clearClaudeSettings, which changes the environment for the whole process, the functions only
 * look things up, afresh on each call.
 */
#include "core/profiles/ProfileManager.h"

#include "core/common/Text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {
constexpr std::chrono::milliseconds listingLimit{15000};
} // namespace

std::vector<std::string> clearClaudeSettings() {
    std::vector<std::string> names;
    // Names are gathered first and unset afterwards. unsetenv is not thread-safe, so no other
    // thread may be using the environment meanwhile.
    for (const auto& [k, v] : currentEnvironment())
        if (isClaudeSetting(k))
            names.push_back(k);
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        ::unsetenv(n.c_str());
    return names;
}

std::string runningCommands() {
    // Only this user's processes: another user's command line must never make an account look
    // running (or block its removal).
    const std::string ps = isExecutableFile("/bin/ps") ? "/bin/ps" : "/usr/bin/ps";
    // -ww keeps long command lines from being cut, and the empty titles in "pid=,args=" suppress
    // the header.
    return run(ps, {"-ww", "-U", std::to_string(::getuid()), "-o", "pid=,args="}, listingLimit).output;
}

std::optional<std::string> claudeCLI() {
    const fs::path home = paths().home;
    return findCommand("claude",
                       {home / ".local/bin/claude", fs::path("/opt/homebrew/bin/claude"), "/usr/local/bin/claude"});
}

std::optional<std::string> pellmoorCLI() {
    return findCommand("pellmoor", {});
}

std::optional<std::string> findClaudeApp() {
    std::error_code ec;
    for (const fs::path& candidate :
         {paths().systemApplications / "Claude.app", paths().userApplications() / "Claude.app"})
        if (fs::exists(candidate, ec))
            return candidate.string();
    return std::nullopt;
}

} // namespace ambervale::profiles::ProfileManager
