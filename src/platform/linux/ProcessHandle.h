#pragma once
// A process of this user held by a pidfd: it is identified once (executable file and start time),
// and every later wait or signal reaches that same process only, never one that later took over its
// pid number.

#include "core/common/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ambervale::platform {

// The file a process runs: device and inode of /proc/<pid>/exe, so that a program replaced at the
// same path (an installed update) counts as another executable.
struct ExecutableFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path; // as the kernel reports it (" (deleted)" when the file was replaced)

    // None when the process is gone or is not ours to look at.
    static std::optional<ExecutableFile> of(pid_t pid);
    static std::optional<ExecutableFile> self();
    bool sameFile(const ExecutableFile& other) const { return device == other.device && inode == other.inode; }
};

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat); none when gone.
std::optional<unsigned long long> processStartTicks(pid_t pid);

class ProcessHandle {
public:
    // Opens a pidfd for `pid` and reads its identity; none when the process is gone, belongs to
    // another user, or changed between the two reads.
    static std::optional<ProcessHandle> open(pid_t pid);

    ProcessHandle(ProcessHandle&& other) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept = default;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() = default;

    pid_t pid() const { return pid_; }
    const ExecutableFile& executable() const { return executable_; }
    unsigned long long startTicks() const { return startTicks_; }

    // Waits up to `limit` for the process to end; true once it has.
    bool waitForExit(std::chrono::milliseconds limit) const;
    // Sends `signal` through the pidfd after checking, right before, that the pid still runs the same
    // executable with the same start time. False when the check or the signal fails.
    bool signal(int signal) const;

private:
    ProcessHandle(UniqueFd fd, pid_t pid, ExecutableFile executable, unsigned long long startTicks);
    UniqueFd fd_;
    pid_t pid_ = 0;
    ExecutableFile executable_;
    unsigned long long startTicks_ = 0;
};

} // namespace ambervale::platform
