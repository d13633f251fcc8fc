#include "core/profiles/ProfileCreation.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ProfileSeeding.h"
#include "core/profiles/ReadProtection.h"
#include "core/profiles/ShellAliases.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

// Folders made for an account hold its sign-in and settings: only the user may enter them.
constexpr mode_t privateFolder = 0700;

// What the new files need at least besides the start-up file and the registry, which are each
// rewritten whole beside themselves (the registry also gets its backup).
constexpr std::uintmax_t spaceForNewFiles = 256 * 1024;

bool occupied(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// What this creation has made so far, so that a failure can take exactly that away again.
struct Made {
    std::vector<fs::path> folders; // made here, removed whole on failure (in reverse order)
    std::vector<fs::path> bundles; // a launcher or private copy not there before, with its desktop entry
    std::vector<fs::path> parents; // folders that were missing before; removed when left empty
    std::optional<std::string> aliasName;
    std::optional<ShellAliases::Saved> rc; // the start-up file as it was

    // Notes the folders above `path` (up to the home) that are not there yet.
    void missingAbove(const fs::path& path) {
        std::error_code ec;
        for (fs::path p = path.parent_path(); p.has_relative_path() && p != paths().home; p = p.parent_path())
            if (!fs::exists(fs::symlink_status(p, ec)))
                parents.push_back(p);
    }

    void undo(const CreationContext& context) const {
        std::error_code ec;
        for (const auto& bundle : bundles) {
            (void)context.platform.registration.unregisterApp(bundle);
            fs::remove_all(bundle, ec);
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            fs::remove_all(*it, ec);
        // Deepest first; a folder something else has meanwhile put a file into stays.
        std::vector<fs::path> emptied = parents;
        std::sort(emptied.begin(), emptied.end(),
                  [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
        for (const auto& folder : emptied)
            fs::remove(folder, ec);
        // Last, once the folders are gone and their space is free again.
        if (aliasName && rc)
            (void)ShellAliases::restore(*rc, *aliasName, *context.clock);
    }
};

// Everything that can be found out before the first change: the start-up file and the registry can
// be written, and the disks that receive the new files have room for them.
Result<void> checkBeforeChanging(const NewProfileRequest& request, const ProfilePlan& plan,
                                 const ProfileRegistry::Locked& registry) {
    if (request.desktop && !findClaudeApp())
        return ProfileError::noClaudeApp();
    if (auto ok = registry.writable(); !ok)
        return ok;
    std::uintmax_t rewritten = 2 * sizeOf(ProfileRegistry::path());
    if (request.code) {
        if (auto ok = ShellAliases::checkWritable(*plan.rcPath); !ok)
            return ok;
        rewritten += sizeOf(*plan.rcPath);
    }
    std::vector<std::string> places{ProfileRegistry::directory()};
    for (const auto& folder : {plan.configDir, plan.rcPath, plan.dataDir, plan.launcherPath})
        if (folder)
            places.push_back(fs::path(*folder).parent_path().string());
    for (const auto& place : places) {
        auto free = freeSpace(place);
        if (free && *free < spaceForNewFiles + rewritten)
            return ProfileError::failed("There is not enough free space on the disk of " + tildify(place) +
                                        " for a new account. Nothing was changed.");
    }
    return success();
}

// The Claude Code side: folder, GitHub CLI folder and shell command. Returns the profile's side.
Result<ClaudeProfile::Code> makeCodeSide(const NewProfileRequest& request, const ProfilePlan& plan,
                                         const CreationContext& context, std::vector<std::string>& notes, Made& made) {
    const std::string& configDir = *plan.configDir;
    const fs::path defaultFolder = paths().home / ".claude";
    std::error_code ec;
    made.missingAbove(configDir);
    made.folders.push_back(configDir); // free before this creation (checked), so all of it is ours
    if (request.seedCodeSetup && fs::exists(defaultFolder, ec)) {
        auto seeded = seedConfigDir(defaultFolder.string(), configDir);
        if (!seeded)
            return seeded.error();
        // Only what was really copied is listed; an entry that failed gets a note of its own.
        if (!seeded->copied.empty())
            notes.push_back("Code setup copied: " + join(seeded->copied, ", ") + ".");
        else if (seeded->failures.empty())
            notes.push_back("Code folder created; there was no setup to carry over.");
        else
            notes.push_back("Code folder created (empty).");
        notes.insert(notes.end(), seeded->failures.begin(), seeded->failures.end());
    } else {
        auto folder = createDirectories(configDir, privateFolder);
        if (!folder)
            return folder.error();
        notes.push_back("Code folder created (empty).");
    }
    if (plan.ghConfigDir) {
        auto folder = createDirectories(*plan.ghConfigDir, privateFolder);
        if (!folder)
            return folder.error();
    }

    const std::string shell = ShellAliases::detectShell(context.environment);
    const std::string& aliasName = *plan.aliasName;
    const std::string& rcPath = *plan.rcPath;
    made.missingAbove(rcPath);
    made.rc = ShellAliases::save(rcPath);
    made.aliasName = aliasName;
    auto added = ShellAliases::add(aliasName, configDir, plan.ghConfigDir, shell, rcPath, *context.clock);
    if (!added)
        return added.error();
    notes.push_back("Command " + aliasName + " added to " + tildify(rcPath) + ". Open a new terminal to use it.");

    return ClaudeProfile::Code{configDir, aliasName, shell, rcPath, plan.ghConfigDir};
}

// The Claude desktop side: data folder, connectors, private copy, launcher and colour. Fills the
// profile's side as it goes, since the copy and the colour read it.
Result<void> makeDesktopSide(const NewProfileRequest& request, const ProfilePlan& plan, const CreationContext& context,
                             ClaudeProfile& profile, std::vector<std::string>& notes, Made& made) {
    auto sharedApp = findClaudeApp();
    if (!sharedApp)
        return ProfileError::noClaudeApp();
    const std::string& dataDir = *plan.dataDir;
    const std::string& launcher = *plan.launcherPath;
    made.missingAbove(dataDir);
    made.folders.push_back(dataDir); // free before this creation (checked)
    auto folder = createDirectories(dataDir, privateFolder);
    if (!folder)
        return folder.error();
    if (request.copyDesktopConnectors) {
        auto added = seedDesktopConnectors(dataDir);
        if (!added)
            notes.push_back("Could not copy the Desktop MCP connectors: " + added.error().message);
        else if (*added > 0)
            notes.push_back(std::to_string(*added) + " Desktop MCP connector(s) copied from the default account.");
    }
    // The shared application stays the account's base also with a private copy, which is found by
    // its fixed place.
    profile.desktop = ClaudeProfile::Desktop{dataDir, launcher, *sharedApp, std::nullopt};

    std::string opens = *sharedApp;
    if (request.ownCopy) {
        const std::string clone = clonePath(profile.name);
        const std::string managed = managedConfigFolder(dataDir);
        made.missingAbove(clone);
        if (!occupied(clone))
            made.bundles.push_back(clone);
        if (!occupied(managed))
            made.folders.push_back(managed);
        auto copied = ensureCopy(profile, true, runningCommands(), context.platform);
        if (copied) {
            opens = clone;
            auto blocked = blockUpdates(dataDir);
            if (!blocked)
                notes.push_back("Could not stop the account's own copy of Claude from updating itself: " +
                                blocked.error().message);
            else if (*blocked == BlockResult::created)
                notes.push_back("Own copy of Claude created; Ambervale refreshes it when Claude updates.");
        } else {
            notes.push_back("Could not make the account's own copy of Claude (" + copied.error().message +
                            "); it uses the shared Claude.app.");
        }
    }
    const bool dedicated = opens != *sharedApp;

    std::optional<std::string> codeConfigDir, ghConfigDir;
    if (profile.code) {
        codeConfigDir = profile.code->configDir;
        ghConfigDir = profile.code->ghConfigDir;
    }
    made.missingAbove(launcher);
    if (!occupied(launcher))
        made.bundles.push_back(launcher);
    auto compiled = compileLauncher(profile.name, dataDir, launcher, opens, codeConfigDir, ghConfigDir, dedicated,
                                    context.platform);
    if (!compiled)
        return compiled.error();

    if (request.color && dedicated) {
        auto applied = ProfileColors::apply(request.color, profile, context.platform);
        if (applied) {
            profile.desktop->color = request.color;
            notes.push_back("Dock colour: " + *request.color + ".");
        } else {
            notes.push_back("Could not apply the colour: " + applied.error().message);
        }
    }
    notes.push_back("Launcher created: " + tildify(launcher) + ". Drag it to the Dock if you like.");
    return success();
}

} // namespace

ProfilePlan plan(const NewProfileRequest& request, const Environment& environment) {
    std::string name = ProfileNaming::sanitize(request.name);
    if (name.empty())
        name = "name";
    const std::string title = ProfileNaming::titleCase(name);
    ProfilePlan result;
    if (request.desktop) {
        result.dataDir = paths().applicationSupport("Claude-" + title).string();
        result.launcherPath = launcherPath(name).string();
    }
    if (request.code) {
        const std::string configDir = (paths().home / (".claude-" + name)).string();
        result.configDir = configDir;
        result.aliasName = "claude-" + name;
        result.rcPath = ShellAliases::rcPath(ShellAliases::detectShell(environment));
        if (request.isolateGitHub)
            result.ghConfigDir = (fs::path(configDir) / "gh").string();
    }
    return result;
}

Result<std::vector<std::string>> create(const NewProfileRequest& request, const CreationContext& context) {
    // Held to the end: the one read of the registry for this creation.
    auto registry = ProfileRegistry::Locked::open();
    if (!registry)
        return registry.error();

    // The name, side and registry checks, the folder check and the checks before the first change
    // change nothing.
    if (auto problem = ProfileNaming::validate(request.name, registry->profiles()))
        return ProfileError::invalidName(*problem);
    if (!request.desktop && !request.code)
        return ProfileError::invalidName("Choose Claude Desktop, Claude Code or both.");
    if (registry->state().kind == ProfileRegistry::State::Kind::corrupt)
        return ProfileRegistry::refusal(registry->state());

    ClaudeProfile profile;
    profile.name = ProfileNaming::sanitize(request.name);
    profile.createdAt = formatISO8601(context.clock->now(), true);
    const ProfilePlan planned = plan(request, context.environment);
    std::vector<std::string> notes;

    for (const auto& folder : {planned.dataDir, planned.configDir})
        if (folder && occupied(*folder))
            return ProfileError::invalidName(
                tildify(*folder) + " already exists and is not one of Ambervale's accounts. Pick another name.");
    if (auto ok = checkBeforeChanging(request, planned, *registry); !ok)
        return ok.error();

    Made made;
    auto failed = [&](const Error& error) -> Result<std::vector<std::string>> {
        made.undo(context);
        return error;
    };
    // The Claude Code side comes first: the launcher hands its folders to Claude.
    if (request.code) {
        auto code = makeCodeSide(request, planned, context, notes, made);
        if (!code)
            return failed(code.error());
        profile.code = std::move(*code);
    }
    if (request.desktop) {
        if (auto desktop = makeDesktopSide(request, planned, context, profile, notes, made); !desktop)
            return failed(desktop.error());
    }

    if (auto added = registry->modify(ProfileRegistry::adding(profile)); !added)
        return failed(added.error());
    std::vector<std::string> protectionNotes = ReadProtection::resync(registry->profiles(), registry->readProtection());
    if (context.afterRegistryWrite)
        context.afterRegistryWrite();

    // The companion tool writes the registry without the lock, so it may have put back what it read
    // before our write: read the file back, and when the entry is gone write it once more on top of
    // what is there now.
    auto stored = [&] {
        const auto now = ProfileRegistry::load();
        return std::any_of(now.begin(), now.end(), [&](const ClaudeProfile& p) { return p.name == profile.name; });
    };
    if (!stored()) {
        registry->reload();
        if (auto again = registry->modify(ProfileRegistry::adding(profile)); !again)
            return failed(again.error());
        protectionNotes = ReadProtection::resync(registry->profiles(), registry->readProtection());
        if (!stored())
            return failed(ProfileError::failed("Another program rewrote the account list while " +
                                               ProfileNaming::titleCase(profile.name) +
                                               " was being added, and its entry could not be kept. Try again."));
    }
    for (auto& note : protectionNotes)
        notes.push_back(std::move(note));
    return notes;
}

} // namespace ambervale::profiles::ProfileManager
