/*
 * Keeps a JSON record of handled transfers so that a repeated request is refused, and remembers
 * how many pieces each one uploaded. The constructor loads the usable entries, claim adds an id,
 * and setPieces later fills in the count that pieces reads back. Both changing methods work on
 * entries_ and end in save, which drops old entries before writing.
 */
#include "core/relay/TransferLog.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ambervale::relay {

namespace fs = std::filesystem;

fs::path TransferLog::defaultFile() {
    return paths().supportDir() / "relay-transfers.json";
}

TransferLog::TransferLog(fs::path file) : file_(std::move(file)) {
    auto text = readFile(file_);
    if (!text)
        return;
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object())
        return;
    // Later code calls get<std::string>() on handledAt without a check, so an entry lacking that
    // string must not get in.
    for (auto& [id, entry] : parsed.items())
        if (entry.is_object() && entry.contains("handledAt") && entry["handledAt"].is_string())
            entries_[id] = entry;
}

bool TransferLog::claim(const std::string& transferID, const std::string& pairID, TimePoint now) {
    if (auto it = entries_.find(transferID); it != entries_.end()) {
        // A date that does not parse counts as a repeat, and save does not expire such an entry.
        // At exactly keepFor the id can be claimed again.
        auto handled = parseISO8601((*it)["handledAt"].get<std::string>());
        // A date in the future (a clock set back) still counts as recent.
        if (!handled || now - *handled < keepFor)
            return false;
    }
    entries_[transferID] = Json{{"pair", pairID}, {"handledAt", formatISO8601(now, false)}};
    std::vector<std::pair<std::string, std::string>> ofPair; // handledAt, id
    for (const auto& [id, entry] : entries_.items())
        if (id != transferID && entry.value("pair", Json()) == pairID)
            ofPair.emplace_back(entry["handledAt"].get<std::string>(), id);
    if (ofPair.size() >= keptPerPair) {
        // ISO 8601 in UTC without fractions sorts as the times do.
        std::sort(ofPair.begin(), ofPair.end());
        // The new id is not in ofPair, so keptPerPair - 1 others may stay: with 203 others, i runs
        // from 0 to 3 and 199 remain beside it.
        for (std::size_t i = 0; i + keptPerPair <= ofPair.size(); ++i)
            entries_.erase(ofPair[i].second);
    }
    save(now);
    return true;
}

void TransferLog::setPieces(const std::string& transferID, std::int64_t pieces) {
    auto it = entries_.find(transferID);
    if (it == entries_.end())
        return;
    (*it)["pieces"] = pieces;
    auto handled = parseISO8601((*it)["handledAt"].get<std::string>());
    // The transfer's own date stands in for now, so this entry has age zero and stays. If the date
    // does not parse, the epoch is used and entries dated after it do not expire.
    save(handled.value_or(TimePoint{}));
}

std::optional<std::int64_t> TransferLog::pieces(const std::string& transferID, const std::string& pairID) const {
    auto it = entries_.find(transferID);
    if (it == entries_.end() || !it->contains("pieces") || !(*it)["pieces"].is_number_integer())
        return std::nullopt;
    if (!it->contains("pair") || !(*it)["pair"].is_string() || (*it)["pair"].get<std::string>() != pairID)
        return std::nullopt;
    return (*it)["pieces"].get<std::int64_t>();
}

void TransferLog::save(TimePoint now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto handled = parseISO8601((*it)["handledAt"].get<std::string>());
        if (handled && now - *handled >= keepFor)
            it = entries_.erase(it);
        else
            ++it;
    }
    if (auto made = createDirectories(file_.parent_path(), 0700); !made) {
        lastWriteError_ = made.error();
        return;
    }
    auto written = writeFileAtomic(file_, dumpPretty(entries_), WriteOptions{.forceMode = 0600, .followLinks = false});
    if (!written)
        lastWriteError_ = written.error();
    else
        lastWriteError_.reset();
}

} // namespace ambervale::relay
