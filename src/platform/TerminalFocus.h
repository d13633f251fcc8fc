#pragma once
// Bringing forward the terminal tab or pane that runs on a terminal device. Forms are tried in a
// chain (tmux first); each answers false when the device is not one of its own.

#include <string>

namespace ambervale::platform {

class TerminalFocus {
public:
    virtual ~TerminalFocus() = default;
    // Selects the tab or pane whose terminal is `device` ("/dev/pts/N" or "/dev/ttyN"); true when
    // one was found and selected.
    virtual bool focus(const std::string& device) = 0;
};

} // namespace ambervale::platform
