#pragma once
// What the program shows for every account: whether its Claude runs and is signed in, whether its
// launcher and Claude Code folder exist, and the facts the profile refresh adds (running pids,
// wrong sign-ins, shared accounts, the private copy's state).

#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileCopies.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles {

struct ProfileStatus {
    bool desktopRunning = false;                                         // a Claude process of this account runs
    bool desktopSignedIn = false;                                        // its data folder records a signed-in account
    bool launcherExists = false;                                         // its launcher exists
    bool configDirExists = false;                                        // its Claude Code folder exists
    std::vector<std::int32_t> desktopPIDs;                               // filled by the profile refresh
    bool openOnWrongAccount = false;                                     // filled by the profile refresh
    std::vector<std::string> sharesAccountWith;                          // filled by the profile refresh
    ProfileManager::CopyState copy = ProfileManager::CopyState::missing; // filled by the profile refresh

    bool operator==(const ProfileStatus&) const = default;
};

namespace ProfileManager {

// Whether a listing line holds " --user-data-dir=<dataDir>" where that first occurrence ends the line
// or is followed by a space, so a folder whose path merely begins with this one does not count.
bool runsWithDataDir(std::string_view processList, const std::string& dataDir);

// The first four fields of the account's status, from the file system and one process listing
// (ProfileManager::runningCommands(), taken once per refresh for every account). Never fails.
ProfileStatus status(const ClaudeProfile& profile, std::string_view processList);

// The default account first, then the registry's accounts in file order.
std::vector<ClaudeProfile> allProfiles();

} // namespace ProfileManager
} // namespace ambervale::profiles
