#pragma once
// `open` on Linux: bundles laid out as on a Mac started through their executable, documents and URLs
// through xdg-open, and Terminal scripts in the user's terminal or a new tmux window.

#include "core/common/Paths.h"
#include "core/common/Result.h"
#include "platform/Opener.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::platform {

// The program and arguments that open a script in a new terminal window: a new tmux window when
// `environment` runs inside tmux ($TMUX), else $TERMINAL -e, else x-terminal-emulator -e.
Result<std::vector<std::string>> terminalCommand(const std::string& script, const Environment& environment);

// On Linux: a bundle's executable is Contents/MacOS/<CFBundleExecutable>; without -n an
// application whose executable already runs for this user is left as it is (it is "activated").
class LinuxOpener final : public Opener {
public:
    // Started programs inherit `environment`, or this process's environment read at each call.
    explicit LinuxOpener(std::optional<Environment> environment = std::nullopt);
    Result<void> open(const OpenRequest& request) override;

private:
    std::optional<Environment> environment_;
};

// Whether a process of this user runs that executable.
bool isExecutableRunning(const std::string& executable);

} // namespace ambervale::platform
