#pragma once
// The messaging configuration on disk: "config.json" in the program's support folder, pretty-printed
// with sorted keys and written atomically. Loading never fails: anything unusable gives the defaults.
// A file that exists but cannot be decoded is first copied aside (config.json.bad) with a warning, so
// that the next save does not silently wipe the allow lists it held.

#include "core/common/Result.h"
#include "core/messaging/TrellConfig.h"

#include <filesystem>

namespace ambervale::messaging::ConfigStore {

// The support folder (also the home of the account photos).
std::filesystem::path directory();
std::filesystem::path file();
// Where an undecodable configuration is kept.
std::filesystem::path badFile();

TrellConfig load();
// Creates the folder if needed; the old file stays whole when writing fails.
Result<void> save(const TrellConfig& config);

} // namespace ambervale::messaging::ConfigStore
