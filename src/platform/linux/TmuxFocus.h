#pragma once
// The tmux pane on a terminal device: found with `list-panes -a`, then its window, the pane and
// the attached client's session are switched to it. Every tmux command runs as an argument list.

#include "platform/TerminalFocus.h"

#include <string>
#include <vector>

namespace ambervale::platform {

class TmuxFocus final : public TerminalFocus {
public:
    // `tmux`: the program (empty: looked up on PATH at each call); `server`: arguments that choose
    // the server, for example {"-S", socket}; none: the user's default server.
    explicit TmuxFocus(std::string tmux = {}, std::vector<std::string> server = {})
        : tmux_(std::move(tmux)), server_(std::move(server)) {}

    bool focus(const std::string& device) override;

    // The pane id ("%3") whose terminal is `device` in `list-panes -F '#{pane_tty} #{pane_id}'` output.
    static std::string paneOn(const std::string& listing, const std::string& device);

private:
    std::string tmux_;
    std::vector<std::string> server_;
};

} // namespace ambervale::platform
