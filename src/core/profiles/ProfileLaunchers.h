#pragma once
// Launchers and opening: every account with a Claude desktop side gets a launcher applet in
// ~/Applications that starts Claude with the account's data folder (and, with a Claude Code side,
// its Claude Code and GitHub CLI folders in the environment); an account's Claude Code opens in a
// new terminal window through a generated ".command" script, and so does `pellmoor`.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"
#include "platform/DesktopPlatform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ProfileManager {

// "com.pellmoor." + the name lower-cased, runs of [^a-z0-9-] turned into "-", "-" trimmed from
// both ends ("profile" when nothing is left).
std::string bundleID(std::string_view name);

// The launcher's script: `do shell script "open [-n] -a <app> [--env CLAUDE_CONFIG_DIR=…]
// [--env GH_CONFIG_DIR=…] --args --user-data-dir=<dataDir> > /dev/null 2>&1 &"`, every value
// quoted for the shell and then escaped for the script's string. "-n" (a new instance) only for
// the shared application, not for the account's private copy.
std::string launcherScript(const std::string& dataDir, const std::string& claudeAppPath,
                           const std::optional<std::string>& codeConfigDir,
                           const std::optional<std::string>& ghConfigDir, bool dedicatedCopy);

// Builds the launcher of account `name` at `appPath` (which must be launcherPath(name)).
// An existing launcher of ours gets only its compiled script replaced (the new script is in place
// before the old is gone; identifier and icon stay). Otherwise a new bundle is built, given the
// identifier bundleID(name) and the icon of the Claude it opens, put in place by a swap, and made
// known to the desktop. A bundle there that is not one of our launchers is left alone (an error).
// Errors have code "failed" ("osacompile failed: …") or are the file system's.
Result<void> compileLauncher(const std::string& name, const std::string& dataDir, const std::string& appPath,
                             const std::string& claudeAppPath, const std::optional<std::string>& codeConfigDir,
                             const std::optional<std::string>& ghConfigDir, bool dedicatedCopy,
                             const platform::DesktopPlatform& platform);

// Opens the account in Claude: the shared Claude.app for the default account, the launcher for the
// others; nothing for an account without a desktop side. "Could not open <path>: <reason>".
Result<void> openDesktop(const ClaudeProfile& profile, const platform::DesktopPlatform& platform);

// The text of the ".command" script that starts Claude Code for the account (resuming a session
// and in a folder when given). Exposed so the exact script can be checked.
std::string terminalScript(const ClaudeProfile& profile, const std::optional<std::string>& resume,
                           const std::optional<std::string>& folder);

// Writes "claude-<default|name>.command" (mode 0700) into the private scratch folder and opens it
// in a new terminal window. Nothing for an account without a Claude Code side. Fails when the
// script cannot be written or no terminal can be started.
Result<void> openTerminal(const ClaudeProfile& profile, const std::optional<std::string>& resume,
                          const std::optional<std::string>& folder, const platform::DesktopPlatform& platform);

// Runs `pellmoor <arguments>` in a new terminal window through "pellmoor.command".
Result<void> runCLIInTerminal(const std::vector<std::string>& arguments, const platform::DesktopPlatform& platform);

// The shell generated scripts start with: "/bin/zsh" when installed, else "/bin/bash".
std::string terminalShell();

} // namespace ambervale::profiles::ProfileManager
