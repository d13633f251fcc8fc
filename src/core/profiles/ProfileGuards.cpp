/*
 * Decides which names and paths the account code may act on, and replaces files or bundles by
 * renaming. The path checks compare normalised text, except the home check, which resolves
 * symbolic links first. A replacement is built at a hidden path beside its target and then swapped
 * in, so the old item is deleted only after the new one is in place.
 */
#include "core/profiles/ProfileGuards.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"
#include "platform/InfoPlist.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

fs::path normalised(const fs::path& path) {
    fs::path p = path.lexically_normal();
    // A trailing slash survives lexically_normal as an empty last component, so "/a/b/" would
    // differ from "/a/b" without this step.
    if (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

// `ancestor` is `path` or one of its parents.
bool contains(const fs::path& ancestor, const fs::path& path) {
    // Compares whole components, not characters: "/a/b" contains "/a/b/c" but not "/a/bc".
    auto a = ancestor.begin(), p = path.begin();
    for (; a != ancestor.end(); ++a, ++p)
        if (p == path.end() || *a != *p)
            return false;
    return true;
}

} // namespace

bool isSanitizedName(std::string_view name) {
    // A name passes only if sanitizing leaves it unchanged, so paths built from it match those
    // made at creation.
    return !name.empty() && ProfileNaming::sanitize(name) == name;
}

fs::path launcherPath(const std::string& name) {
    return paths().userApplications() / ("Claude " + ProfileNaming::titleCase(name) + ".app");
}

bool isProtectedPath(const fs::path& path) {
    if (path.empty() || path.is_relative())
        return true;
    const fs::path p = normalised(path);
    if (p == p.root_path())
        return true;
    const ClaudeProfile standard = ClaudeProfile::defaultProfile();
    std::vector<fs::path> kept{paths().home,
                               paths().configHome,
                               paths().userApplications(),
                               paths().systemApplications,
                               paths().systemApplications / "Claude.app",
                               paths().userApplications() / "Claude.app"};
    if (standard.desktop) {
        kept.push_back(standard.desktop->dataDir);
        kept.push_back(standard.desktop->claudeAppPath);
    }
    if (standard.code)
        kept.push_back(standard.code->configDir);
    // The test runs upwards: a path is protected when it equals a kept folder or is a parent of
    // one. With home "/Users/x", "/Users" is protected but "/Users/x/.claude-work" is not.
    for (const auto& k : kept)
        if (!k.empty() && contains(p, normalised(k)))
            return true;
    return false;
}

bool isDerivedCodeFolder(const ClaudeProfile& profile) {
    if (!profile.code)
        return false;
    const fs::path folder = normalised(profile.code->configDir);
    if (profile.isDefault)
        return folder == normalised(paths().home / ".claude");
    // The folder must be exactly the one the name leads to, so a registry entry pointing elsewhere
    // gives false.
    return isSanitizedName(profile.name) && folder == normalised(paths().home / (".claude-" + profile.name)) &&
           !isProtectedPath(folder);
}

bool staysInsideHome(const fs::path& folder) {
    std::error_code ec;
    const fs::path home = fs::weakly_canonical(paths().home, ec);
    if (ec || home.empty())
        return false;
    // weakly_canonical resolves links in the part that exists, so a folder not made yet can be
    // checked, and a link leading out of the home is refused. The home itself is refused too.
    const fs::path real = fs::weakly_canonical(folder, ec);
    return !ec && real != home && contains(home, real);
}

Result<void> checkLauncherPath(const std::string& name, const std::string& path) {
    if (!isSanitizedName(name))
        return ProfileError::failed("\"" + name + "\" is not a valid account name; its launcher was left alone.");
    if (normalised(path) != normalised(launcherPath(name)) || isProtectedPath(path))
        return ProfileError::failed("The launcher path " + tildify(path) + " is not where Ambervale keeps the " +
                                    "launcher of " + ProfileNaming::titleCase(name) + "; it was left alone.");
    return success();
}

bool isOurLauncher(const fs::path& path) {
    auto id = platform::bundleString(path, "CFBundleIdentifier");
    return id && startsWith(*id, "com.pellmoor.");
}

Result<fs::path> scratchFolder() {
    // The runtime folder when there is one; else a folder of our own with an unguessable name, made
    // once per temporary folder.
    const Paths& table = paths();
    if (!table.runtimeDir.empty())
        return ambervale::scratchFolder({.preferred = table.runtimeDir / "Veltrane"});
    return ambervale::scratchFolder({.fallbackIn = table.tempDir, .fallbackPrefix = "Veltrane-"});
}

fs::path stagingPath(const fs::path& target, std::string_view tag) {
    // Being a sibling keeps the later rename within one directory; the UUID keeps repeated
    // attempts from colliding.
    return target.parent_path() / ("." + target.filename().string() + "." + std::string(tag) + "-" + makeUUID());
}

// Consumes `staged`: it is moved into place on success and removed on either failure.
Result<void> swapIntoPlace(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    fs::path aside;
    // symlink_status does not follow links, so even a dangling link at the target is moved aside.
    if (fs::exists(fs::symlink_status(target, ec))) {
        aside = stagingPath(target, "old");
        fs::rename(target, aside, ec);
        if (ec) {
            // Saved first because the cleanup call overwrites `ec`.
            const int failure = ec.value();
            fs::remove_all(staged, ec);
            return systemError("Could not move aside", target, failure);
        }
    }
    fs::rename(staged, target, ec);
    if (ec) {
        const int failure = ec.value();
        // Tries to bring the old item back; the error reported remains that of the failed swap.
        if (!aside.empty())
            fs::rename(aside, target, ec);
        fs::remove_all(staged, ec);
        return systemError("Could not put in place", target, failure);
    }
    // A leftover old item does not turn a completed swap into an error.
    if (!aside.empty())
        fs::remove_all(aside, ec);
    return success();
}

void touch(const fs::path& path) {
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

} // namespace ambervale::profiles::ProfileManager
