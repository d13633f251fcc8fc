#pragma once
// The running Claude desktop main processes, read from a process listing and matched to the account
// whose data folder each runs with; and which accounts' data folders are signed in to the same
// Claude account. Pure functions of their inputs and the file system: nothing is cached.

#include "core/profiles/ClaudeProfile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles {

// One running Claude desktop main process. Its identity in lists is `pid`.
struct DesktopInstance {
    std::int32_t pid = 0;
    std::string appPath;                // the bundle that runs, ending in ".app"
    std::optional<std::string> dataDir; // its "--user-data-dir=" value; none when started without one
    // "(default)" or the profile name whose data folder it runs with; none when no account matches.
    std::optional<std::string> profileID;
    // The profile whose private copy runs without a data folder, that is on the default account's data.
    std::optional<std::string> wrongAccountCopyOf;

    bool operator==(const DesktopInstance&) const = default;
};

namespace DesktopInstances {

// The main processes in a listing of "pid command line" lines (ProfileManager::runningCommands()),
// in listing order. Auxiliary processes (" --type=") and executables merely named like Claude
// ("Claude2", "Claude Helper") are skipped, as is every line that does not parse.
std::vector<DesktopInstance> find(std::string_view listing, const std::vector<ClaudeProfile>& profiles);

// The Claude account last signed in to a data folder: "lastKnownAccountUuid" of its "config.json".
std::optional<std::string> accountID(const std::string& dataDir);

// Account id → the ids of the other accounts whose data folders are signed in to the same Claude
// account, in profile order. Accounts that share with nobody have no entry.
std::map<std::string, std::vector<std::string>> sharedAccounts(const std::vector<ClaudeProfile>& profiles);

// Where a profile's private copy of Claude lives: "<Application Support>/pellmoor/apps/Claude <name>.app".
std::string privateCopyPath(std::string_view profileName);

} // namespace DesktopInstances
} // namespace ambervale::profiles

template <> struct std::hash<ambervale::profiles::DesktopInstance> {
    std::size_t operator()(const ambervale::profiles::DesktopInstance& instance) const noexcept;
};
