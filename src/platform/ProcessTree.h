#pragma once
// Questions about a process's place among the others: its parent, its controlling terminal and the
// file it runs. The Linux form reads /proc; none of them starts a program.

#include <cstdint>
#include <optional>
#include <string>

namespace ambervale::platform {

class ProcessTree {
public:
    virtual ~ProcessTree() = default;

    // The parent's pid; none when the process is gone.
    virtual std::optional<std::int32_t> parent(std::int32_t pid) = 0;
    // The controlling terminal as a device path, only of the forms "/dev/pts/N" and "/dev/ttyN";
    // none for a process without one.
    virtual std::optional<std::string> terminal(std::int32_t pid) = 0;
    // The path of the file the process runs; none when it cannot be read.
    virtual std::optional<std::string> executable(std::int32_t pid) = 0;
};

// Whether a terminal path is one of the two accepted forms, with nothing else in it.
bool isTerminalDevicePath(const std::string& path);

} // namespace ambervale::platform
