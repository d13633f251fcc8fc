#pragma once
// Scans every account's transcripts for usage records, keeping a cache so a rescan reads only
// what changed. Scans run off the GUI thread, one at a time.

#include "core/profiles/ClaudeProfile.h"
#include "core/usage/UsageRecord.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::usage {

class UsageScanner {
public:
    // "usage.json" in the program's caches folder.
    static std::filesystem::path defaultCacheURL();

    // Loads the cache from `cacheFile` when given; an unreadable cache starts empty. Never fails.
    explicit UsageScanner(std::optional<std::filesystem::path> cacheFile);

    // The records of every account with a Claude Code folder, by account id. Safe to call from any
    // thread; concurrent calls run one after the other.
    std::map<std::string, std::vector<UsageRecord>> scan(const std::vector<profiles::ClaudeProfile>& profiles);

private:
    std::optional<std::filesystem::path> cacheFile_;
    std::mutex lock_;
};

} // namespace ambervale::usage
