/*
 * Compares each session's status with the one stored under its id at the previous update and
 * reports the changes that matter. Every update builds a fresh map and swaps it in at the end,
 * which drops sessions that are gone and keeps `previous` valid during the loop.
 */
#include "core/messaging/SessionWatcher.h"

namespace ambervale::messaging {

namespace {
constexpr std::string_view idle = "idle";
constexpr std::string_view busy = "busy";

double secondsBetween(TimePoint from, TimePoint to) {
    return Seconds(to - from).count();
}
} // namespace

std::vector<SessionWatcher::Event> SessionWatcher::update(const std::vector<SessionRecord>& sessions, TimePoint now) {
    std::vector<Event> events;
    std::unordered_map<std::string, Seen> next;
    next.reserve(sessions.size());
    for (const auto& session : sessions) {
        const std::string status = session.status.value_or(std::string(idle));
        const std::string key = session.id();
        auto found = seen_.find(key);
        const Seen* previous = found == seen_.end() ? nullptr : &found->second;

        std::optional<TimePoint> busySince;
        // A busy spell keeps its first time across updates; leaving busy clears it, so work after
        // a question is timed anew.
        if (status == busy)
            busySince = previous && previous->status == busy ? previous->busySince : now;
        next[key] = Seen{status, busySince};

        if (!previous || previous->status == status)
            continue;
        // Busy at 0 s and 20 s, then idle at 45 s, gives 45 s of work and, with a minimum of 30,
        // an event. Going idle from a state other than busy gives none.
        if (status == idle) {
            if (previous->status == busy && previous->busySince &&
                secondsBetween(*previous->busySince, now) >= minimumWork)
                events.push_back({Kind::finished, session, secondsBetween(*previous->busySince, now)});
        } else if (status != busy) {
            const double worked = previous->busySince ? secondsBetween(*previous->busySince, now) : 0.0;
            events.push_back({Kind::needsAnswer, session, worked});
        }
    }
    seen_ = std::move(next);
    return events;
}

std::string_view toString(SessionWatcher::Kind kind) {
    return kind == SessionWatcher::Kind::finished ? "finished" : "needsAnswer";
}

std::optional<SessionWatcher::Kind> watcherKindFromString(std::string_view text) {
    if (text == "finished")
        return SessionWatcher::Kind::finished;
    if (text == "needsAnswer")
        return SessionWatcher::Kind::needsAnswer;
    return std::nullopt;
}

} // namespace ambervale::messaging
