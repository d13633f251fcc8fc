#include "platform/AppInfo.h"

#include "core/common/FileIO.h"

#include <plist/plist.h>

#include <limits>
#include <memory>
#include <mutex>

namespace ambervale::platform {

namespace {

std::mutex overrideLock;
std::optional<std::filesystem::path> overrideFile;

std::filesystem::path installedFile() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "veltrane" / "Info.plist";
    if (std::filesystem::exists(installed, ec))
        return installed;
    return exe.parent_path() / "Info.plist";
}

} // namespace

std::filesystem::path AppInfo::file() {
    {
        std::lock_guard lock(overrideLock);
        if (overrideFile)
            return *overrideFile;
    }
    return installedFile();
}

std::optional<std::string> AppInfo::string(std::string_view key) {
    auto data = readFile(file());
    if (!data.ok() || data->empty() || data->size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data->data(), uint32_t(data->size()), &root);
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    plist_t node = plist_dict_get_item(root, std::string(key).c_str());
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text)
        return std::nullopt;
    return std::string(text, length);
}

AppInfoOverride::AppInfoOverride(std::filesystem::path file) {
    std::lock_guard lock(overrideLock);
    saved_ = overrideFile;
    overrideFile = std::move(file);
}

AppInfoOverride::~AppInfoOverride() {
    std::lock_guard lock(overrideLock);
    overrideFile = saved_;
}

} // namespace ambervale::platform
