#include "core/sessions/PendingArchives.h"

namespace ambervale::sessions {

void PendingArchives::apply(const std::set<std::string>& /*runningProfiles*/) {
    // Nothing can be queued yet: the cleanup that queues operations is not in place.
}

} // namespace ambervale::sessions
