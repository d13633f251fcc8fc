#include "core/usage/UsageScanner.h"

#include "core/common/Paths.h"

namespace ambervale::usage {

std::filesystem::path UsageScanner::defaultCacheURL() {
    return paths().cachesDir() / "usage.json";
}

UsageScanner::UsageScanner(std::optional<std::filesystem::path> cacheFile) : cacheFile_(std::move(cacheFile)) {}

std::map<std::string, std::vector<UsageRecord>>
UsageScanner::scan(const std::vector<profiles::ClaudeProfile>& profiles) {
    std::lock_guard hold(lock_);
    std::map<std::string, std::vector<UsageRecord>> usage;
    for (const auto& profile : profiles) {
        // Reading the transcripts belongs to the usage subsystem; until it is in place every
        // account with a Claude Code side has an empty list.
        if (profile.code)
            usage[profile.id()];
    }
    return usage;
}

} // namespace ambervale::usage
