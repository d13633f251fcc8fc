#include "core/plugins/PluginFollowStore.h"

#include "core/common/Paths.h"

namespace ambervale::plugins {

std::filesystem::path PluginFollowStore::fileURL() {
    return paths().supportDir() / "plugin-follows.json";
}

} // namespace ambervale::plugins
