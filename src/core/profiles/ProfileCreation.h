#pragma once
// Creating an account in one call: its Claude Code folder (optionally seeded from the default
// account), GitHub CLI folder, shell command, Claude desktop data folder (optionally with the default
// account's connectors), optionally a private copy of Claude with a Dock colour, its launcher, and
// last its registry entry.
//
// It never stops half-way. The registry is locked and read once at the start and stays locked to
// the end, so the checks and the change see the same file and no other writer slips in between.
// What can be known before the first change is checked first (the name, which must fit every file
// named after it; free folders; Claude.app; that the start-up file and the registry can be
// written; free space). When a later step fails, everything this creation made is taken away again
// (never what was there before) and the registry is left as it was: the account is wholly made or
// not at all, and the same name can be tried again.

#include "core/common/Paths.h"
#include "core/common/Result.h"
#include "core/common/Time.h"
#include "platform/DesktopPlatform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::profiles {

// What the add-account window asks for.
struct NewProfileRequest {
    std::string name; // as the user typed it
    bool desktop = false;
    bool code = false;
    bool seedCodeSetup = false;
    bool copyDesktopConnectors = false;
    bool isolateGitHub = false;
    bool ownCopy = false;
    std::optional<std::string> color; // Dock colour of the private copy
};

// The paths a request leads to; a side that is not asked for leaves its fields empty.
struct ProfilePlan {
    std::optional<std::string> dataDir;      // "<Application Support>/Claude-<Title>"
    std::optional<std::string> launcherPath; // "~/Applications/Claude <Title>.app"
    std::optional<std::string> configDir;    // "~/.claude-<name>"
    std::optional<std::string> aliasName;    // "claude-<name>"
    std::optional<std::string> rcPath;       // the start-up file of the user's shell
    std::optional<std::string> ghConfigDir;  // "<configDir>/gh"
    bool operator==(const ProfilePlan&) const = default;
};

// The outside world creation works in: the environment the shell is detected from, the clock of
// "createdAt" and the shell block's stamp, and the desktop services launchers and copies use (which
// the caller gives).
struct CreationContext {
    Environment environment = currentEnvironment();
    const Clock* clock = &Clock::system();
    const platform::DesktopPlatform& platform;
    // Runs right after the account's entry is written and before it is read back: where a writer
    // that takes no lock can undo the write. Tests stand in for such a writer here; none otherwise.
    std::function<void()> afterRegistryWrite;
};

namespace ProfileManager {

// The paths of a request, from the sanitized name ("name" when nothing is left of it). No effects;
// cheap enough for every keystroke.
ProfilePlan plan(const NewProfileRequest& request, const Environment& environment = currentEnvironment());

// Makes the account and returns the notes of its steps, in order. Errors: invalidName (naming, no
// side chosen, a folder already there), the registry's corrupt error, noClaudeApp, the launcher's
// and the shell file's errors, and the file system's.
Result<std::vector<std::string>> create(const NewProfileRequest& request, const CreationContext& context);

} // namespace ProfileManager
} // namespace ambervale::profiles
