/*
 * Picks out sessions that look like clutter and carries out the choice made from them. plan first
 * has newestRuns find the latest run of each scheduled task, then passes once over the sessions,
 * giving each at most one kind, and sorts every list at the end. The caller takes sessions from
 * the plan and hands them to apply, which changes files at once through SessionMover, or to queue,
 * which stores the same changes through PendingArchives. Nothing is remembered between these
 * calls, so apply and queue work with the paths and ids as they were when the sessions were read.
 */
#include "core/sessions/SessionCleanup.h"

#include "core/sessions/PendingArchives.h"

#include <algorithm>
#include <chrono>

namespace ambervale::sessions {

namespace {

constexpr double secondsPerDay = 86'400.0;

// Newest first; sessions with the same last activity keep their order.
void sortNewestFirst(std::vector<AppSession>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const AppSession& a, const AppSession& b) { return a.lastActivity > b.lastActivity; });
}

// The Claude Code ids of each scheduled task's latest run: the latest last activity, the first
// given on a tie.
std::set<std::string> newestRuns(const std::vector<AppSession>& sessions) {
    // The pointers refer into `sessions`, which does not change while this function runs; only
    // copied ids leave it.
    std::map<std::string, const AppSession*> newest;
    for (const auto& session : sessions) {
        if (!session.scheduledTaskId)
            continue;
        auto [it, inserted] = newest.try_emplace(*session.scheduledTaskId, &session);
        // Strictly later, so a tie keeps the first one: activity times 10, 20, 20 leave the second
        // session in place.
        if (!inserted && session.lastActivity > it->second->lastActivity)
            it->second = &session;
    }
    std::set<std::string> ids;
    for (const auto& [task, session] : newest)
        ids.insert(session->cliSessionId);
    return ids;
}

} // namespace

std::string_view SessionCleanup::id(Kind kind) {
    switch (kind) {
    case Kind::broken:
        return "broken";
    case Kind::empty:
        return "empty";
    case Kind::oldScheduledRuns:
        return "oldScheduledRuns";
    case Kind::unused:
        return "unused";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so
    // compilers can warn when a new kind lacks a case.
    return "broken";
}

std::optional<SessionCleanup::Kind> SessionCleanup::kind(std::string_view rawValue) {
    // Searching through id() keeps both directions in step. The match is exact: "Broken" gives
    // none.
    for (Kind k : allKinds) {
        if (id(k) == rawValue)
            return k;
    }
    return std::nullopt;
}

std::string_view SessionCleanup::title(Kind kind) {
    switch (kind) {
    case Kind::broken:
        return "Broken entries";
    case Kind::empty:
        return "Empty sessions";
    case Kind::oldScheduledRuns:
        return "Old scheduled-task runs";
    case Kind::unused:
        return "Sessions not used lately";
    }
    return "Broken entries";
}

std::size_t SessionCleanup::Plan::total() const {
    std::size_t count = 0;
    for (const auto& [kind, list] : byKind)
        count += list.size();
    return count;
}

SessionCleanup::Plan SessionCleanup::plan(const std::vector<AppSession>& sessions,
                                          const std::optional<std::string>& codeFolder,
                                          const std::set<std::string>& running,
                                          const std::set<std::string>& allowedNames, const Options& options,
                                          TimePoint now) {
    // Taken before any session is left out. If the newest run is starred and an older one is not,
    // the starred run still counts as the latest and the older one is listed.
    const std::set<std::string> latestRuns = newestRuns(sessions);
    // With 30 days this is now minus 2,592,000 seconds. A session last active exactly at the
    // cutoff is not yet unused.
    const TimePoint cutoff =
        now - std::chrono::duration_cast<TimePoint::duration>(Seconds(double(options.unusedDays) * secondsPerDay));
    Plan result;
    for (const auto& session : sessions) {
        if (running.contains(session.cliSessionId) || session.isStarred || allowedNames.contains(session.title))
            continue;
        std::optional<Kind> kind;
        // The first test that matches decides. A missing history therefore outranks the rest, and
        // even the latest run of a task is broken without one.
        if (codeFolder && !SessionMover::historyFile(session.cliSessionId, *codeFolder)) {
            kind = Kind::broken;
        } else if (session.scheduledTaskId) {
            // A scheduled run is only ever an old run: never empty, never unused.
            if (!latestRuns.contains(session.cliSessionId))
                kind = Kind::oldScheduledRuns;
        } else if (session.completedTurns == 0 &&
                   Seconds(now - session.created.value_or(session.lastActivity)) > options.emptyGrace) {
            // A record that gives no turn count is not equal to 0 and so never lands here. Age
            // runs from creation, or from the last activity when that is unknown: with a grace of
            // 3600 seconds, a session without turns made 30 minutes ago goes on to the unused test
            // instead.
            kind = Kind::empty;
        } else if (session.lastActivity < cutoff) {
            kind = Kind::unused;
        }
        // The map entry is made only here, which is why a kind without sessions has none.
        if (kind)
            result.byKind[*kind].push_back(session);
    }
    for (auto& [kind, list] : result.byKind)
        sortNewestFirst(list);
    return result;
}

int SessionCleanup::apply(const std::vector<AppSession>& sessions, bool toTrash,
                          const std::optional<std::string>& codeFolder, platform::Trash& trash) {
    int done = 0;
    for (const auto& session : sessions) {
        const Result<void> outcome = toTrash
                                         ? SessionMover::trash(session.path, session.cliSessionId, codeFolder, trash)
                                         : SessionMover::archive(session.path);
        // The reason for a failure is dropped; a caller sees it only as a result smaller than the
        // number of sessions given.
        if (outcome.ok())
            ++done;
    }
    return done;
}

Result<void> SessionCleanup::queue(const std::vector<AppSession>& sessions, const std::string& profileID, bool toTrash,
                                   const std::optional<std::string>& codeFolder, const Clock& clock) {
    Result<void> first = success();
    for (const auto& session : sessions) {
        // Each call rewrites the queue file, so items queued before or after a failing one stay
        // queued. Queueing the same record again replaces its item.
        auto queued = PendingArchives::add(profileID, session.path, toTrash, session.cliSessionId, codeFolder, clock);
        if (!queued.ok() && first.ok())
            first = queued;
    }
    return first;
}

} // namespace ambervale::sessions
