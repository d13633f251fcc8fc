#pragma once
// FolderWatch on inotify: one non-blocking inotify descriptor, one watch per folder.

#include "platform/FolderWatch.h"

#include <map>
#include <memory>
#include <string>

namespace ambervale::platform {

class InotifyFolderWatch final : public FolderWatch {
public:
    // None when inotify is not available (no descriptors left, disabled).
    static std::unique_ptr<InotifyFolderWatch> create();
    ~InotifyFolderWatch() override;
    InotifyFolderWatch(const InotifyFolderWatch&) = delete;
    InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

    bool add(const std::filesystem::path& folder) override;
    void remove(const std::filesystem::path& folder) override;
    bool isWatching(const std::filesystem::path& folder) const override;
    Changes takeChanges() override;

private:
    explicit InotifyFolderWatch(int fd) : fd_(fd) {}

    int fd_;
    std::map<int, std::filesystem::path> folders_; // watch descriptor → folder
    std::map<std::string, int> byFolder_;          // folder → watch descriptor
};

} // namespace ambervale::platform
