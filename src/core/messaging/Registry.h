#pragma once
// Claude Code's session registry: one "<pid>.json" per live session in an account's sessions folder.
// Reads the folder into SessionRecord values, writes and removes the service's own entry in Claude
// Code's format, and clears entries an earlier run left behind. What it asks about processes (alive,
// started when, running what) it asks the ProcessTable it is given.
//
// Every operation takes the account as its sessions folder (AccountConfig::sessionsDir), keeps no
// state and may run on any thread. Claude Code writes the folder concurrently: an entry that changes
// or vanishes mid-scan is skipped or read as it stands at that moment.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/messaging/SessionRecord.h"
#include "platform/ProcessTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::messaging::Registry {

// The keys an entry must hold (any value, null included) to carry everything messaging needs.
inline constexpr std::array<std::string_view, 11> requiredKeys = {
    "pid",  "sessionId", "procStart", "version",   "peerProtocol", "messagingSocketPath",
    "name", "status",    "kind",      "pidDomain", "updatedAt"};

// Entries are a few hundred bytes; a larger file is not an entry and is not read further.
inline constexpr std::size_t maxEntryBytes = 64 * 1024;

// One entry file as read.
struct Entry {
    SessionRecord record;
    // Sorts as the scan sorts (see scan).
    std::string sortKey;
    // "procStart" as clock ticks after boot; none when absent or not a decimal count.
    std::optional<std::uint64_t> procStart;
    // Whether "name" is a string (the record's name is "pid <pid>" otherwise).
    bool hasName = false;
};

// Reads `file` of `sessionsDir`. None unless it is a regular file (not a link, a FIFO or a device,
// which are never opened for more than a look), at most maxEntryBytes long, holding a JSON object
// whose "pid" is a whole number within the range of a pid. Never waits on the file.
std::optional<Entry> readEntry(const std::filesystem::path& sessionsDir, const std::filesystem::path& file);

// Whether the entry's session runs: its pid is at least 1 and alive, and, where both the entry's
// "procStart" and the process's start time are known, they are equal (a pid reused by another
// process does not keep a dead session alive).
bool isLive(const Entry& entry, const platform::ProcessTable& processes);

// The live sessions of the folder, sorted by name (localized, case-insensitive; equal names by pid).
// Leaves out `excludingPID`, sessions that do not run (isLive) and every file readEntry refuses.
// A folder that cannot be listed gives an empty list.
std::vector<SessionRecord> scan(const std::filesystem::path& sessionsDir, std::int32_t excludingPID,
                                const platform::ProcessTable& processes);

// Orders entries as scan returns them.
bool sortsBefore(const Entry& a, const Entry& b);

// "<sessionsDir>/<pid>.json".
std::filesystem::path entryPath(const std::filesystem::path& sessionsDir, std::int32_t pid);

// The service's own entry: the 19 keys Claude Code's sessions read, written as compact JSON to a
// temporary file that is then renamed over the entry's path (a link put there is replaced, never
// followed), with "updatedAt" and "statusUpdatedAt" taken once from `clock`. Not flushed to the disk:
// it is rewritten every tick and worthless after a crash. Fails with the write error.
Result<void> writeEntry(const std::filesystem::path& sessionsDir, const std::string& name, std::int32_t pid,
                        const std::string& sessionID, const std::string& procStart, TimePoint startedAt,
                        const std::string& socketPath, const std::string& version, const std::string& cwd,
                        const std::string& pidDomain, const Clock& clock = Clock::system());

// Deletes the entry of `pid`; an entry that is already gone, or cannot be deleted, is no error.
void removeEntry(const std::filesystem::path& sessionsDir, std::int32_t pid);

// Deletes the entries an earlier run of the service left behind: "name" in `trellNames`, "entrypoint"
// "cli", and not live (isLive). With each, the socket that run listened on is deleted as well: only
// "<pid>.sock" of the entry's own pid in `socketsDir`, only when it is a socket, and never when a
// live entry names it (`liveSockets`), whatever path the entry itself names. Entries of living
// processes are never touched. Returns how many stale entries it found.
int removeStaleTrellEntries(const std::filesystem::path& sessionsDir, const std::set<std::string>& trellNames,
                            const std::filesystem::path& socketsDir, const platform::ProcessTable& processes,
                            const std::set<std::string>& liveSockets = {});

// The decimal text of the process's start ticks, as the service writes it into "procStart"; empty
// when it cannot be learned.
std::string procStartText(std::int32_t pid, const platform::ProcessTable& processes);

// Whether the process runs this program (its executable is named "Veltrane").
bool isTrellProcess(std::int32_t pid, const platform::ProcessTable& processes);

} // namespace ambervale::messaging::Registry
