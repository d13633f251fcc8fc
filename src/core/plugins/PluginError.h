/*
 * Builds the errors of the plugin commands, one helper for each kind of failure; all go through
 * `make`, so they share one code and differ only in their sentence.
 */
#pragma once
// The error of every plugin change: an Error whose message is the whole sentence for the user.

#include "core/common/Result.h"

#include <string>

namespace ambervale::plugins::PluginError {

inline constexpr const char* code = "plugin";

// Also called directly with a sentence taken from a failed command's own output.
inline Error make(std::string description) {
    return Error(std::move(description), code);
}

inline Error cannotStart() {
    return make("Claude Code couldn't be started.");
}
inline Error tookTooLong() {
    return make("Claude Code took too long. Check your internet connection and try again.");
}
inline Error notAPlugin(const std::string& id) {
    return make("Not a plugin: " + id);
}
inline Error cannotCopy(const std::string& name) {
    return make(name + " can't be copied to another account.");
}
inline Error marketplaceTaken(const std::string& marketplace) {
    return make("Another marketplace is already called " + marketplace + " there.");
}
// For a command that exited with 0 while the reread plugin list lacks the plugin.
inline Error missingAfterInstall(const std::string& name) {
    return make("Claude reported that " + name + " was installed, but it isn't there.");
}

} // namespace ambervale::plugins::PluginError
