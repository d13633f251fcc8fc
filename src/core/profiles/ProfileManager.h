#pragma once
// The base layer of ProfileManager: the one way the program runs a short-lived child process, the
// environment cleaned of the user's Claude and GitHub CLI settings, the process listing, and the
// look-ups of Claude.app, `claude` and `pellmoor`. The other ProfileManager operations live in
// their own headers (one per concern) in this same namespace.

#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles {

// The error of every ProfileManager operation; Error::code is the case name.
namespace ProfileError {
inline constexpr const char* invalidNameCode = "invalidName";
inline constexpr const char* inUseCode = "inUse";
inline constexpr const char* failedCode = "failed";
inline constexpr const char* noClaudeAppCode = "noClaudeApp";

inline Error invalidName(std::string message) {
    return Error(std::move(message), invalidNameCode);
}
// "<what> is open. Quit it first."
inline Error inUse(const std::string& what) {
    return Error(what + " is open. Quit it first.", inUseCode);
}
inline Error failed(std::string message) {
    return Error(std::move(message), failedCode);
}
inline Error noClaudeApp() {
    return Error("Claude.app was not found in /Applications or ~/Applications.", noClaudeAppCode);
}
} // namespace ProfileError

namespace ProfileManager {

// Runs an absolute executable path with the cleaned environment (read afresh) plus
// `extraEnvironment`, standard input from /dev/null, in `workingDirectory` when given. With a time
// limit, the child's whole process group is ended and reading stops when it passes; callers that
// may hang pass one. Never fails.
ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                  const Environment& extraEnvironment = {},
                  const std::optional<std::filesystem::path>& workingDirectory = std::nullopt);

// A Claude setting: a name beginning with "CLAUDE" (but not "VELTRANE_…"), with "ANTHROPIC_", or
// exactly "GH_CONFIG_DIR". Case-sensitive.
bool isClaudeSetting(std::string_view name);
Environment cleanEnvironment(const Environment& environment);
// Removes the Claude settings from this process's environment; returns their sorted names.
std::vector<std::string> clearClaudeSettings();

// The process listing "pid command" of this user's processes, one per line, no header.
std::string runningCommands();

// A command the user installed: this process's PATH, then each of `fixed` that is an executable
// file, then the user's login shell ($SHELL, else zsh, else bash) asked for "command -v <name>".
std::optional<std::string> findCommand(const std::string& name, const std::vector<std::filesystem::path>& fixed);
// `claude`: this process's PATH, then ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, then the
// user's login shell ("command -v claude").
std::optional<std::string> claudeCLI();
// `pellmoor`: this process's PATH, then the login shell.
std::optional<std::string> pellmoorCLI();
// "/Applications/Claude.app", else "~/Applications/Claude.app", else nothing.
std::optional<std::string> findClaudeApp();

} // namespace ProfileManager
} // namespace ambervale::profiles
