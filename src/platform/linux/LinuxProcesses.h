#pragma once
// The process questions of the application core, answered from /proc, and this user's running
// applications held through pidfds (ProcessHandle) and brought forward through the desktop's windows.

#include "platform/DesktopWindows.h"
#include "platform/ProcessTree.h"
#include "platform/RunningApplications.h"

#include <memory>

namespace ambervale::platform {

class ProcProcessTree final : public ProcessTree {
public:
    std::optional<std::int32_t> parent(std::int32_t pid) override;
    std::optional<std::string> terminal(std::int32_t pid) override;
    std::optional<std::string> executable(std::int32_t pid) override;
};

// The terminal device of a tty_nr value from /proc/<pid>/stat: Unix 98 ptys (majors 136 to 143)
// and virtual consoles (major 4, minors below 64); none for any other device.
std::optional<std::string> terminalDevice(unsigned long ttyNumber);

class LinuxRunningApplications final : public RunningApplications {
public:
    explicit LinuxRunningApplications(std::shared_ptr<DesktopWindows> desktop) : desktop_(std::move(desktop)) {}

    std::optional<RunningApplication> find(std::int32_t pid) override;
    bool isTerminated(const RunningApplication& application) override;
    bool terminate(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;

private:
    // Whether the pid still names the process found earlier.
    bool same(const RunningApplication& application);
    std::shared_ptr<DesktopWindows> desktop_;
};

} // namespace ambervale::platform
