#pragma once
// The follow records of every follower account, stored in one file in the program's support
// folder: a JSON object from follower account to its record, pretty-printed with sorted keys and
// written atomically.
//
// A file that exists but cannot be decoded loads as no follows, as ever; it is first copied aside
// once ("plugin-follows.json.bad", mode 0600) with a warning, so the next save does not silently
// wipe the records it held.

#include "core/common/Result.h"
#include "core/plugins/PluginFollow.h"

#include <filesystem>
#include <map>
#include <string>

namespace ambervale::plugins {

using FollowMap = std::map<std::string, PluginFollow>;

namespace PluginFollowStore {

// "plugin-follows.json" in the program's support folder.
std::filesystem::path file();
// Where an undecodable follow file is kept: the file's name followed by ".bad", beside it.
std::filesystem::path badFile(const std::filesystem::path& file);

// The map stored at `file`; empty when the file is missing, unreadable or not a valid encoding
// (every record needs "leader", "managed", "skipped" and "approved"). Never fails.
FollowMap load(const std::filesystem::path& file);
// Creates the folder with its parents, then writes the map; on failure the file is unchanged.
Result<void> save(const FollowMap& follows, const std::filesystem::path& file);

// Whether `follower` may follow `leader` without a cycle: false for itself, or for a leader that
// follows it directly or through others.
bool allowed(const std::string& follower, const std::string& leader, const FollowMap& follows);

// The JSON form of one record and its strict reading.
Json encode(const PluginFollow& follow);
std::optional<PluginFollow> decode(const Json& value);

} // namespace PluginFollowStore
} // namespace ambervale::plugins
