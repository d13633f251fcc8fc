/*
 * Brings the tmux pane behind a terminal device to the front with a short series of tmux runs.
 * focus() asks for a listing, paneOn() picks the pane id out of it, and that id is the target of
 * the commands that follow. The id is looked up afresh on each call, and a failing step ends the
 * call with false, apart from the last one, whose status is ignored.
 */
#include "platform/linux/TmuxFocus.h"

#include "core/common/Process.h"
#include "platform/ProcessTree.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace ambervale::platform {

namespace {

constexpr std::chrono::milliseconds tmuxLimit{5000};

} // namespace

std::string TmuxFocus::paneOn(const std::string& listing, const std::string& device) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pane = line.substr(space + 1);
        // The whole device has to match, so /dev/pts/1 does not take the line of /dev/pts/10.
        if (line.substr(0, space) == device && pane.size() > 1 && pane[0] == '%')
            return pane;
    }
    return {};
}

bool TmuxFocus::focus(const std::string& device) {
    if (!isTerminalDevicePath(device))
        return false;
    std::string tmux = tmux_;
    if (tmux.empty()) {
        const char* path = std::getenv("PATH");
        tmux = findInSearchPath("tmux", path ? path : "");
    }
    if (tmux.empty())
        return false;
    auto run = [&](std::vector<std::string> arguments) {
        // Server options such as -S are only understood ahead of the tmux command name, so they go
        // in front.
        arguments.insert(arguments.begin(), server_.begin(), server_.end());
        return runProcess(tmux, arguments, {.timeout = tmuxLimit});
    };
    const ProcessResult listed = run({"list-panes", "-a", "-F", "#{pane_tty} #{pane_id}"});
    if (listed.status != 0)
        return false;
    const std::string pane = paneOn(listed.output, device);
    if (pane.empty())
        return false;
    if (run({"select-window", "-t", pane}).status != 0 || run({"select-pane", "-t", pane}).status != 0)
        return false;
    // Only when a client is attached; without one the selection above is what a new client shows.
    (void)run({"switch-client", "-t", pane});
    return true;
}

} // namespace ambervale::platform
