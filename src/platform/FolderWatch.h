#pragma once
// Change notices for the names directly inside a few folders, collected without waiting: the owner
// asks what changed since it last asked, so it can read only those files instead of every file.
// Notices say a name may have changed, never what it holds now; the owner reads the file to know.
//
// Not thread-safe: one owner uses it from one thread (the messaging service's queue).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::platform {

class FolderWatch {
public:
    struct Changes {
        // (folder, name): a file of that name was created, written, renamed in or out, or deleted.
        std::vector<std::pair<std::filesystem::path, std::string>> names;
        // Folders no longer watched (deleted, moved away, unmounted); add them again once they exist.
        std::vector<std::filesystem::path> lost;
        // Some notices were lost: every watched folder must be read again in full.
        bool overflow = false;
    };

    virtual ~FolderWatch() = default;

    // Starts watching `folder` (already watched: nothing to do). False when it cannot be watched
    // (missing, no permission, the system's limit on watches reached).
    virtual bool add(const std::filesystem::path& folder) = 0;
    virtual void remove(const std::filesystem::path& folder) = 0;
    virtual bool isWatching(const std::filesystem::path& folder) const = 0;

    // What changed since the last call; returns at once.
    virtual Changes takeChanges() = 0;
    // A descriptor that becomes readable whenever a notice arrives, so an event loop can wait on it
    // (edge-triggered) and call takeChanges only once it fired; -1 when the watch has none.
    virtual int changeDescriptor() const { return -1; }
};

} // namespace ambervale::platform
