#pragma once
// The base layer of ProfileManager: this process cleared of the user's Claude and GitHub CLI
// settings, the process listing, and the look-ups of Claude.app, `claude` and `pellmoor` (child
// processes themselves start through run() in core/common/Process.h). The other ProfileManager operations live in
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

// Removes the Claude settings from this process's environment; returns their sorted names.
std::vector<std::string> clearClaudeSettings();

// The process listing "pid command" of this user's processes, one per line, no header.
std::string runningCommands();

// `claude`: this process's PATH, then ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, then the
// user's login shell ("command -v claude").
std::optional<std::string> claudeCLI();
// `pellmoor`: this process's PATH, then the login shell.
std::optional<std::string> pellmoorCLI();
// "/Applications/Claude.app", else "~/Applications/Claude.app", else nothing.
std::optional<std::string> findClaudeApp();

} // namespace ProfileManager
} // namespace ambervale::profiles
