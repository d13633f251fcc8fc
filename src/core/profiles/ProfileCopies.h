#pragma once
// Private copies of Claude for an account: where they live, how they compare with the shared
// Claude.app, making and refreshing them, switching off their self-update through Claude's managed
// configuration ("<dataDir>-3p"), giving an existing account one, and refreshing those that fell behind.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"
#include "platform/DesktopPlatform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ProfileManager {

// A private copy against the shared application.
enum class CopyState { missing, current, behind, ahead, unknown };
// "missing", "current", "behind", "ahead", "unknown"
std::string toString(CopyState state);

// What blockUpdates found: written now, written before and still in force, or someone else's
// managed configuration (left alone).
enum class BlockResult { created, already, foreign };

// "<Application Support>/pellmoor/apps"
std::string copiesFolder();
// "<copiesFolder>/Claude <name>.app"
std::string clonePath(std::string_view name);

// "CFBundleShortVersionString" of the bundle's Info.plist (XML or binary), or nothing.
std::optional<std::string> appVersion(const std::string& appPath);
// -1, 0 or 1: dotted versions compared piece by piece as whole numbers (a non-number piece is 0,
// missing pieces are 0), so "1.2" == "1.2.0" and "1.10" > "1.9".
int compareVersions(std::string_view a, std::string_view b);

// missing for the default account, an account without a desktop side, or no copy on disk; unknown
// when either version cannot be read; else the copy's version against the shared application's.
CopyState copyState(const ClaudeProfile& profile);
// Whether the listing holds "<appPath>/Contents/MacOS/".
bool copyIsRunning(const std::string& appPath, std::string_view processList);

// Makes or refreshes the account's copy when forced or when it is missing or behind, never while
// it runs. The new copy is made beside the old and swapped in only once complete; the account's
// Dock colour is put on it. True when it copied. "Could not copy Claude.app: …" on failure.
Result<bool> ensureCopy(const ClaudeProfile& profile, bool force, std::string_view processList,
                        const platform::DesktopPlatform& platform);

// "<dataDir>-3p" (the data folder itself when it already ends in "-3p").
std::string managedConfigFolder(const std::string& dataDir);
// Writes the managed configuration that stops the copy of this data folder from updating itself.
// Only this program's own entry is ever replaced; other entries of "configLibrary" stay. Write
// failures are errors.
Result<BlockResult> blockUpdates(const std::string& dataDir);

// Gives an existing account a private copy: refuses while its Claude runs ("Claude <Name> is open.
// Quit it first."), copies, blocks self-updates, and rebuilds the launcher to open the copy.
// Returns the notes for the user in step order.
Result<std::vector<std::string>> adoptCopy(const ClaudeProfile& profile, const platform::DesktopPlatform& platform);

// Whether the account's launcher was made by `pellmoor` (its script runs "pellmoor/bin/launch.js").
bool launcherUsesCLIHelper(const ClaudeProfile& profile, const platform::DesktopPlatform& platform);

// Refreshes the copies that are behind the shared application and not running (launchers made by
// `pellmoor` excepted); returns the refreshed account names in order. Failures are logged, not thrown.
std::vector<std::string> refreshStaleCopies(const std::vector<ClaudeProfile>& profiles,
                                            const platform::DesktopPlatform& platform);

} // namespace ambervale::profiles::ProfileManager
