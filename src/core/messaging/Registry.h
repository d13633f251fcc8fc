#pragma once
// Claude Code's session registry: one "<pid>.json" per live session in an account's sessions folder.
// Reads the folder into SessionRecord values, writes and removes the service's own entry in Claude
// Code's format, clears entries an earlier run left behind, and answers the process questions the
// service asks (alive, start time, is it a copy of this program).
//
// Every operation takes the account as its sessions folder (AccountConfig::sessionsDir), keeps no
// state and may run on any thread. Claude Code writes the folder concurrently: an entry that changes
// or vanishes mid-scan is skipped or read as it stands at that moment.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/messaging/SessionRecord.h"

#include <array>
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

// The live sessions of the folder, sorted by name (localized, case-insensitive, stable so equal names
// keep the listing order). Leaves out `excludingPID`, dead processes, pids below 1 and every entry that
// cannot be read: not an object, or a "pid" that is not a whole number within the range of a pid.
// A folder that cannot be listed gives an empty list.
std::vector<SessionRecord> scan(const std::filesystem::path& sessionsDir, std::int32_t excludingPID);

// "<sessionsDir>/<pid>.json".
std::filesystem::path entryPath(const std::filesystem::path& sessionsDir, std::int32_t pid);

// The service's own entry: the 19 keys Claude Code's sessions read, written atomically as compact JSON
// with "updatedAt" and "statusUpdatedAt" taken once from `clock`. "pidDomain" is this machine's own
// (see pidDomain()). Fails with the write error.
Result<void> writeEntry(const std::filesystem::path& sessionsDir, const std::string& name, std::int32_t pid,
                        const std::string& sessionID, const std::string& procStart, TimePoint startedAt,
                        const std::string& socketPath, const std::string& version, const std::string& cwd,
                        const Clock& clock = Clock::system());

// Deletes the entry of `pid`; an entry that is already gone, or cannot be deleted, is no error.
void removeEntry(const std::filesystem::path& sessionsDir, std::int32_t pid);

// Deletes the entries an earlier run of the service left behind: "name" in `trellNames`, "entrypoint"
// "cli", and a pid below 1 or of a dead process. With each, the socket it names is deleted as well, but
// only when that path is a socket lying directly in `socketsDir`; a path elsewhere is never touched.
// Entries of living processes are never touched. Returns how many stale entries it found.
int removeStaleTrellEntries(const std::filesystem::path& sessionsDir, const std::set<std::string>& trellNames,
                            const std::filesystem::path& socketsDir);

// Whether the process exists: signal 0 succeeds or is refused for lack of permission. Pids below 1
// are never alive.
bool isAlive(std::int32_t pid);

// The process's start time in the form Claude Code writes into "procStart" here: the start time in
// clock ticks after boot (field 22 of /proc/<pid>/stat) as decimal text. Empty when it cannot be learned.
std::string procStartUTC(std::int32_t pid);

// The "pidDomain" Claude Code writes here: "linux:", the machine id, ":", and the pid namespace
// ("pid:[4026531836]"), so that a pid is only compared with pids of the same machine and namespace.
std::string pidDomain();

// The executable the process runs, from /proc/<pid>/exe, without the " (deleted)" the kernel appends
// once the file is gone. None when it cannot be read (no such process, no permission).
std::optional<std::filesystem::path> executablePath(std::int32_t pid);

// Whether the process runs this program (its executable is named "Veltrane").
bool isTrellProcess(std::int32_t pid);

} // namespace ambervale::messaging::Registry
