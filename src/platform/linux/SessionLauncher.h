#pragma once
// The Linux DetachedLauncher: `systemd-run --user --collect --unit=<unit>` when a systemd user
// manager runs (its private socket exists in the runtime folder and systemd-run is on PATH), else
// `setsid -f`. Both programs are found on PATH when the launcher is made.

#include "platform/DetachedLauncher.h"

#include <filesystem>

namespace ambervale::platform {

class SessionLauncher final : public DetachedLauncher {
public:
    // Decides from this process's PATH and the Paths table's runtime folder.
    SessionLauncher();
    // Explicit choice (tests): an empty systemd-run path means setsid.
    SessionLauncher(std::filesystem::path systemdRun, std::filesystem::path setsid);

    Result<void> start(const std::string& unit, const std::vector<std::string>& argv,
                       const Environment& variables) override;
    std::string shellCommand(const std::string& unit, const std::vector<std::string>& argv,
                             const Environment& variables) const override;

    bool usesSystemd() const { return !systemdRun_.empty(); }

private:
    std::vector<std::string> command(const std::string& unit, const std::vector<std::string>& argv,
                                     const Environment& variables) const;

    std::filesystem::path systemdRun_;
    std::filesystem::path setsid_;
};

} // namespace ambervale::platform
