#include "core/profiles/ProfileRemoval.h"

#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileCreation.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ProfileStatus.h"
#include "core/profiles/ReadProtection.h"
#include "core/profiles/ShellAliases.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

bool occupied(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

// Compared as written, apart from "." pieces and a trailing "/".
fs::path normalised(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    return p.has_filename() ? p : p.parent_path();
}

Error refused(const std::string& path, const std::string& what, const ClaudeProfile& profile) {
    return ProfileError::failed("Nothing was removed: " + tildify(path) + " is not the " + what +
                                " Ambervale made for " + profile.displayName() + ", so it is left alone.");
}

// Every path this removal would move or delete, checked before anything changes.
Result<void> checkRemovable(const ClaudeProfile& profile, const RemoveOptions& options) {
    // The launcher and the private copy are found by the name; a Claude Code folder kept on disk
    // is only written to (its read rules taken out), never moved or deleted.
    const bool movesOrDeletes =
        profile.desktop || (profile.code && options.trashCodeConfig && occupied(profile.code->configDir));
    if (!movesOrDeletes)
        return success();
    if (!isSanitizedName(profile.name))
        return ProfileError::failed("Nothing was removed: \"" + profile.name +
                                    "\" is not a name Ambervale gives accounts, so everything found by it is left "
                                    "alone.");
    const ProfilePlan derived = plan(NewProfileRequest(profile.name, true, true, false, false, false, false));
    auto check = [&](const std::string& path, const std::optional<std::string>& expected,
                     const std::string& what) -> Result<void> {
        if (!expected || normalised(path) != normalised(*expected) || isProtectedPath(path))
            return refused(path, what, profile);
        return success();
    };
    if (profile.desktop) {
        const auto& desktop = *profile.desktop;
        if (occupied(desktop.appPath)) {
            auto placed = checkLauncherPath(profile.name, desktop.appPath);
            if (!placed)
                return placed.error();
            if (!isOurLauncher(desktop.appPath))
                return refused(desktop.appPath, "launcher", profile);
        }
        if (options.trashDesktopData && occupied(desktop.dataDir))
            if (auto ok = check(desktop.dataDir, derived.dataDir, "Claude desktop data folder"); !ok)
                return ok;
    }
    if (profile.code && options.trashCodeConfig && occupied(profile.code->configDir))
        if (auto ok = check(profile.code->configDir, derived.configDir, "Claude Code folder"); !ok)
            return ok;
    return success();
}

Result<void> moveToTrash(platform::Trash& trash, const std::string& path) {
    auto moved = trash.moveToTrash(path);
    if (!moved)
        return moved.error();
    return success();
}

} // namespace

Result<std::vector<std::string>> remove(const ClaudeProfile& profile, const RemoveOptions& options,
                                        platform::Trash& trash, const platform::DesktopPlatform& platform) {
    std::vector<std::string> notes;
    if (profile.isDefault)
        return notes;

    if (profile.desktop) {
        // Also while its private copy runs without the data folder (on the default account's data):
        // deleting a running application's files could bring it down in the middle of work.
        const std::string listing = runningCommands();
        if (runsWithDataDir(listing, profile.desktop->dataDir) ||
            (isSanitizedName(profile.name) && copyIsRunning(clonePath(profile.name), listing)))
            return ProfileError::inUse("Claude " + ProfileNaming::titleCase(profile.name));
    }
    if (auto ok = checkRemovable(profile, options); !ok)
        return ok.error();

    if (profile.desktop) {
        const auto& desktop = *profile.desktop;
        if (occupied(desktop.appPath)) {
            if (auto moved = moveToTrash(trash, desktop.appPath); !moved)
                return moved.error();
            // The desktop's entry for the launcher would point into the Trash.
            (void)platform.registration.unregisterApp(desktop.appPath);
            notes.push_back("Launcher moved to the Trash.");
        }
        const std::string copy = clonePath(profile.name);
        if (occupied(copy)) {
            // Deleted outright: the copy is only a copy of the shared Claude.app.
            (void)platform.registration.unregisterApp(copy);
            std::error_code ec;
            fs::remove_all(copy, ec);
        }
        if (options.trashDesktopData && occupied(desktop.dataDir)) {
            if (auto moved = moveToTrash(trash, desktop.dataDir); !moved)
                return moved.error();
            notes.push_back("Desktop data folder moved to the Trash.");
        }
    }

    if (profile.code) {
        const auto& code = *profile.code;
        const std::string rcPath = code.rcPath.empty() ? ShellAliases::rcPath(code.shell) : code.rcPath;
        if (auto removed = ShellAliases::remove(code.aliasName, rcPath); !removed)
            return removed.error();
        notes.push_back("Command " + code.aliasName + " removed.");
        if (options.trashCodeConfig && occupied(code.configDir)) {
            if (auto moved = moveToTrash(trash, code.configDir); !moved)
                return moved.error();
            // Claude Code keeps an account's sign-in (".credentials.json") in its folder here, so
            // the sign-in goes to the Trash with it, and comes back if the folder is put back.
            notes.push_back("Code folder moved to the Trash, and its sign-in with it.");
        } else {
            ReadProtection::strip(profile);
        }
    }

    if (auto removed = ProfileRegistry::remove(profile.name); !removed)
        return removed.error();
    for (auto& note : ReadProtection::resync(ProfileRegistry::load(), ProfileRegistry::readProtection()))
        notes.push_back(std::move(note));
    return notes;
}

} // namespace ambervale::profiles::ProfileManager
