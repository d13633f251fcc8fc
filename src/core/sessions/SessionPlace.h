#pragma once
// Where a Claude Code session's process lives on the desktop: the application that hosts it (the
// nearest ancestor that owns a window or is a known terminal program), read from the process tree
// without starting a program.

#include "platform/DesktopWindows.h"
#include "platform/ProcessTree.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ambervale::sessions::SessionPlace {

// Whether an executable's file name is a terminal program's ("xterm", "gnome-terminal-server", …).
bool isTerminalProgram(std::string_view executablePath);

// The nearest of up to 12 ancestors of `pid` (never `pid` itself) that owns an on-screen window or
// runs a terminal program; none when the chain reaches pid 1 first or cannot be read.
std::optional<std::int32_t> hostApplication(std::int32_t pid, platform::ProcessTree& tree,
                                            platform::DesktopWindows* windows);

} // namespace ambervale::sessions::SessionPlace
