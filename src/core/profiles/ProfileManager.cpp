#include "core/profiles/ProfileManager.h"

#include "core/common/Text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {
// Long enough for a slow login shell, short enough that a hung start-up file cannot stall us.
constexpr std::chrono::milliseconds loginShellLimit{15000};
constexpr std::chrono::milliseconds listingLimit{15000};

std::optional<std::string> fromLoginShell(const std::string& program) {
    Environment env = currentEnvironment();
    std::string shell;
    if (auto it = env.find("SHELL"); it != env.end() && isExecutableFile(it->second))
        shell = it->second;
    else if (isExecutableFile("/bin/zsh"))
        shell = "/bin/zsh";
    else if (isExecutableFile("/bin/bash"))
        shell = "/bin/bash";
    else
        return std::nullopt;
    ProcessResult r = run(shell, {"-lc", "command -v " + program}, loginShellLimit);
    if (r.status != 0 || r.timedOut)
        return std::nullopt;
    // The last line: start-up files may print before the command runs.
    auto lines = splitLines(r.output);
    std::string found = lines.empty() ? std::string() : trimWhitespace(lines.back());
    if (!startsWith(found, "/"))
        return std::nullopt;
    return found;
}

std::optional<std::string> fromOwnSearchPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string found = findInSearchPath(program, path);
    if (found.empty())
        return std::nullopt;
    return found;
}
} // namespace

ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  std::optional<std::chrono::milliseconds> timeout, const Environment& extraEnvironment,
                  const std::optional<std::filesystem::path>& workingDirectory) {
    Environment env = cleanEnvironment(currentEnvironment());
    for (const auto& [k, v] : extraEnvironment)
        env[k] = v;
    return runProcess(executable, arguments,
                      {.environment = env, .workingDirectory = workingDirectory, .timeout = timeout});
}

bool isClaudeSetting(std::string_view name) {
    if (startsWith(name, "VELTRANE_"))
        return false;
    return startsWith(name, "CLAUDE") || startsWith(name, "ANTHROPIC_") || name == "GH_CONFIG_DIR";
}

Environment cleanEnvironment(const Environment& environment) {
    Environment out;
    for (const auto& [k, v] : environment)
        if (!isClaudeSetting(k))
            out.emplace(k, v);
    return out;
}

std::vector<std::string> clearClaudeSettings() {
    std::vector<std::string> names;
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
    return run(ps, {"-ww", "-U", std::to_string(::getuid()), "-o", "pid=,args="}, listingLimit).output;
}

std::optional<std::string> findCommand(const std::string& name, const std::vector<std::filesystem::path>& fixed) {
    if (auto found = fromOwnSearchPath(name))
        return found;
    for (const fs::path& candidate : fixed)
        if (isExecutableFile(candidate))
            return candidate.string();
    return fromLoginShell(name);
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
