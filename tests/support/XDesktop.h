#pragma once
// A private X11 desktop for a test: Xvfb on a display number it picks itself, with openbox as its
// EWMH window manager, both ended with the object. Windows of known pids come from
// x11_test_window; input comes from xdotool, run against this display.

#include <string>
#include <sys/types.h>
#include <vector>

namespace ambervale::testing {

class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // False when Xvfb or openbox is missing or did not come up; the reason is in error().
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", also set as this process's $DISPLAY while the desktop lives.
    const std::string& display() const { return display_; }

    // Starts a window of that title and size; returns its pid (the window may take a moment to map).
    // `program` is x11_test_window or a copy of it (a process that must run a file of its own).
    pid_t openWindow(const std::string& title, int width, int height, const std::string& program = {});
    // Ends the windows opened so far and waits until the window manager has let them go.
    void closeWindows();
    // Runs xdotool with these arguments on this display; returns its exit status.
    int xdotool(const std::vector<std::string>& arguments);

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::vector<pid_t> windows_;
    std::string display_;
    std::string previousDisplay_;
    std::string scratch_; // the window manager's home
    bool hadDisplay_ = false;
    std::string error_;
};

} // namespace ambervale::testing
