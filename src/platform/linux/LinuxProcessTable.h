#pragma once
// The process table read from /proc, with liveness by signal 0 and, for isRunning, a pidfd kept per
// process already checked, so asking again costs one poll instead of a read of /proc/<pid>/stat. The
// kept pidfds sit in one epoll set, so runningGeneration learns with one call whether any of them
// has ended.

#include "core/common/UniqueFd.h"
#include "platform/ProcessTable.h"

#include <mutex>
#include <unordered_map>

namespace ambervale::platform {

class LinuxProcessTable final : public ProcessTable {
public:
    LinuxProcessTable();
    ~LinuxProcessTable() override = default;
    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    bool isAlive(std::int32_t pid) const override;
    // Field 22 of /proc/<pid>/stat.
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override;
    bool isRunning(std::int32_t pid, std::uint64_t ticks) const override;
    std::uint64_t runningGeneration() const override;
    std::uint64_t knownGeneration() const override;
    // The epoll set of the kept pidfds: readable once one of those processes ended.
    int endedDescriptor() const override { return epoll_.get(); }
    // /proc/<pid>/exe.
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override;
    // /proc/<pid>/environ.
    std::optional<std::map<std::string, std::string>> environment(std::int32_t pid) const override;
    std::vector<std::int32_t> processIDs() const override;
    std::string pidDomain() const override;

private:
    struct Watched {
        std::uint64_t ticks = 0;
        UniqueFd pidfd;
    };
    // Forgets a kept process; the caller holds the lock.
    void forget(std::unordered_map<std::int32_t, Watched>::iterator found) const;

    mutable std::mutex lock_;
    mutable std::unordered_map<std::int32_t, Watched> watched_;
    UniqueFd epoll_;
    // Moves on whenever a true answer may no longer hold.
    mutable std::uint64_t generation_ = 0;
    // Set once isRunning said true for a process it could not keep a pidfd for: from then on no
    // answer can be reused.
    mutable bool cannotTell_ = false;
};

} // namespace ambervale::platform
