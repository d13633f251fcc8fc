#pragma once
// Turns successive scans of the live sessions into "finished" (worked for at least `minimumWork`, then
// became idle) and "needs an answer" (entered a state other than idle or busy) events. It only
// compares what it is given with what it saw last; scanning, timing and notifying are the caller's.
// A plain value with no locks; time comes in as an argument.

#include "core/common/Time.h"
#include "core/messaging/SessionRecord.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ambervale::messaging {

class SessionWatcher {
public:
    enum class Kind { finished, needsAnswer };

    struct Event {
        Kind kind;
        SessionRecord session; // as given to the update that produced the event
        double workedFor;      // seconds busy before this change
        bool operator==(const Event&) const = default;
    };

    // The shortest busy spell, in seconds, that counts as finished work.
    double minimumWork = 30.0;

    SessionWatcher() = default;

    // Events in the order of `sessions`. Sessions not given are forgotten; a session seen for the
    // first time never produces an event.
    std::vector<Event> update(const std::vector<SessionRecord>& sessions, TimePoint now);

private:
    struct Seen {
        std::string status;
        std::optional<TimePoint> busySince;
    };
    std::unordered_map<std::string, Seen> seen_;
};

// "finished" and "needsAnswer"; any other text gives none.
std::string_view toString(SessionWatcher::Kind kind);
std::optional<SessionWatcher::Kind> watcherKindFromString(std::string_view text);

} // namespace ambervale::messaging
