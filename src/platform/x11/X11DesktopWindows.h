#pragma once
// The desktop's windows and input through X11: the window manager's EWMH properties on the root
// window (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING, _NET_WM_PID) and XInput2 raw events for the
// button and modifier times. One xcb connection, shared by the callers' requests and an event thread
// that watches the active window and the raw input.

#include "platform/DesktopWindows.h"

#include <memory>

namespace ambervale::platform::x11 {

// The X11 form for `display` (none: $DISPLAY), or none when no X server answers there or it has
// no EWMH window manager's root properties to read. Times come from `clock`.
std::unique_ptr<DesktopWindows> openDisplay(const char* display = nullptr, const Clock& clock = Clock::system());

// What this session's desktop supports: the X11 form when $DISPLAY names a server and the session
// is not a Wayland one ($WAYLAND_DISPLAY unset, $XDG_SESSION_TYPE not "wayland"; under Wayland an X
// server sees only its own clients, so its answers would mislead), else the "unknown" form.
std::unique_ptr<DesktopWindows> sessionDesktop(const Clock& clock = Clock::system());

} // namespace ambervale::platform::x11
