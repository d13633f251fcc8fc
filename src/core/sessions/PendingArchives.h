#pragma once
// Archive and trash operations on Claude desktop session records that wait until the account's
// Claude desktop has closed.

#include <set>
#include <string>

namespace ambervale::sessions::PendingArchives {

// Carries out the queued operations of every account not in `runningProfiles` (account ids).
void apply(const std::set<std::string>& runningProfiles);

} // namespace ambervale::sessions::PendingArchives
