/*
 * Gives accounts their own copy of Claude.app, keeps that copy in step with the shared one and
 * blocks it from updating itself. The version strings of the copy and the shared app decide a
 * copy's state; the copying step acts on that state, and both adopting an account and the bulk
 * refresh go through it. Adopting then writes the update block into the data folder's "-3p"
 * sibling and rebuilds the launcher last. A copy found running in the process listing is not
 * replaced. A marker file beside the configuration tells the update block's own files from others.
 */
#include "core/profiles/ProfileCopies.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Log.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileStatus.h"
#include "platform/InfoPlist.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

constexpr const char* markerWhy = "blocks this profile's copy of Claude from updating itself; see issue #9";

// An entry id we may turn into a file name: letters, digits and hyphens only.
bool isPlainId(const std::string& id) {
    // The limit leaves room for a UUID's 36 characters; slashes and dots are refused below, so the
    // id cannot lead out of the library folder.
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

long long pieceValue(std::string_view piece) {
    // Eighteen digits fit in a long long; longer pieces and pieces with other characters count as
    // 0, so "1.2b.3" compares like "1.0.3".
    if (piece.empty() || piece.size() > 18)
        return 0;
    long long value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<long long> versionPieces(std::string_view version) {
    std::vector<long long> pieces;
    size_t start = 0;
    while (start <= version.size()) {
        size_t dot = version.find('.', start);
        std::string_view piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Empty pieces are dropped, not counted as 0: "1..2" gives 1 and 2.
        if (!piece.empty())
            pieces.push_back(pieceValue(piece));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return pieces;
}

bool exists(const std::string& path) {
    std::error_code ec;
    // Looks at the entry itself, so a dangling symbolic link counts as present.
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string toString(CopyState state) {
    switch (state) {
    case CopyState::missing:
        return "missing";
    case CopyState::current:
        return "current";
    case CopyState::behind:
        return "behind";
    case CopyState::ahead:
        return "ahead";
    case CopyState::unknown:
        return "unknown";
    }
    return "unknown";
}

// Has to name the same folder that DesktopInstances::privateCopyPath builds: this one is created
// before copying, and the copy is put at the other's path.
std::string copiesFolder() {
    return (paths().applicationSupport("pellmoor") / "apps").string();
}

std::string clonePath(std::string_view name) {
    return DesktopInstances::privateCopyPath(name);
}

std::optional<std::string> appVersion(const std::string& appPath) {
    return platform::bundleString(appPath, "CFBundleShortVersionString");
}

int compareVersions(std::string_view a, std::string_view b) {
    auto left = versionPieces(a), right = versionPieces(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Missing pieces count as 0, so "1.2" equals "1.2.0", while "1.10" is newer than "1.9"
        // because 10 is more than 9.
        long long l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

CopyState copyState(const ClaudeProfile& profile) {
    if (profile.isDefault || !profile.desktop)
        return CopyState::missing;
    const std::string clone = clonePath(profile.name);
    if (!exists(clone))
        return CopyState::missing;
    auto mine = appVersion(clone), shared = appVersion(profile.desktop->claudeAppPath);
    if (!mine || !shared)
        return CopyState::unknown;
    int order = compareVersions(*mine, *shared);
    return order == 0 ? CopyState::current : order < 0 ? CopyState::behind : CopyState::ahead;
}

bool copyIsRunning(const std::string& appPath, std::string_view processList) {
    return processList.find(appPath + "/Contents/MacOS/") != std::string_view::npos;
}

// Makes or renews the account's copy and returns whether it did. False is no error: it stands for
// an account that takes no copy, a copy that needs no renewal and a copy in use.
Result<bool> ensureCopy(const ClaudeProfile& profile, bool force, std::string_view processList,
                        const platform::DesktopPlatform& platform) {
    if (profile.isDefault || !profile.desktop)
        return false;
    if (!isSanitizedName(profile.name))
        return ProfileError::failed("\"" + profile.name + "\" is not a valid account name; no copy was made.");
    const CopyState state = copyState(profile);
    // A copy that is ahead or of unknown version is left alone; `force` lifts only this check, not
    // the one for a running copy.
    if (!force && state != CopyState::missing && state != CopyState::behind)
        return false;
    const fs::path clone = clonePath(profile.name);
    if (copyIsRunning(clone.string(), processList))
        return false;
    if (auto made = createDirectories(copiesFolder(), 0755); !made)
        return made.error();

    // Copied beside the old copy and swapped in only when complete: a failed copy keeps the old one.
    const fs::path staged = stagingPath(clone, "new");
    const std::string source = profile.desktop->claudeAppPath;
    std::error_code ec;
    // Asks for a copy that shares its blocks with the source; where that is not possible the
    // command fails and a plain copy follows.
    ProcessResult copied = run("/bin/cp", {"-R", "--reflink=always", source, staged.string()});
    if (copied.status != 0) {
        // A partial folder has to go first, since cp -R into an existing folder would nest the
        // bundle inside it.
        fs::remove_all(staged, ec);
        copied = run("/bin/cp", {"-R", source, staged.string()});
    }
    if (copied.status != 0) {
        fs::remove_all(staged, ec);
        return ProfileError::failed("Could not copy Claude.app: " + copied.output);
    }
    if (auto placed = swapIntoPlace(staged, clone); !placed)
        return placed.error();
    // The fresh copy carries the standard icon, so a stored colour is put on again; a failure here
    // costs only the colour, not the copy.
    if (profile.desktop->color) {
        if (auto tinted = ProfileColors::apply(profile.desktop->color, profile, platform); !tinted)
            log::warning("The new copy of " + profile.name + " keeps the standard icon: " + tinted.error().message);
    }
    return true;
}

std::string managedConfigFolder(const std::string& dataDir) {
    std::string folder = dataDir;
    // Without this "/data/Claude/" would give "/data/Claude/-3p", a folder inside, instead of the
    // sibling "/data/Claude-3p".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return endsWith(folder, "-3p") ? folder : folder + "-3p";
}

// Applies a configuration entry that turns automatic updates off. The result tells a fresh entry
// from one already in force and from a configuration that is not ours and was left as it is.
Result<BlockResult> blockUpdates(const std::string& dataDir) {
    const fs::path folder = managedConfigFolder(dataDir);
    const fs::path library = folder / "configLibrary";
    const fs::path meta = library / "_meta.json";
    const fs::path marker = folder / ".pellmoor";
    std::error_code ec;

    const bool markerExists = fs::exists(fs::symlink_status(marker, ec));
    std::optional<std::string> markerId;
    if (auto m = readOrderedJsonObject(marker))
        markerId = stringMember(*m, "entryId");

    std::optional<OrderedJson> existingMeta = readOrderedJsonObject(meta);
    if (existingMeta) {
        auto applied = stringMember(*existingMeta, "appliedId");
        // The configuration counts as ours only if the marker names the very entry that is
        // applied; a missing id on either side makes it foreign.
        if (!markerId || !applied || *markerId != *applied)
            return BlockResult::foreign;
        // If our entry is gone or no longer turns updates off, the code goes on and writes a new
        // one.
        if (isPlainId(*applied)) {
            if (auto entry = readOrderedJsonObject(library / (*applied + ".json")))
                if (boolMember(*entry, "disableAutoUpdates") == true)
                    return BlockResult::already;
        }
    }
    // A library without a marker is treated as foreign even when its meta file is absent or
    // unreadable.
    if (fs::exists(fs::symlink_status(library, ec)) && !markerExists)
        return BlockResult::foreign;
    // A linked library could point anywhere, so nothing is written through it, marker or not.
    if (fs::is_symlink(fs::symlink_status(library, ec)))
        return BlockResult::foreign;

    // Ours to (re)write. Only our previous entry is replaced; everything else in the library stays.
    if (auto made = createDirectories(library, 0755); !made)
        return made.error();
    if (markerId && isPlainId(*markerId))
        fs::remove(library / (*markerId + ".json"), ec);

    const std::string id = makeUUID();
    OrderedJson entry = OrderedJson::object();
    entry["disableAutoUpdates"] = true;
    // Starts from the old object so that keys not handled here survive.
    OrderedJson metaObject = existingMeta ? *existingMeta : OrderedJson::object();
    OrderedJson entries = OrderedJson::array();
    if (auto* old = member(metaObject, "entries"); old && old->is_array())
        for (const auto& e : *old)
            if (!(e.is_object() && markerId && stringMember(e, "id") == markerId))
                entries.push_back(e);
    entries.push_back(OrderedJson{{"id", id}, {"name", "Default"}});
    metaObject["appliedId"] = id;
    metaObject["entries"] = entries;
    OrderedJson markerObject{{"entryId", id}, {"writtenBy", "pellmoor"}, {"why", markerWhy}};

    // The new entry is on disk before the meta file applies it, and the marker follows with the
    // same id, which the next call compares with "appliedId".
    if (auto w = writeFileAtomic(library / (id + ".json"), dumpPretty(entry), {.newFileMode = 0644}); !w)
        return w.error();
    if (auto w = writeFileAtomic(meta, dumpCompact(metaObject) + "\n", {.newFileMode = 0644}); !w)
        return w.error();
    if (auto w = writeFileAtomic(marker, dumpPretty(markerObject), {.newFileMode = 0644}); !w)
        return w.error();
    return BlockResult::created;
}

Result<std::vector<std::string>> adoptCopy(const ClaudeProfile& profile, const platform::DesktopPlatform& platform) {
    std::vector<std::string> notes;
    if (profile.isDefault || !profile.desktop)
        return notes;
    const auto& desktop = *profile.desktop;
    if (runsWithDataDir(runningCommands(), desktop.dataDir))
        return ProfileError::inUse("Claude " + ProfileNaming::titleCase(profile.name));

    auto copied = ensureCopy(profile, false, runningCommands(), platform);
    if (!copied)
        return copied.error();
    if (*copied)
        notes.push_back("Own copy of Claude created.");

    // A block that fails or is declined only adds a note; the launcher is still rebuilt.
    auto blocked = blockUpdates(desktop.dataDir);
    if (!blocked)
        notes.push_back("Could not block self-updates for this copy: " + blocked.error().message);
    else if (*blocked == BlockResult::created)
        notes.push_back("Self-updates blocked for this copy; Ambervale refreshes it when Claude updates.");
    else if (*blocked == BlockResult::foreign)
        notes.push_back("This profile has its own Claude configuration (-3p folder); left alone, so the copy may "
                        "update itself.");

    std::optional<std::string> codeDir, ghDir;
    if (profile.code) {
        codeDir = profile.code->configDir;
        ghDir = profile.code->ghConfigDir;
    }
    // Comes after the copy because the launcher is to open it. A failure here fails the call,
    // though the copy and the block stay in place.
    if (auto built = compileLauncher(profile.name, desktop.dataDir, desktop.appPath, clonePath(profile.name), codeDir,
                                     ghDir, true, platform);
        !built)
        return built.error();
    notes.push_back("Launcher now opens the profile's own copy.");
    return notes;
}

bool launcherUsesCLIHelper(const ClaudeProfile& profile, const platform::DesktopPlatform& platform) {
    if (!profile.desktop)
        return false;
    // A launcher whose script cannot be read counts as not using the helper.
    auto source = platform.applets.decompile(profile.desktop->appPath);
    return source && source->find("pellmoor/bin/launch.js") != std::string::npos;
}

std::vector<std::string> refreshStaleCopies(const std::vector<ClaudeProfile>& profiles,
                                            const platform::DesktopPlatform& platform) {
    std::vector<std::string> refreshed;
    const std::string listing = runningCommands();
    for (const auto& profile : profiles) {
        if (profile.isDefault || !profile.desktop)
            continue;
        const std::string clone = clonePath(profile.name);
        if (!exists(clone))
            continue;
        auto mine = appVersion(clone), shared = appVersion(profile.desktop->claudeAppPath);
        // Only a copy known to be older goes on; missing copies are not created here.
        if (!mine || !shared || compareVersions(*mine, *shared) >= 0)
            continue;
        if (launcherUsesCLIHelper(profile, platform))
            continue;
        // A failure is logged and the loop goes on, so one account does not hold up the others.
        auto copied = ensureCopy(profile, false, listing, platform);
        if (!copied)
            log::warning("Could not refresh the copy of Claude for " + profile.name + ": " + copied.error().message);
        else if (*copied)
            refreshed.push_back(profile.name);
    }
    return refreshed;
}

} // namespace ambervale::profiles::ProfileManager
