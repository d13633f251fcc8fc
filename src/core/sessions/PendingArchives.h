#pragma once
// Archive and Trash changes of Claude desktop Code-tab records that wait until the account's Claude
// desktop has closed (it only accepts changes to its records while closed). The queue lives only in
// "pending-archives.json" in the support folder (mode 0600), a JSON array in queue order, newest
// first.
//
// Threads: the operations block for their file work and may run on any thread; within the process
// they take turns (one lock), so a queueing on the GUI thread and a run on a worker lose nothing.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/sessions/SessionFiles.h"
#include "platform/Trash.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambervale::sessions::PendingArchives {

// One queued change. In the file: "profileID", "recordPath", "added" (seconds since 1 January 2001
// UTC), "delete" (only when true), "cliSessionId", "codeFolder" (only when present).
struct Item {
    std::string profileID;  // "(default)" or the profile name
    std::string recordPath; // the record file; the item's identity in the queue
    TimePoint added;
    std::optional<bool> toTrash;             // "delete": true moves the session to the Trash; none archives it
    std::optional<std::string> cliSessionId; // finds the history for the Trash
    std::optional<std::string> codeFolder;   // where the history is looked for
    bool operator==(const Item&) const = default;
};

// Items that wait longer than this are dropped unperformed.
inline constexpr Seconds maxAge{2'592'000.0}; // 30 days

// "<support folder>/pending-archives.json".
std::filesystem::path filePath();

// Queues a change at the head of the queue, replacing an item of the same record path. The error
// says why the queue could not be written (the change is then not queued).
Result<void> add(const std::string& profileID, const std::string& recordPath, bool toTrash,
                 const std::optional<std::string>& cliSessionId, const std::optional<std::string>& codeFolder,
                 const Clock& clock = Clock::system());

// The queued items; empty when the file is missing or not a JSON array. Elements that do not
// decode are left out here and kept in the file by every save.
std::vector<Item> load();

// Writes the queue (atomically, mode 0600), followed by the file's elements that do not decode. A
// file that is not a JSON array is first set aside as "pending-archives.json.bad" (never over an
// earlier one) and logged.
Result<void> save(const std::vector<Item>& items);

// Performs what can be done now: items whose record is gone or that are older than 30 days are
// dropped, items of accounts in `runningProfiles` (their Claude desktop runs) wait, the rest are
// archived or trashed; a failure leaves the item queued for the next run. The number performed.
int apply(const std::set<std::string>& runningProfiles, platform::Trash& trash, const Clock& clock = Clock::system(),
          SessionFiles& files = SessionFiles::real());

} // namespace ambervale::sessions::PendingArchives
