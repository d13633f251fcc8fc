/*
 * Turns a folder of JSON entry files into an ordered list of running sessions, and writes, deletes
 * and clears away such files. Reading goes through readEntry, which parses one file into an Entry.
 * Both scan and the stale clean-up pass that Entry to isLive, which puts the question to the
 * ProcessTable; scan then sorts with sortsBefore and hands out the bare records. What writeEntry
 * produces is what readEntry parses, so the keys and value types of the two must change together.
 */
#include "core/messaging/Registry.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::messaging::Registry {

namespace {

// Whole milliseconds since the clock's epoch; the cast cuts the rest off toward zero, so 1.9999 s
// becomes 1999.
std::int64_t epochMilliseconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A JSON number's integer value, fractions cut off toward zero; none for another type, a value that
// is not finite or one outside 64 bits.
std::optional<std::int64_t> truncatedInteger(const Json* value) {
    if (!value || !value->is_number())
        return std::nullopt;
    // Integers skip the double below, which is not exact above 2^53: 9007199254740993 would come
    // back as 9007199254740992.
    if (value->is_number_integer())
        return integralValue(*value);
    const double d = std::trunc(value->get<double>());
    // The bounds lie just inside the 64-bit limit of about 9.223e18, because casting a double
    // beyond that limit is undefined. 2.9 gives 2 and -2.9 gives -2, while 9.21e18 is refused
    // although it would still fit.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Deletes "<pid>.sock" in `socketsDir` when it is a socket that no live entry names: a crashed run
// leaves exactly that file, and nothing an entry claims can steer the clean-up to another one.
void removeOwnSocket(std::int32_t pid, const fs::path& socketsDir, const std::set<std::string>& liveSockets) {
    // With an empty folder the name below would be a path relative to the working directory.
    if (socketsDir.empty() || pid < 1)
        return;
    const fs::path socket = socketsDir / (std::to_string(pid) + ".sock");
    const fs::path normal = socket.lexically_normal();
    if (liveSockets.contains(socket.string()) || liveSockets.contains(normal.string()))
        return;
    // The lookups above miss a live path that is spelled in a roundabout way, so each one is
    // normalized before it is compared: "/run/a/../b/7.sock" equals "/run/b/7.sock". This works on
    // the text alone and does not touch the disk.
    for (const auto& live : liveSockets)
        if (fs::path(live).lexically_normal() == normal)
            return;
    // lstat describes the name itself, so a symbolic link that points at a socket is not a socket
    // here and stays.
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    ::unlink(socket.c_str());
}

} // namespace

std::optional<Entry> readEntry(const fs::path& sessionsDir, const fs::path& file) {
    // Opened without following a link and without blocking, so a FIFO swapped in for an entry
    // cannot hold the caller in open().
    auto text = readFile(file, {.maxBytes = maxEntryBytes, .followLinks = false});
    if (!text)
        return std::nullopt;
    auto json = parseJson(*text);
    if (!json || !json->is_object())
        return std::nullopt;
    const Json& j = *json;
    const Json* pid = member(j, "pid");
    if (!pid)
        return std::nullopt;
    // A pid that is fractional or outside the range of a pid is unreadable, not truncated or wrapped.
    auto value = integralValue(*pid, INT32_MIN, INT32_MAX);
    if (!value)
        return std::nullopt;
    const auto id = static_cast<std::int32_t>(*value);
    Entry entry;
    auto name = stringMember(j, "name");
    // Kept separately because the fallback name set below looks the same as a session really
    // called "pid 7".
    entry.hasName = name.has_value();
    SessionRecord record{
        .accountID = sessionsDir.string(),
        .pid = id,
        .name = name.value_or("pid " + std::to_string(id)),
        .socketPath = stringMember(j, "messagingSocketPath"),
        .version = stringMember(j, "version"),
        .peerProtocol = truncatedInteger(member(j, "peerProtocol")),
        .status = stringMember(j, "status"),
        .kind = stringMember(j, "kind"),
        .hasRequiredFields = std::all_of(requiredKeys.begin(), requiredKeys.end(),
                                         [&j](std::string_view key) { return j.contains(key); }),
        .sessionId = stringMember(j, "sessionId"),
        .cwd = stringMember(j, "cwd"),
        .entrypoint = stringMember(j, "entrypoint"),
    };
    // Text that is not a decimal count leaves procStart empty and does not reject the entry;
    // isLive then has only the pid to go by.
    if (auto start = stringMember(j, "procStart"))
        entry.procStart = parseDecimal(*start);
    // Computed here once, so that sorting compares ready keys, and before the next line moves the
    // record and its name away.
    entry.sortKey = localizedCaseInsensitiveKey(record.name);
    entry.record = std::move(record);
    return entry;
}

bool isLive(const Entry& entry, const platform::ProcessTable& processes) {
    const std::int32_t pid = entry.record.pid;
    if (pid < 1)
        return false;
    // Without a start time the weaker test has to do: a process that took over the pid of an ended
    // session makes that session look alive.
    return entry.procStart ? processes.isRunning(pid, *entry.procStart) : processes.isAlive(pid);
}

// The pid settles equal keys, so the order does not depend on how the folder happens to list its
// files: "Build" with pid 40 comes after "build" with pid 12.
bool sortsBefore(const Entry& a, const Entry& b) {
    if (a.sortKey != b.sortKey)
        return a.sortKey < b.sortKey;
    return a.record.pid < b.record.pid;
}

fs::path entryPath(const fs::path& sessionsDir, std::int32_t pid) {
    return sessionsDir / (std::to_string(pid) + ".json");
}

namespace {

// Every readable entry of the folder. Only names ending in ".json" (exactly, case-sensitive) are
// looked at.
std::vector<Entry> readFolder(const fs::path& sessionsDir) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(sessionsDir, ec);
    if (ec)
        return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (!endsWith(path.filename().string(), ".json"))
            continue;
        // A file that cannot be read as an entry is passed over, and the rest of the folder is
        // still read.
        if (auto entry = readEntry(sessionsDir, path))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace

std::vector<SessionRecord> scan(const fs::path& sessionsDir, std::int32_t excludingPID,
                                const platform::ProcessTable& processes) {
    std::vector<Entry> live;
    for (auto& entry : readFolder(sessionsDir)) {
        // The pid compared is the one inside the file, not the one in its name. Testing the
        // exclusion first spares the process table a question about the caller's own entry.
        if (entry.record.pid == excludingPID || !isLive(entry, processes))
            continue;
        live.push_back(std::move(entry));
    }
    std::sort(live.begin(), live.end(), sortsBefore);
    std::vector<SessionRecord> records;
    records.reserve(live.size());
    // Records are moved out only after the sort, which needs the sortKey and pid of the whole
    // Entry.
    for (auto& entry : live)
        records.push_back(std::move(entry.record));
    return records;
}

Result<void> writeEntry(const fs::path& sessionsDir, const std::string& name, std::int32_t pid,
                        const std::string& sessionID, const std::string& procStart, TimePoint startedAt,
                        const std::string& socketPath, const std::string& version, const std::string& cwd,
                        const std::string& pidDomain, const Clock& clock) {
    const std::int64_t now = epochMilliseconds(clock.now());
    const std::int64_t started = epochMilliseconds(startedAt);
    // These keys cover all of requiredKeys, so the entry reads back with hasRequiredFields set.
    // The procStart value has to stay a string, since readEntry fetches it with stringMember, and
    // "entrypoint" has to stay "cli", or removeStaleTrellEntries would no longer recognize the
    // entry after a crash. "startedAt" and "nameSince" share one value that follows from the
    // argument, while the two update times follow the clock.
    Json entry = {
        {"pid", pid},
        {"sessionId", sessionID},
        {"cwd", cwd},
        {"startedAt", started},
        {"procStart", procStart},
        {"version", version},
        {"peerProtocol", 1},
        {"peerFeatures", Json::array()},
        {"kind", "interactive"},
        {"entrypoint", "cli"},
        {"pidDomain", pidDomain},
        {"asksForConvertedSkills", nullptr},
        {"messagingSocketPath", socketPath},
        {"name", name},
        {"nameSource", "user"},
        {"nameSince", started},
        {"status", "idle"},
        {"updatedAt", now},
        {"statusUpdatedAt", now},
    };
    // A heartbeat, rewritten on every tick: after a crash the entry names a dead process and is stale
    // whether or not the last write reached the disk, so it is replaced atomically but never flushed.
    return writeFileAtomic(entryPath(sessionsDir, pid), dumpCompact(entry),
                           {.newFileMode = 0644, .forceMode = std::nullopt, .followLinks = false, .durable = false});
}

void removeEntry(const fs::path& sessionsDir, std::int32_t pid) {
    // Passing an error code selects the overload that reports failure through it instead of
    // throwing.
    std::error_code ignored;
    fs::remove(entryPath(sessionsDir, pid), ignored);
}

int removeStaleTrellEntries(const fs::path& sessionsDir, const std::set<std::string>& trellNames,
                            const fs::path& socketsDir, const platform::ProcessTable& processes,
                            const std::set<std::string>& liveSockets) {
    int found = 0;
    std::error_code ec;
    fs::directory_iterator it(sessionsDir, ec);
    if (ec)
        return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path path = it->path();
        if (!endsWith(path.filename().string(), ".json"))
            continue;
        auto entry = readEntry(sessionsDir, path);
        // hasName matters here: a nameless entry with pid 7 carries the name "pid 7", which must
        // not match a member of trellNames. These tests on the entry come before the process table
        // is asked.
        if (!entry || !entry->hasName || !trellNames.contains(entry->record.name) || entry->record.entrypoint != "cli")
            continue;
        if (isLive(*entry, processes))
            continue;
        std::error_code ignored;
        fs::remove(path, ignored);
        // The pid comes from the entry's content, and the socket path the entry states is
        // deliberately not passed on.
        removeOwnSocket(entry->record.pid, socketsDir, liveSockets);
        // Counts the stale entry even when deleting its file failed, since that error is ignored.
        ++found;
    }
    return found;
}

// The counterpart of the parsing in readEntry: 81234 ticks become "81234", which is read back as
// the number isLive hands to isRunning.
std::string procStartText(std::int32_t pid, const platform::ProcessTable& processes) {
    auto ticks = processes.startTicks(pid);
    return ticks ? std::to_string(*ticks) : std::string();
}

bool isTrellProcess(std::int32_t pid, const platform::ProcessTable& processes) {
    auto path = processes.executablePath(pid);
    // Compares the last path component exactly, so the install folder does not matter but upper
    // and lower case do. An unknown path gives false.
    return path && path->filename() == "Veltrane";
}

} // namespace ambervale::messaging::Registry
