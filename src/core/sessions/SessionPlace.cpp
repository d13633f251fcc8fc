/*
 * Climbs from a process through its parents and stops at the first one that owns a window or runs
 * a listed terminal program. hostApplication gathers the window owners once, then asks the process
 * tree for one parent at a time and falls back on isTerminalProgram when the ancestor owns no
 * window. Nothing is kept between calls.
 */
#include "core/sessions/SessionPlace.h"

#include <array>
#include <filesystem>
#include <set>

namespace ambervale::sessions::SessionPlace {

namespace {

constexpr int ancestorLimit = 12;

// Names are compared whole, so the short "st" does not also match "stat".
constexpr std::array<std::string_view, 18> terminalPrograms = {"xterm",
                                                               "uxterm",
                                                               "gnome-terminal-server",
                                                               "konsole",
                                                               "alacritty",
                                                               "kitty",
                                                               "foot",
                                                               "wezterm-gui",
                                                               "terminator",
                                                               "tilix",
                                                               "urxvt",
                                                               "rxvt",
                                                               "xfce4-terminal",
                                                               "mate-terminal",
                                                               "lxterminal",
                                                               "qterminal",
                                                               "st",
                                                               "terminology"};

} // namespace

bool isTerminalProgram(std::string_view executablePath) {
    std::string name = std::filesystem::path(executablePath).filename().string();
    // Linux adds this suffix to the executable path of a running program whose file was replaced
    // or removed: "kitty (deleted)" must still count as "kitty".
    if (const auto deleted = name.find(" (deleted)"); deleted != std::string::npos)
        name.erase(deleted);
    for (std::string_view known : terminalPrograms) {
        if (name == known)
            return true;
    }
    return false;
}

std::optional<std::int32_t> hostApplication(std::int32_t pid, platform::ProcessTree& tree,
                                            platform::DesktopWindows* windows) {
    std::set<std::int32_t> owners;
    // Without a window list the owner set stays empty and only the terminal names can match.
    if (windows) {
        for (const auto& window : windows->windows()) {
            if (window.pid)
                owners.insert(*window.pid);
        }
    }
    std::int32_t current = pid;
    for (int step = 0; step < ancestorLimit; ++step) {
        const auto parent = tree.parent(current);
        if (!parent || *parent < 2)
            return std::nullopt;
        current = *parent;
        // The step to the parent comes before this test, so the starting process is never its own
        // host.
        if (owners.contains(current))
            return current;
        if (const auto exe = tree.executable(current); exe && isTerminalProgram(*exe))
            return current;
    }
    return std::nullopt;
}

} // namespace ambervale::sessions::SessionPlace
