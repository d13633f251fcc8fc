/*
 * Derives an account's labels, kind and session folder from its fields, and builds the default
 * account with both its sides filled in. The default flag, not the name, decides how an account is
 * identified.
 */
#include "core/profiles/ClaudeProfile.h"

#include "core/common/Paths.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"

namespace ambervale::profiles {

std::string ClaudeProfile::id() const {
    // A profile merely named "default" keeps the id "default", so it is not confused with the
    // default account's "(default)".
    return isDefault ? "(default)" : name;
}

std::string ClaudeProfile::displayName() const {
    return isDefault ? "Default" : ProfileNaming::titleCase(name);
}

std::string ClaudeProfile::type() const {
    if (desktop && code)
        return "both";
    if (desktop)
        return "desktop";
    return "code";
}

std::optional<std::string> ClaudeProfile::sessionsDir() const {
    if (!code)
        return std::nullopt;
    return (std::filesystem::path(code->configDir) / "sessions").string();
}

ClaudeProfile ClaudeProfile::defaultProfile() {
    const Paths& p = paths();
    ClaudeProfile profile;
    profile.name = "default";
    profile.isDefault = true;
    // Used when no Claude.app is found, so both paths are filled even on a computer without
    // Claude.
    const std::string fallbackApp = (p.systemApplications / "Claude.app").string();
    profile.desktop = Desktop{
        .dataDir = p.applicationSupport("Claude").string(),
        .appPath = ProfileManager::findClaudeApp().value_or(fallbackApp),
        .claudeAppPath = ProfileManager::findClaudeApp().value_or(fallbackApp),
        .color = std::nullopt,
    };
    profile.code = Code{
        .configDir = (p.home / ".claude").string(),
        .aliasName = "claude",
        .shell = "",
        .rcPath = "",
        .ghConfigDir = std::nullopt,
    };
    return profile;
}

} // namespace ambervale::profiles
