/*
 * Finds the running program's information file and reads strings from it. Each lookup goes through
 * file(), which prefers the override and otherwise derives the path from /proc/self/exe. The
 * override is process-wide state under one mutex, while bundle() ignores it.
 */
#include "platform/linux/AppInfo.h"

#include "platform/InfoPlist.h"

#include <mutex>
#include <system_error>

namespace ambervale::platform {

namespace {

std::mutex overrideLock;
std::optional<std::filesystem::path> overrideFile;

std::filesystem::path installedFile() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    if (auto bundle = bundleContaining(exe))
        return infoPlistPath(*bundle);
    // Two levels up from the executable: "/usr/bin/x" gives "/usr/share/veltrane/Info.plist".
    std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "veltrane" / "Info.plist";
    if (std::filesystem::exists(installed, ec))
        return installed;
    return exe.parent_path() / "Info.plist";
}

} // namespace

std::filesystem::path AppInfo::file() {
    {
        std::lock_guard lock(overrideLock);
        // Copied while the lock is held, since another thread may replace the override right
        // after.
        if (overrideFile)
            return *overrideFile;
    }
    return installedFile();
}

std::optional<std::string> AppInfo::string(std::string_view key) {
    auto info = InfoPlist::load(file());
    if (!info.ok())
        return std::nullopt;
    return info->string(key);
}

std::optional<std::filesystem::path> AppInfo::bundle() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return bundleContaining(exe);
}

AppInfoOverride::AppInfoOverride(std::filesystem::path file) {
    std::lock_guard lock(overrideLock);
    // Keeping the previous value lets overrides nest, provided they are destroyed in reverse order
    // of creation.
    saved_ = overrideFile;
    overrideFile = std::move(file);
}

AppInfoOverride::~AppInfoOverride() {
    std::lock_guard lock(overrideLock);
    overrideFile = saved_;
}

} // namespace ambervale::platform
