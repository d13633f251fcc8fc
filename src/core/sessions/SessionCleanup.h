#pragma once
// Cleaning up an account's Claude desktop Code tab: sorting its sessions into four kinds of clutter
// (broken, empty, old scheduled-task runs, unused), leaving out every session that runs, is starred
// or carries a protected name, and then archiving them or moving them to the Trash, at once or
// through the pending-archives queue once that account's Claude desktop has closed.
//
// It decides only on what its caller hands it: the account's sessions, what runs, the protected
// names and the time. Threads: no state, no locks; `plan` only looks for history files, `apply`
// and `queue` change files synchronously, so the application calls them off the GUI thread.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/sessions/SessionMover.h"
#include "platform/Trash.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::sessions::SessionCleanup {

// The kinds of clutter, in the order they are shown and chosen.
enum class Kind { broken, empty, oldScheduledRuns, unused };

inline constexpr std::array<Kind, 4> allKinds = {Kind::broken, Kind::empty, Kind::oldScheduledRuns, Kind::unused};

// "broken", "empty", "oldScheduledRuns", "unused": the kind's raw value and identity.
std::string_view id(Kind kind);
// The kind of a raw value; none for any other text.
std::optional<Kind> kind(std::string_view rawValue);
// "Broken entries", "Empty sessions", "Old scheduled-task runs", "Sessions not used lately".
std::string_view title(Kind kind);

// The thresholds of a plan.
struct Options {
    std::int64_t unusedDays = 30; // last active longer ago than this many days: unused
    Seconds emptyGrace{3600.0};   // without completed turns: empty only once older than this
    bool operator==(const Options&) const = default;
};

// The plan of one account: the sessions of each kind, newest first. A kind without sessions has no
// entry.
struct Plan {
    std::map<Kind, std::vector<AppSession>> byKind;
    // The number of sessions over all kinds.
    std::size_t total() const;
    bool operator==(const Plan&) const = default;
};

// Sorts the account's sessions. `codeFolder`: its Claude Code folder (none: nothing is broken);
// `running`: Claude Code session ids that run now; `allowedNames`: titles never listed. The newest
// run of each scheduled task (among all sessions given, left-out ones included) is never listed.
Plan plan(const std::vector<AppSession>& sessions, const std::optional<std::string>& codeFolder,
          const std::set<std::string>& running, const std::set<std::string>& allowedNames, const Options& options,
          TimePoint now);

// Archives the sessions, or moves them (record, history and the folder beside it) to `trash` with
// `toTrash`, one after the other; a session that fails is skipped. Returns how many succeeded.
int apply(const std::vector<AppSession>& sessions, bool toTrash, const std::optional<std::string>& codeFolder,
          platform::Trash& trash);

// Queues the same changes in the pending archives of the account `profileID`, one item per session
// (the last session ends up at the head of the queue). Every session is tried; the error is the
// first queueing that failed, so a caller never reports a removal that will not happen.
Result<void> queue(const std::vector<AppSession>& sessions, const std::string& profileID, bool toTrash,
                   const std::optional<std::string>& codeFolder, const Clock& clock = Clock::system());

} // namespace ambervale::sessions::SessionCleanup
