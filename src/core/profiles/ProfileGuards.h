#pragma once
// Where an account's launcher and private copy must be, and which folders are never removed.
// Paths read from the registry are not trusted on their own: anything the account operations
// delete or replace must be the path derived from the account's (sanitized) name, and never the
// home folder, the default account's folders, the shared Claude.app or an ancestor of them.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ambervale::profiles::ProfileManager {

// A stored account's name in its only valid form: not empty and equal to ProfileNaming::sanitize of itself.
bool isSanitizedName(std::string_view name);

// "~/Applications/Claude <Title Name>.app", where every account's launcher lives.
std::filesystem::path launcherPath(const std::string& name);

// Empty and relative paths, "/", the home folder, the default account's Claude desktop and Claude
// Code folders, the shared Claude.app (in /Applications and ~/Applications), the Applications and
// support folders themselves, and every ancestor of those. Compared after lexical normalisation.
bool isProtectedPath(const std::filesystem::path& path);

// Whether the account's Claude Code folder is the one derived from its name ("~/.claude-<name>"), or
// for the default account "~/.claude": only there are its files written on the strength of a
// registry entry.
bool isDerivedCodeFolder(const ClaudeProfile& profile);

// Whether the folder, followed link by link from the home, stays inside the home (a folder that
// does not exist yet does). A derived folder can itself be a link, and its name says nothing of
// where that leads: a folder that leads out of the home is not written on an account's behalf.
bool staysInsideHome(const std::filesystem::path& folder);

// Succeeds only when `path` is launcherPath(name) of a sanitized name and not protected; the
// error (code "failed") tells the user what was refused.
Result<void> checkLauncherPath(const std::string& name, const std::string& path);

// Whether the bundle at `path` is a launcher made by this program or its companion tool (its
// bundle identifier begins with "com.pellmoor."). Anything else there belongs to someone else.
bool isOurLauncher(const std::filesystem::path& path);

// The private folder for scratch files (Terminal scripts, launcher builds): "$XDG_RUNTIME_DIR/Veltrane"
// when a runtime folder is set, else a folder of this process made with a random name in the
// temporary folder. Created with mode 0700; an existing one is refused (never tightened) unless it
// is a private folder of ours.
Result<std::filesystem::path> scratchFolder();

// Puts the prepared `staged` folder at `target` (same file system): whatever was at `target` is
// moved aside first and removed only once the new one is in place; on failure it is put back and
// `staged` is removed.
Result<void> swapIntoPlace(const std::filesystem::path& staged, const std::filesystem::path& target);

// A fresh name beside `target` for preparing its replacement: ".<name>.<tag>-<uuid>".
std::filesystem::path stagingPath(const std::filesystem::path& target, std::string_view tag);

// Sets the modification time to now (what `touch` does to a bundle after a change); best effort.
void touch(const std::filesystem::path& path);

} // namespace ambervale::profiles::ProfileManager
