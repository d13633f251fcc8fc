#pragma once
// Shared pieces of the launcher, copy, colour and status tests: the platform services pointed into
// the test's home, an `open` that records instead of starting, accounts laid out as creation makes
// them.

#include "core/common/Paths.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/DesktopPlatform.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/LinuxOpener.h"
#include "platform/linux/LinuxScriptApplets.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambervale::testing {

class RecordingOpener final : public platform::Opener {
public:
    std::vector<platform::OpenRequest> requests;
    std::optional<Error> failure;
    // When set, open throws this text followed by the target, as a library deep inside might.
    std::optional<std::string> throws;
    Result<void> open(const platform::OpenRequest& request) override {
        requests.push_back(request);
        if (throws)
            throw std::runtime_error(*throws + request.target.value_or(""));
        if (failure)
            return *failure;
        return success();
    }
};

// Applets built with the runner of this build, desktop entries in the test home, and either a
// recording `open` or the real one with the given environment.
struct TestPlatform {
    platform::LinuxScriptApplets applets{AMBERVALE_APPLET_RUNNER};
    platform::DesktopEntries entries{paths().dataHome / "applications"};
    RecordingOpener recorder;
    platform::LinuxOpener realOpener;
    platform::DesktopPlatform recording{applets, entries, recorder};
    platform::DesktopPlatform real{applets, entries, realOpener};

    explicit TestPlatform(const Environment& environment = {}) : realOpener(environment) {}
};

// An account with a desktop side based on `claudeApp` and, when asked, a Claude Code side with its
// own GitHub CLI folder: the folders account creation uses.
inline profiles::ClaudeProfile makeAccount(const std::string& name, const std::filesystem::path& claudeApp,
                                           bool withCode = true) {
    profiles::ClaudeProfile p;
    p.name = name;
    p.desktop = profiles::ClaudeProfile::Desktop{
        .dataDir = (paths().applicationSupport("Claude-" + profiles::ProfileNaming::titleCase(name))).string(),
        .appPath = profiles::ProfileManager::launcherPath(name).string(),
        .claudeAppPath = claudeApp.string(),
        .color = std::nullopt,
    };
    if (withCode) {
        const std::string config = (paths().home / (".claude-" + name)).string();
        p.code = profiles::ClaudeProfile::Code{
            .configDir = config,
            .aliasName = "claude-" + name,
            .shell = "zsh",
            .rcPath = (paths().home / ".zshrc").string(),
            .ghConfigDir = config + "/gh",
        };
    }
    return p;
}

// Registers an account that has only a Claude desktop side, based on `claudeApp`, with its data
// folder made. False when the registry could not be written.
inline bool addDesktopAccount(const std::string& name, const std::filesystem::path& claudeApp) {
    profiles::ClaudeProfile p = makeAccount(name, claudeApp, false);
    std::filesystem::create_directories(p.desktop->dataDir);
    return profiles::ProfileRegistry::add(p).ok();
}

} // namespace ambervale::testing
