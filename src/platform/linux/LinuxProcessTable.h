#pragma once
// The process table read from /proc, with liveness by signal 0 and, for isRunning, a pidfd kept per
// process already checked, so asking again costs one poll instead of a read of /proc/<pid>/stat.

#include "platform/ProcessTable.h"

#include <mutex>
#include <unordered_map>

namespace ambervale::platform {

class LinuxProcessTable final : public ProcessTable {
public:
    LinuxProcessTable() = default;
    ~LinuxProcessTable() override;
    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    bool isAlive(std::int32_t pid) const override;
    // Field 22 of /proc/<pid>/stat.
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override;
    bool isRunning(std::int32_t pid, std::uint64_t ticks) const override;
    // /proc/<pid>/exe.
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override;
    // /proc/<pid>/environ.
    std::optional<std::map<std::string, std::string>> environment(std::int32_t pid) const override;
    std::vector<std::int32_t> processIDs() const override;
    std::string pidDomain() const override;

private:
    struct Watched {
        std::uint64_t ticks = 0;
        int pidfd = -1;
    };
    mutable std::mutex lock_;
    mutable std::unordered_map<std::int32_t, Watched> watched_;
};

} // namespace ambervale::platform
