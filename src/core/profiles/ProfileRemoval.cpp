#include "core/profiles/ProfileRemoval.h"

#include "core/common/FileIO.h"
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
#include <optional>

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
    const ProfilePlan derived = plan(NewProfileRequest{.name = profile.name, .desktop = true, .code = true});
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

// A start-up file the program would write for some shell; a registry entry naming another file
// does not make it one to rewrite.
bool isDerivedStartUpFile(const std::string& rcPath) {
    for (const char* shell : {"zsh", "bash", "fish", "sh"})
        if (normalised(rcPath) == normalised(ShellAliases::rcPath(shell)))
            return true;
    return false;
}

// What the steps write besides moving: the start-up file and the registry rewritten beside
// themselves (with the registry's backup), an info file per item moved to the Trash, and slack.
Result<void> checkSpace(const std::optional<std::string>& rcPath) {
    auto sizeOf = [](const std::string& path) -> std::uintmax_t {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        return ec ? 0 : size;
    };
    std::uintmax_t needed = 64 * 1024 + 2 * sizeOf(ProfileRegistry::path());
    if (rcPath)
        needed += sizeOf(*rcPath);
    for (const auto& place : {ProfileRegistry::directory(), rcPath.value_or(ProfileRegistry::directory())}) {
        auto free = freeSpace(place);
        if (free && *free < needed)
            return ProfileError::failed("There is not enough free space on the disk of " + tildify(place) +
                                        " to remove the account. Nothing was removed.");
    }
    return success();
}

// What has been moved to the Trash so far, put back when a later step fails.
struct Moved {
    platform::Trash& trash;
    std::vector<platform::TrashedItem> items;

    Result<void> move(const std::string& path) {
        auto moved = trash.moveToTrash(path);
        if (!moved)
            return moved.error();
        items.push_back(*moved);
        return success();
    }
    Error undo(Error error) {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (auto back = trash.putBack(*it); !back)
                error.message += " " + back.error().message;
        items.clear();
        return error;
    }
};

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

    auto registry = ProfileRegistry::Locked::open();
    if (!registry)
        return registry.error();
    if (auto ok = registry->writable(); !ok)
        return ok.error();
    std::optional<std::string> rcPath;
    if (profile.code) {
        const auto& code = *profile.code;
        const std::string file = code.rcPath.empty() ? ShellAliases::rcPath(code.shell) : code.rcPath;
        if (isDerivedStartUpFile(file)) {
            if (auto ok = ShellAliases::checkWritable(file); !ok)
                return ok.error();
            rcPath = file;
        }
    }
    if (auto ok = checkSpace(rcPath); !ok)
        return ok.error();

    // Moves first: each can be put back.
    Moved moved{trash, {}};
    std::vector<std::string> desktopNotes;
    bool launcherMoved = false;
    if (profile.desktop) {
        const auto& desktop = *profile.desktop;
        if (occupied(desktop.appPath)) {
            if (auto ok = moved.move(desktop.appPath); !ok)
                return moved.undo(ok.error());
            launcherMoved = true;
            desktopNotes.push_back("Launcher moved to the Trash.");
        }
        if (options.trashDesktopData && occupied(desktop.dataDir)) {
            if (auto ok = moved.move(desktop.dataDir); !ok)
                return moved.undo(ok.error());
            desktopNotes.push_back("Desktop data folder moved to the Trash.");
        }
    }
    bool codeFolderMoved = false;
    if (profile.code && options.trashCodeConfig && occupied(profile.code->configDir)) {
        if (auto ok = moved.move(profile.code->configDir); !ok)
            return moved.undo(ok.error());
        codeFolderMoved = true;
    }

    // The start-up file and the registry, prepared in full and then switched together.
    std::optional<ShellAliases::PreparedBlock> block;
    std::optional<std::string> oldLine;
    if (rcPath) {
        for (const auto& managed : ShellAliases::managedLines(*rcPath))
            if (managed.name == profile.code->aliasName)
                oldLine = managed.line;
        auto prepared = ShellAliases::prepareReplace(profile.code->aliasName, std::nullopt, *rcPath);
        if (!prepared)
            return moved.undo(prepared.error());
        block = std::move(*prepared);
    }
    auto entry = registry->prepare(ProfileRegistry::removing(profile.name));
    if (!entry)
        return moved.undo(entry.error());
    if (block)
        if (auto ok = block->commit(); !ok)
            return moved.undo(ok.error());
    if (auto ok = registry->commit(*entry); !ok) {
        if (rcPath && oldLine)
            (void)ShellAliases::replace(profile.code->aliasName, oldLine, *rcPath);
        return moved.undo(ok.error());
    }

    // The account is gone; what follows cannot fail the removal.
    notes = std::move(desktopNotes);
    if (profile.desktop) {
        // The desktop's entry for the launcher would point into the Trash.
        if (launcherMoved)
            (void)platform.registration.unregisterApp(profile.desktop->appPath);
        const std::string copy = clonePath(profile.name);
        if (occupied(copy)) {
            // Deleted outright: the copy is only a copy of the shared Claude.app.
            (void)platform.registration.unregisterApp(copy);
            std::error_code ec;
            fs::remove_all(copy, ec);
        }
    }
    if (profile.code) {
        const auto& code = *profile.code;
        if (rcPath)
            notes.push_back("Command " + code.aliasName + " removed.");
        else
            notes.push_back("Command " + code.aliasName + " was left in " + tildify(code.rcPath) +
                            ": it is not a start-up file Ambervale writes.");
        if (codeFolderMoved)
            // Claude Code keeps an account's sign-in (".credentials.json") in its folder here, so
            // the sign-in goes to the Trash with it, and comes back if the folder is put back.
            notes.push_back("Code folder moved to the Trash, and its sign-in with it.");
        else
            ReadProtection::strip(profile);
    }
    for (auto& note : ReadProtection::resync(registry->profiles(), registry->readProtection()))
        notes.push_back(std::move(note));
    return notes;
}

} // namespace ambervale::profiles::ProfileManager
