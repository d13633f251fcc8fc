#include "platform/linux/InotifyFolderWatch.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace ambervale::platform {

namespace {

// Everything that can change what a name in the folder holds, and the folder itself going away.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

std::unique_ptr<InotifyFolderWatch> InotifyFolderWatch::create() {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::unique_ptr<InotifyFolderWatch>(new InotifyFolderWatch(std::move(fd)));
}

bool InotifyFolderWatch::add(const std::filesystem::path& folder) {
    if (byFolder_.contains(folder.string()))
        return true;
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), watchedEvents);
    if (wd < 0)
        return false;
    // Two paths of one folder (a link) share a watch descriptor; the later path is kept.
    if (auto old = folders_.find(wd); old != folders_.end())
        byFolder_.erase(old->second.string());
    folders_[wd] = folder;
    byFolder_[folder.string()] = wd;
    return true;
}

void InotifyFolderWatch::remove(const std::filesystem::path& folder) {
    auto found = byFolder_.find(folder.string());
    if (found == byFolder_.end())
        return;
    ::inotify_rm_watch(fd_.get(), found->second);
    folders_.erase(found->second);
    byFolder_.erase(found);
}

bool InotifyFolderWatch::isWatching(const std::filesystem::path& folder) const {
    return byFolder_.contains(folder.string());
}

FolderWatch::Changes InotifyFolderWatch::takeChanges() {
    Changes changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                changes.overflow = true; // cannot tell what was missed
            break;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changes.overflow = true;
                continue;
            }
            auto folder = folders_.find(event.wd);
            if (folder == folders_.end())
                continue;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // Forgotten at once (the descriptor's later IN_IGNORED finds nothing), so the folder can
                // be added again as soon as it exists.
                changes.lost.push_back(folder->second);
                if (!(event.mask & IN_IGNORED))
                    ::inotify_rm_watch(fd_.get(), event.wd);
                byFolder_.erase(folder->second.string());
                folders_.erase(folder);
                continue;
            }
            if (event.len > 0)
                changes.names.emplace_back(folder->second, std::string(name, ::strnlen(name, event.len)));
        }
    }
    return changes;
}

} // namespace ambervale::platform
