#pragma once
// Which accounts follow another account's plugins, stored in the program's support folder.

#include <filesystem>

namespace ambervale::plugins::PluginFollowStore {

// "plugin-follows.json" in the program's support folder.
std::filesystem::path fileURL();

} // namespace ambervale::plugins::PluginFollowStore
