/*
 * Turns the map of follow records into one JSON file and back, and checks that a new follow would
 * close no cycle. Loading is all or nothing: the text must parse to an object and every record
 * must decode, otherwise the raw bytes are copied aside and an empty map is returned. Saving
 * encodes each record under its follower's name and replaces the file in one write.
 */
#include "core/plugins/PluginFollowStore.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Log.h"
#include "core/common/Paths.h"
#include "core/plugins/PluginFiles.h"

#include <set>

namespace ambervale::plugins::PluginFollowStore {

namespace fs = std::filesystem;

namespace {

std::optional<std::set<std::string>> idSet(const Json& object, std::string_view key) {
    auto list = stringListMember(object, key);
    if (!list)
        return std::nullopt;
    return std::set<std::string>(list->begin(), list->end());
}

// Keeps the undecodable bytes once: an existing copy with the same bytes is left as it is.
void keepAside(const fs::path& file, const std::string& bytes, const std::string& reason) {
    const fs::path bad = badFile(file);
    // Without this comparison every load of the same broken file would write the copy and log the
    // warning again.
    if (auto existing = readFile(bad, {.maxBytes = PluginFiles::readLimit, .followLinks = false});
        existing && *existing == bytes)
        return;
    auto written = writeFileAtomic(bad, bytes, {.forceMode = 0600});
    if (written)
        log::warning("The plugin follows could not be read (" + reason + "); starting without them. The file was " +
                     "copied to " + bad.string() + ".");
    else
        log::warning("The plugin follows could not be read (" + reason + "); starting without them. Keeping a " +
                     "copy failed: " + written.error().message);
}

} // namespace

fs::path file() {
    return paths().supportDir() / "plugin-follows.json";
}

fs::path badFile(const fs::path& file) {
    return file.parent_path() / (file.filename().string() + ".bad");
}

Json encode(const PluginFollow& follow) {
    return Json{{"leader", follow.leader},
                {"managed", follow.managed},
                {"skipped", follow.skipped},
                {"approved", follow.approved}};
}

std::optional<PluginFollow> decode(const Json& value) {
    auto leader = stringMember(value, "leader");
    auto managed = idSet(value, "managed");
    auto skipped = idSet(value, "skipped");
    auto approved = idSet(value, "approved");
    // An empty list is fine, but an absent member refuses the record: without `managed`, for
    // example, plan() could not tell which plugins it may remove.
    if (!leader || !managed || !skipped || !approved)
        return std::nullopt;
    PluginFollow f(*leader);
    f.managed = std::move(*managed);
    f.skipped = std::move(*skipped);
    f.approved = std::move(*approved);
    return f;
}

FollowMap load(const fs::path& file) {
    // Only a regular file is opened, so a FIFO in its place cannot hang start-up.
    auto bytes = readFile(file, {.maxBytes = PluginFiles::readLimit});
    if (!bytes)
        return {};
    auto json = parseJson(*bytes);
    if (!json || !json->is_object()) {
        keepAside(file, *bytes, json ? "not a JSON object" : json.error().message);
        return {};
    }
    FollowMap out;
    for (const auto& item : json->items()) {
        auto record = decode(item.value());
        if (!record) {
            keepAside(file, *bytes, "the record of " + item.key() + " is incomplete");
            // One bad record drops those already decoded too, so the result is never a partial map
            // that a later save would write back as the whole.
            return {};
        }
        out.emplace(item.key(), std::move(*record));
    }
    return out;
}

Result<void> save(const FollowMap& follows, const fs::path& file) {
    if (auto made = createDirectories(file.parent_path()); !made)
        return made;
    Json all = Json::object();
    for (const auto& [account, follow] : follows)
        all[account] = encode(follow);
    return writeFileAtomic(file, dumpPretty(all));
}

// Walks from the proposed leader up through each account's own leader. If A already follows B,
// asking whether B may follow A starts at A, steps to B, meets the follower and answers false.
bool allowed(const std::string& follower, const std::string& leader, const FollowMap& follows) {
    std::set<std::string> seen;
    std::string at = leader;
    for (;;) {
        // Guards against a loop already present in the stored records, which would otherwise keep
        // this walk going forever.
        if (!seen.insert(at).second)
            return true; // the chain loops without reaching the follower
        if (at == follower)
            return false;
        auto it = follows.find(at);
        if (it == follows.end())
            return true;
        at = it->second.leader;
    }
}

} // namespace ambervale::plugins::PluginFollowStore
