#pragma once
// FolderWatch on inotify: one non-blocking inotify descriptor, one watch per folder.

#include "core/common/UniqueFd.h"
#include "platform/FolderWatch.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace ambervale::platform {

class InotifyFolderWatch final : public FolderWatch {
public:
    // None when inotify is not available (no descriptors left, disabled).
    static std::unique_ptr<InotifyFolderWatch> create();
    ~InotifyFolderWatch() override = default;
    InotifyFolderWatch(const InotifyFolderWatch&) = delete;
    InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

    bool add(const std::filesystem::path& folder) override;
    void remove(const std::filesystem::path& folder) override;
    bool isWatching(const std::filesystem::path& folder) const override;
    Changes takeChanges() override;
    // The inotify descriptor itself.
    int changeDescriptor() const override { return fd_.get(); }

private:
    explicit InotifyFolderWatch(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    std::map<int, std::filesystem::path> folders_; // watch descriptor → folder
    std::map<std::string, int> byFolder_;          // folder → watch descriptor
};

} // namespace ambervale::platform
