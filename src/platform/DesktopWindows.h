#pragma once
// What the desktop says about its windows and its input: which process owns the active window (and
// when that changes), bringing a process's window forward, the on-screen windows with their owners
// and places, the pointer, and when the left button was last pressed or a modifier key last
// changed. The X11 form asks the window manager (EWMH) and the input extension (XInput2); where the
// desktop cannot tell (Wayland, no display) every answer is "unknown": none, empty or false.
//
// Calls may come from any thread. Change notices run on a thread of the implementation's own and
// must only pass the value on.

#include "core/common/Time.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::platform {

struct DesktopWindow {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid; // none when the window does not name its process
    int x = 0;                       // on the screen, the window's own area without the frame
    int y = 0;
    int width = 0;
    int height = 0;
    std::string title;
    bool operator==(const DesktopWindow&) const = default;
};

struct PointerPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PointerPosition&) const = default;
};

class DesktopWindows {
public:
    // The pid of the active window's process, none when no window is active or it is unknown.
    using ActiveHandler = std::function<void(std::optional<std::int32_t> pid)>;

    virtual ~DesktopWindows() = default;

    // Whether this desktop answers at all; false for the "unknown" form.
    virtual bool available() const = 0;
    virtual std::optional<std::int32_t> activePID() = 0;
    // Called whenever the active window changes; replaces an earlier handler, an empty one stops.
    virtual void setActiveHandler(ActiveHandler handler) = 0;
    // Asks the window manager to bring the topmost window of `pid` forward. False when the process
    // has no window or the desktop cannot tell.
    virtual bool activate(std::int32_t pid) = 0;
    // The managed windows on the screen, bottom to top.
    virtual std::vector<DesktopWindow> windows() = 0;
    virtual std::optional<PointerPosition> pointer() = 0;
    // When the left button was last pressed and a modifier key (Shift, Control, Alt, Super) last
    // pressed or released, since this object was made; none before the first.
    virtual std::optional<TimePoint> lastLeftButtonPress() = 0;
    virtual std::optional<TimePoint> lastModifierChange() = 0;
};

// The form that knows nothing: for Wayland and for a session without a display.
class UnknownDesktopWindows final : public DesktopWindows {
public:
    bool available() const override { return false; }
    std::optional<std::int32_t> activePID() override { return std::nullopt; }
    void setActiveHandler(ActiveHandler) override {}
    bool activate(std::int32_t) override { return false; }
    std::vector<DesktopWindow> windows() override { return {}; }
    std::optional<PointerPosition> pointer() override { return std::nullopt; }
    std::optional<TimePoint> lastLeftButtonPress() override { return std::nullopt; }
    std::optional<TimePoint> lastModifierChange() override { return std::nullopt; }
};

} // namespace ambervale::platform
