#pragma once
// One temporary home in which accounts are created and removed for real: the shared Claude.app is
// the bundle fixture, launchers are built with this build's applet runner, desktop entries and the
// Trash live in the home, the user's shell is bash, and the clock stands still.

#include "core/common/Json.h"
#include "core/common/Time.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileCreation.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ProfileRemoval.h"
#include "core/profiles/ShellAliases.h"
#include "platform/DesktopPlatform.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/FreedesktopTrash.h"
#include "platform/linux/LinuxOpener.h"
#include "platform/linux/LinuxScriptApplets.h"
#include "support/Fixtures.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ambervale::testing {

// A folder that holds nothing but lock files (made to hold them).
inline bool onlyLocks(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return false;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".lock")
            return false;
        any = true;
    }
    return any;
}

class LifecycleWorld {
public:
    TempHome home;
    ClaudeAppBundle sharedApp = ClaudeAppBundle::create(home.paths().systemApplications, "1.2.3");
    ManualClock clock{fromEpochSeconds(1'790'000'000.25)};
    platform::LinuxScriptApplets applets{AMBERVALE_APPLET_RUNNER};
    platform::DesktopEntries entries{home.paths().dataHome / "applications"};
    platform::LinuxOpener opener;
    platform::DesktopPlatform desktop{applets, entries, opener};
    platform::FreedesktopTrash trash{
        {platform::FreedesktopTrash::homeTrashFolder(home.paths()), ::getuid(), &clock, {}}};

    std::filesystem::path at(const std::filesystem::path& relative) const { return home.path() / relative; }
    std::string tilde(const std::filesystem::path& relative) const { return "~/" + relative.string(); }

    profiles::CreationContext context() const {
        profiles::CreationContext c{.environment = home.environment(), .clock = &clock, .platform = desktop};
        c.environment["SHELL"] = "/bin/bash";
        return c;
    }

    Result<std::vector<std::string>> create(const profiles::NewProfileRequest& request) const {
        return profiles::ProfileManager::create(request, context());
    }
    // Creates or fails the test.
    profiles::ClaudeProfile made(const profiles::NewProfileRequest& request) const {
        auto notes = create(request);
        EXPECT_TRUE(notes.ok()) << (notes.ok() ? "" : notes.error().message);
        auto profile = stored(profiles::ProfileNaming::sanitize(request.name));
        EXPECT_TRUE(profile.has_value());
        return profile.value_or(profiles::ClaudeProfile{});
    }

    Result<std::vector<std::string>> remove(const profiles::ClaudeProfile& profile,
                                            const profiles::ProfileManager::RemoveOptions& options) {
        return profiles::ProfileManager::remove(profile, options, trash, desktop);
    }

    std::optional<profiles::ClaudeProfile> stored(const std::string& name) const {
        for (const auto& p : profiles::ProfileRegistry::load())
            if (p.name == name)
                return p;
        return std::nullopt;
    }

    // Original path → where it lies in the home Trash, from the info files.
    std::map<std::string, std::filesystem::path> trashed() const {
        std::map<std::string, std::filesystem::path> out;
        const auto folder = platform::FreedesktopTrash::homeTrashFolder(home.paths());
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "info", ec)) {
            auto info = platform::TrashInfo::parse(slurp(entry.path()));
            EXPECT_TRUE(info.has_value()) << entry.path();
            if (info)
                out[info->path] = folder / "files" / entry.path().stem();
        }
        return out;
    }

    // Every item below the home (the shared app's launch log and the lock files aside), with its kind, mode and
    // a hash of its contents, to show that a refused operation changed nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path());
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const auto& path = it->path();
            // The locks that serialise writers of the registry and the shell block hold no content.
            if (path == sharedApp.launchLog() || path.extension() == ".lock" || onlyLocks(path))
                continue;
            struct stat st {};
            ::lstat(path.c_str(), &st);
            std::string value = std::to_string(st.st_mode);
            if (S_ISREG(st.st_mode) && st.st_size > (1 << 20)) // too big to read: its size and time
                value += ":" + std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_nsec) + "/" +
                         std::to_string(st.st_mtime);
            else if (S_ISREG(st.st_mode))
                value += ":" + std::to_string(std::hash<std::string>{}(slurp(path)));
            else if (S_ISLNK(st.st_mode))
                value += "->" + std::filesystem::read_symlink(path).string();
            out[path.lexically_relative(home.path()).string()] = value;
        }
        return out;
    }
};

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

inline Json jsonFile(const std::filesystem::path& path) {
    auto parsed = parseJson(slurp(path));
    EXPECT_TRUE(parsed.ok()) << path;
    return parsed.ok() ? *parsed : Json();
}

// The command names in a start-up file's block, in file order.
inline std::vector<std::string> aliasNames(const std::filesystem::path& rcPath) {
    std::vector<std::string> names;
    for (const auto& line : profiles::ShellAliases::managedLines(rcPath.string()))
        names.push_back(line.name);
    return names;
}

inline profiles::NewProfileRequest request(const std::string& name, bool desktop, bool code) {
    return profiles::NewProfileRequest{.name = name, .desktop = desktop, .code = code};
}

} // namespace ambervale::testing
