#include "core/sessions/PendingArchives.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Log.h"
#include "core/common/Paths.h"
#include "core/sessions/SessionMover.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::sessions::PendingArchives {

namespace {

// "added" counts seconds from 1 January 2001 00:00:00 UTC, the reference date of the queue's format.
constexpr double referenceDateOffset = 978'307'200.0;
// How many set-aside copies of unreadable queues are kept before none more is made.
constexpr int maxSetAside = 100;

// Every read-change-write of the queue file within this process takes turns.
std::mutex& queueMutex() {
    static std::mutex mutex;
    return mutex;
}

OrderedJson encode(const Item& item) {
    OrderedJson out = OrderedJson::object();
    out["profileID"] = item.profileID;
    out["recordPath"] = item.recordPath;
    // Whole seconds are written as an integer ("added":0).
    const double added = toEpochSeconds(item.added) - referenceDateOffset;
    if (std::trunc(added) == added && std::abs(added) < 9.0e15)
        out["added"] = static_cast<std::int64_t>(added);
    else
        out["added"] = added;
    if (item.toTrash)
        out["delete"] = *item.toTrash;
    if (item.cliSessionId)
        out["cliSessionId"] = *item.cliSessionId;
    if (item.codeFolder)
        out["codeFolder"] = *item.codeFolder;
    return out;
}

// An optional member: absent or null is none; present with another type fails the element.
template <typename T> bool optionalMember(const OrderedJson& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
    } else {
        if (!it->is_string())
            return false;
    }
    out = it->template get<T>();
    return true;
}

std::optional<Item> decode(const OrderedJson& element) {
    if (!element.is_object())
        return std::nullopt;
    auto profileID = stringMember(element, "profileID");
    auto recordPath = stringMember(element, "recordPath");
    auto added = numberMember(element, "added");
    // Beyond a few centuries either way the clock cannot hold it.
    if (!profileID || !recordPath || !added || !std::isfinite(*added) || std::abs(*added) > 9.0e9)
        return std::nullopt;
    Item item{.profileID = std::move(*profileID),
              .recordPath = std::move(*recordPath),
              .added = fromEpochSeconds(*added + referenceDateOffset)};
    if (!optionalMember(element, "delete", item.toTrash) ||
        !optionalMember(element, "cliSessionId", item.cliSessionId) ||
        !optionalMember(element, "codeFolder", item.codeFolder))
        return std::nullopt;
    return item;
}

// The queue file as found.
struct QueueFile {
    bool unreadable = false; // there, but not readable or not a JSON array
    std::vector<Item> items;
    std::vector<OrderedJson> undecodable; // kept in the file by every save
};

QueueFile readQueue() {
    QueueFile q;
    auto text = readFile(filePath());
    if (!text) {
        q.unreadable = text.error().code != missingFileCode;
        return q;
    }
    auto parsed = parseOrderedJson(*text);
    if (!parsed || !parsed->is_array()) {
        q.unreadable = true;
        return q;
    }
    for (const auto& element : *parsed) {
        if (auto item = decode(element))
            q.items.push_back(std::move(*item));
        else
            q.undecodable.push_back(element);
    }
    return q;
}

// Moves an unreadable queue file to "pending-archives.json.bad" (".bad.2", ".bad.3", … when taken),
// never over an earlier one, so what it held can still be looked at.
Result<void> setAside(const fs::path& file) {
    for (int n = 1; n <= maxSetAside; ++n) {
        const fs::path aside = file.string() + (n == 1 ? ".bad" : ".bad." + std::to_string(n));
        if (auto moved = SessionFiles::real().renameNoReplace(file, aside); moved) {
            log::warning("The queue of pending archives could not be read; it was set aside as " + aside.string() +
                         " and a new one started.");
            return success();
        } else if (moved.error().code != targetExistsCode) {
            return moved.error();
        }
    }
    return Error("The queue " + file.string() + " can't be read and there is no free name to set it aside.");
}

Result<void> saveLocked(const std::vector<Item>& items, const QueueFile& found) {
    const fs::path file = filePath();
    (void)createDirectories(file.parent_path(), 0700);
    if (found.unreadable) {
        if (auto aside = setAside(file); !aside)
            return aside.error();
    }
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items)
        array.push_back(encode(item));
    for (const auto& element : found.undecodable)
        array.push_back(element);
    return writeFileAtomic(file, dumpCompact(array), WriteOptions{.forceMode = 0600, .followLinks = false});
}

} // namespace

fs::path filePath() {
    return paths().supportDir() / "pending-archives.json";
}

Result<void> add(const std::string& profileID, const std::string& recordPath, bool toTrash,
                 const std::optional<std::string>& cliSessionId, const std::optional<std::string>& codeFolder,
                 const Clock& clock) {
    std::lock_guard lock(queueMutex());
    QueueFile found = readQueue();
    std::vector<Item> items;
    items.push_back(Item{.profileID = profileID,
                         .recordPath = recordPath,
                         .added = clock.now(),
                         .toTrash = toTrash ? std::optional(true) : std::nullopt,
                         .cliSessionId = cliSessionId,
                         .codeFolder = codeFolder});
    for (auto& item : found.items) {
        if (item.recordPath != recordPath)
            items.push_back(std::move(item));
    }
    return saveLocked(items, found);
}

std::vector<Item> load() {
    std::lock_guard lock(queueMutex());
    return readQueue().items;
}

Result<void> save(const std::vector<Item>& items) {
    std::lock_guard lock(queueMutex());
    return saveLocked(items, readQueue());
}

int apply(const std::set<std::string>& runningProfiles, platform::Trash& trash, const Clock& clock,
          SessionFiles& files) {
    std::lock_guard lock(queueMutex());
    QueueFile found = readQueue();
    if (found.items.empty())
        return 0;
    const TimePoint now = clock.now();
    std::vector<Item> kept;
    int performed = 0;
    for (auto& item : found.items) {
        std::error_code ec;
        // Someone else removed the record: nothing is left to do, and its history is not touched.
        if (!fs::exists(fs::symlink_status(item.recordPath, ec)))
            continue;
        if (now - item.added > maxAge)
            continue;
        if (runningProfiles.contains(item.profileID)) {
            kept.push_back(std::move(item));
            continue;
        }
        const bool done = item.toTrash == true && item.cliSessionId
                              ? SessionMover::trash(item.recordPath, *item.cliSessionId, item.codeFolder, trash).ok()
                              : SessionMover::archive(item.recordPath, files).ok();
        if (done)
            ++performed;
        else
            kept.push_back(std::move(item));
    }
    (void)saveLocked(kept, found);
    return performed;
}

} // namespace ambervale::sessions::PendingArchives
