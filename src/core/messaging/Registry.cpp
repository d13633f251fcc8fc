#include "core/messaging/Registry.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace ambervale::messaging::Registry {

namespace {

std::int64_t epochMilliseconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// One parsed entry of the folder, with its pid already checked to be a whole number in pid range.
struct Entry {
    fs::path path;
    Json json;
    std::int32_t pid = 0;
};

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);

// What a file parsed to, with the record the scan lists for it and that record's sort key. Cached
// by the file's identity, so a rescan reads and parses only entries that changed since the last one.
struct Parsed {
    Entry entry;
    SessionRecord record;
    std::string sortKey;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    // The status change time moves with every write, change of mode and change of times, and no tool
    // can set it back: a rewrite that keeps the size and restores the time (cp -p, rsync) still shows.
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct CachedFile {
    FileIdentity identity;
    std::int64_t readAtNs = 0;            // when the file was read (wall clock)
    std::shared_ptr<const Parsed> parsed; // null: not a readable entry

    // File times have a coarse granularity: a file rewritten in place within one tick keeps its time
    // (and an entry's size hardly changes from "idle" to "busy"). Only a file last changed well before
    // it was read (by more than a tick of the kernel clock, which is at most 10 ms) can be trusted to be
    // what was read, as long as its identity holds. A time in whole seconds most likely comes from a
    // file system that keeps only seconds (or two of them): there the margin must exceed that step.
    bool stillValid(const FileIdentity& now) const {
        const bool wholeSeconds = identity.changedNs % 1'000'000'000 == 0;
        const std::int64_t margin = wholeSeconds ? 3'000'000'000 : 100'000'000;
        return identity == now && readAtNs - identity.changedNs > margin;
    }
};

std::int64_t wallClockNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

// Folder → file name → what it parsed to last time.
std::unordered_map<std::string, std::unordered_map<std::string, CachedFile>>& cache() {
    static std::unordered_map<std::string, std::unordered_map<std::string, CachedFile>> table;
    return table;
}

std::shared_ptr<const Parsed> parseEntry(const fs::path& sessionsDir, const fs::path& path) {
    auto text = readFile(path);
    if (!text)
        return nullptr;
    auto json = parseJson(*text);
    if (!json || !json->is_object())
        return nullptr;
    const Json* pid = member(*json, "pid");
    if (!pid)
        return nullptr;
    // A pid that is fractional or outside the range of a pid is unreadable, not truncated or wrapped.
    auto value = integralValue(*pid, INT32_MIN, INT32_MAX);
    if (!value)
        return nullptr;
    auto parsed = std::make_shared<Parsed>();
    parsed->entry = {path, std::move(*json), static_cast<std::int32_t>(*value)};
    const Json& j = parsed->entry.json;
    const std::int32_t id = parsed->entry.pid;
    SessionRecord record(sessionsDir.string(), id, stringMember(j, "name").value_or("pid " + std::to_string(id)),
                         stringMember(j, "messagingSocketPath"), stringMember(j, "version"),
                         integerMember(j, "peerProtocol"), stringMember(j, "status"), stringMember(j, "kind"));
    record.hasRequiredFields =
        std::all_of(requiredKeys.begin(), requiredKeys.end(), [&j](std::string_view key) { return j.contains(key); });
    record.sessionId = stringMember(j, "sessionId");
    record.cwd = stringMember(j, "cwd");
    record.entrypoint = stringMember(j, "entrypoint");
    parsed->sortKey = localizedCaseInsensitiveKey(record.name);
    parsed->record = std::move(record);
    return parsed;
}

// Every readable entry of the folder, in listing order. Only regular files ending in ".json" (exactly,
// case-sensitive) are opened, so a FIFO or a folder with that name cannot stall or fail the scan.
std::vector<std::shared_ptr<const Parsed>> readEntries(const fs::path& sessionsDir) {
    std::vector<std::shared_ptr<const Parsed>> entries;
    std::error_code ec;
    fs::directory_iterator it(sessionsDir, ec);
    if (ec)
        return entries;
    std::unordered_map<std::string, CachedFile> previous;
    {
        std::lock_guard guard(cacheLock());
        auto found = cache().find(sessionsDir.string());
        if (found != cache().end())
            previous = std::move(found->second);
    }
    std::unordered_map<std::string, CachedFile> seen;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        if (!endsWith(name, ".json"))
            continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto nanoseconds = [](const timespec& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        };
        FileIdentity identity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
        CachedFile file;
        auto old = previous.find(name);
        if (old != previous.end() && old->second.stillValid(identity))
            file = old->second;
        else
            file = {identity, wallClockNs(), parseEntry(sessionsDir, path)};
        if (file.parsed)
            entries.push_back(file.parsed);
        seen.emplace(std::move(name), std::move(file));
    }
    std::lock_guard guard(cacheLock());
    if (cache().size() > 256)
        cache().clear(); // folders come and go (tests, removed accounts); keep the table small
    cache()[sessionsDir.string()] = std::move(seen);
    return entries;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? integralValue(*v) : std::nullopt;
}

std::string firstLine(const fs::path& path) {
    auto text = readFile(path);
    return text ? trimWhitespace(*text) : std::string();
}

// Deletes `socketPath` only when it is a socket whose parent is exactly `socketsDir`: an entry can
// name any path, and the clean-up must not become a way to delete arbitrary files.
void removeSocketInFolder(const fs::path& socketPath, const fs::path& socketsDir) {
    fs::path socket = socketPath.lexically_normal();
    fs::path folder = socketsDir.lexically_normal();
    if (!folder.empty() && !folder.has_filename())
        folder = folder.parent_path();
    if (!socket.is_absolute() || !socket.has_filename() || socket.parent_path() != folder)
        return;
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    ::unlink(socket.c_str());
}

} // namespace

fs::path entryPath(const fs::path& sessionsDir, std::int32_t pid) {
    return sessionsDir / (std::to_string(pid) + ".json");
}

std::vector<SessionRecord> scan(const fs::path& sessionsDir, std::int32_t excludingPID) {
    std::vector<std::shared_ptr<const Parsed>> live;
    for (auto& parsed : readEntries(sessionsDir)) {
        const std::int32_t pid = parsed->entry.pid;
        if (pid == excludingPID || pid < 1 || !isAlive(pid))
            continue;
        live.push_back(std::move(parsed));
    }
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a->sortKey < b->sortKey; });
    std::vector<SessionRecord> records;
    records.reserve(live.size());
    for (const auto& parsed : live)
        records.push_back(parsed->record);
    return records;
}

Result<void> writeEntry(const fs::path& sessionsDir, const std::string& name, std::int32_t pid,
                        const std::string& sessionID, const std::string& procStart, TimePoint startedAt,
                        const std::string& socketPath, const std::string& version, const std::string& cwd,
                        const Clock& clock) {
    const std::int64_t now = epochMilliseconds(clock.now());
    const std::int64_t started = epochMilliseconds(startedAt);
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
        {"pidDomain", pidDomain()},
        {"asksForConvertedSkills", nullptr},
        {"messagingSocketPath", socketPath},
        {"name", name},
        {"nameSource", "user"},
        {"nameSince", started},
        {"status", "idle"},
        {"updatedAt", now},
        {"statusUpdatedAt", now},
    };
    return writeFileAtomic(entryPath(sessionsDir, pid), dumpCompact(entry), {.newFileMode = 0644});
}

void removeEntry(const fs::path& sessionsDir, std::int32_t pid) {
    std::error_code ignored;
    fs::remove(entryPath(sessionsDir, pid), ignored);
}

int removeStaleTrellEntries(const fs::path& sessionsDir, const std::set<std::string>& trellNames,
                            const fs::path& socketsDir) {
    int found = 0;
    for (const auto& parsed : readEntries(sessionsDir)) {
        const Entry& entry = parsed->entry;
        auto name = stringMember(entry.json, "name");
        if (!name || !trellNames.contains(*name) || stringMember(entry.json, "entrypoint") != "cli")
            continue;
        if (entry.pid >= 1 && isAlive(entry.pid))
            continue;
        std::error_code ignored;
        fs::remove(entry.path, ignored);
        if (auto socket = stringMember(entry.json, "messagingSocketPath"))
            removeSocketInFolder(*socket, socketsDir);
        ++found;
    }
    return found;
}

bool isAlive(std::int32_t pid) {
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string procStartUTC(std::int32_t pid) {
    if (pid <= 0)
        return {};
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return {};
    // "pid (comm) state ppid …": comm may hold spaces and parentheses, so count fields after the last ')'.
    // The field after it is field 3; the start time is field 22.
    auto close = stat->rfind(')');
    if (close == std::string::npos)
        return {};
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    int field = 2;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n')
            ++i;
        if (start == i)
            break;
        if (++field == 22) {
            std::string_view value = rest.substr(start, i - start);
            bool digits = std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            return digits ? std::string(value) : std::string();
        }
    }
    return {};
}

std::string pidDomain() {
    std::error_code ec;
    fs::path ns = fs::read_symlink("/proc/self/ns/pid", ec);
    return "linux:" + firstLine("/etc/machine-id") + ":" + (ec ? std::string() : ns.string());
}

std::optional<fs::path> executablePath(std::int32_t pid) {
    if (pid <= 0)
        return std::nullopt;
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    std::string text = target.string();
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(text, deleted))
        text.resize(text.size() - deleted.size());
    return fs::path(text);
}

bool isTrellProcess(std::int32_t pid) {
    auto path = executablePath(pid);
    return path && path->filename() == "Veltrane";
}

} // namespace ambervale::messaging::Registry
