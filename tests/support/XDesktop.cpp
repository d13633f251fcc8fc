/*
 * Gives a test its own X display: Xvfb as the server, openbox as the window manager, and DISPLAY
 * pointing at them. The constructor starts these in order and then proves with probe windows that
 * new windows are managed. A step that fails sets error_ and returns early; the object still
 * exists, so its destructor ends what was started. Test windows are child processes whose ids are
 * kept in windows_ until closeWindows or the destructor ends them.
 */
#include "support/XDesktop.h"

#include "core/common/Process.h"
#include "support/Spawn.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ambervale::testing {

namespace {

using namespace std::chrono_literals;

// Looks the program up in PATH and gives it this process's environment, so a window opened after
// the constructor set DISPLAY lands on the private display. Returns -1 when the start fails.
pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

// Asks the child to stop, polls for 200 x 10 ms = 2 s, then kills it; both ways reap it. Setting
// pid to -1 makes a second call harmless, and the guard matters because kill with 0 or -1 would
// signal whole groups of processes.
void end(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// How many windows the window manager lists as managed; -1 when it lists none at all yet.
int managedWindows(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    int count = -1;
    if (!xcb_connection_has_error(c)) {
        const char* name = "_NET_CLIENT_LIST";
        xcb_intern_atom_reply_t* a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
        if (a && a->atom != XCB_NONE) {
            xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            // Lengths in the request are 32-bit units, so up to 1024 windows are read; the reply's
            // length is in bytes, so 12 bytes mean 3 windows.
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
            // A missing property has no type and leaves -1, while an empty list gives 0.
            if (p && p->type != XCB_NONE)
                count = xcb_get_property_value_length(p) / 4;
            std::free(p);
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return count;
}

// Whether the window manager has announced itself on the root window.
bool managerRunning(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool running = false;
    if (!xcb_connection_has_error(c)) {
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
        if (a && a->atom != XCB_NONE) {
            xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // The property holds one 32-bit window id, hence 4 bytes; a missing one has length 0.
            running = p && xcb_get_property_value_length(p) == 4;
            std::free(p);
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return running;
}

} // namespace

XDesktop::XDesktop() {
    // The flag tells an unset DISPLAY from an empty one, so the destructor can restore either.
    if (const char* d = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = d;
    }
    // Xvfb writes the display number it chose to the pipe once it accepts connections.
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (xvfb_ < 0) {
        ::close(fds[0]);
        error_ = "Xvfb could not be started";
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The write end is closed on this side, so an Xvfb that dies gives end of file instead of a
    // hang. Each byte may take up to 10 s. Reading "99" and a newline makes the display ":99".
    while (::poll(&p, 1, 10'000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);

    // openbox keeps its log and state under the home: a private one that ends with the desktop.
    std::string scratch = (std::filesystem::temp_directory_path() / "avdesk-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        error_ = "no private folder for openbox";
        return;
    }
    scratch_ = scratch;
    // spawnProgram passes on exactly this environment, so it has to be copied after DISPLAY was
    // set above.
    Environment wmEnvironment = currentEnvironment();
    wmEnvironment["HOME"] = scratch;
    wmEnvironment["XDG_CACHE_HOME"] = scratch + "/.cache";
    wmEnvironment["XDG_CONFIG_HOME"] = scratch + "/.config";
    wmEnvironment["XDG_DATA_HOME"] = scratch + "/.local/share";
    wmEnvironment["XDG_STATE_HOME"] = scratch + "/.local/state";
    // spawnProgram uses execve, which doesn't search PATH, so the full path is needed.
    const std::string openbox = findInSearchPath("openbox", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (openbox.empty()) {
        error_ = "openbox could not be started";
        return;
    }

    // Generous: on a machine busy building, openbox has been seen to take 20 s to start. One that
    // ends before it takes over is started again, twice at most, and the error says how it ended.
    int exitStatus = 0;
    for (int start = 0; start < 3 && !managerRunning(display_); ++start) {
        // What it says on standard error goes into the error below when it ends early.
        wm_ = spawnProgram(openbox, {"--sm-disable"}, wmEnvironment, scratch + "/openbox.err");
        if (wm_ < 0) {
            error_ = "openbox could not be started";
            return;
        }
        // Each start gets 1200 x 50 ms = 60 s, plus the time the checks take. waitpid also reaps
        // an openbox that ended; wm_ becomes -1 so that the destructor won't signal an id the
        // system may have given to another process.
        for (int i = 0; i < 1200 && !managerRunning(display_); ++i) {
            if (::waitpid(wm_, &exitStatus, WNOHANG) == wm_) {
                wm_ = -1;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Still running, whether it took over or ran out of time: a second openbox would compete
        // with it.
        if (wm_ > 0)
            break;
    }
    if (!managerRunning(display_)) {
        // The number is the raw wait status, so an exit code of 1 reads as 256.
        error_ = wm_ > 0
                     ? "openbox did not take over the display"
                     : "openbox ended before it took over the display (wait status " + std::to_string(exitStatus) + ")";
        std::ifstream said(scratch + "/openbox.err");
        std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        // Keeps the last 400 characters, where the final message stands: a text of 1000 starts at
        // 600.
        if (!text.empty())
            error_ += ": " + text.substr(text.size() > 400 ? text.size() - 400 : 0);
        return;
    }
    // openbox announces itself before it is ready, and a window mapped meanwhile stays unmanaged:
    // probe windows show when it manages new ones.
    bool managed = false;
    // A window mapped too early is never picked up later, so each attempt opens a new one and
    // watches it for about 1 s.
    for (int attempt = 0; attempt < 60 && !managed; ++attempt) {
        pid_t probe = openWindow("probe", 10, 10);
        // openWindow has recorded the probe, but it is ended right here; its id must not stay in
        // the list for the destructor.
        windows_.clear();
        for (int i = 0; i < 20 && !managed; ++i) {
            std::this_thread::sleep_for(50ms);
            managed = managedWindows(display_) >= 1;
        }
        end(probe);
    }
    // Waits up to about 30 s for the last probe to leave the list, so that tests start with no
    // managed window.
    for (int i = 0; i < 600 && managedWindows(display_) > 0; ++i)
        std::this_thread::sleep_for(50ms);
    if (!managed || managedWindows(display_) != 0)
        error_ = "openbox did not manage a window";
}

XDesktop::~XDesktop() {
    // Clients end before the server they are connected to, and the scratch folder goes after
    // openbox, which writes into it.
    for (pid_t& w : windows_)
        end(w);
    end(wm_);
    end(xvfb_);
    if (!scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    if (hadDisplay_)
        ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

void XDesktop::closeWindows() {
    for (pid_t& w : windows_)
        end(w);
    windows_.clear();
    // The window manager notices a closed window some time after its process has ended.
    for (int i = 0; i < 600 && managedWindows(display_) > 0; ++i)
        std::this_thread::sleep_for(50ms);
}

pid_t XDesktop::openWindow(const std::string& title, int width, int height, const std::string& program) {
    // Returns once the process has started, which can be before its window is mapped. The id stays
    // in windows_, so callers should leave ending it to closeWindows or the destructor.
    const pid_t pid = spawn({program.empty() ? std::string(AMBERVALE_X11_TEST_WINDOW) : program, title,
                             std::to_string(width), std::to_string(height)});
    if (pid > 0)
        windows_.push_back(pid);
    return pid;
}

// Returns -1 when xdotool isn't in PATH, otherwise the status of a run limited to 10 s.
int XDesktop::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = arguments;
    const std::string path = findInSearchPath("xdotool", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (path.empty())
        return -1;
    return runProcess(path, argv, {.timeout = std::chrono::milliseconds(10'000)}).status;
}

} // namespace ambervale::testing
