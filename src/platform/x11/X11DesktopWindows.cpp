/*
 * Answers questions about windows, the pointer and recent input from an X server, and reports
 * changes of the active window. Callers' methods send requests and wait for replies on their own
 * thread, while an event thread reads events from the same connection, stores input times and
 * calls the active handler. A mutex guards what both sides share, and an eventfd wakes the thread
 * for shutdown. `begin` must succeed before the object is handed out; `sessionDesktop` falls back
 * to the unknown form when it does not.
 */
#include "platform/x11/X11DesktopWindows.h"

#include "core/common/UniqueFd.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ambervale::platform::x11 {

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

constexpr std::uint32_t leftButton = 1;

class X11DesktopWindows final : public DesktopWindows {
public:
    // Takes over the connection, which the destructor closes. The clock is kept by reference and
    // must outlive this object.
    X11DesktopWindows(xcb_connection_t* connection, int screenNumber, const Clock& clock)
        : connection_(connection), clock_(clock) {
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
        ewmhReady_ = xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr) != 0;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        // The server lists its screens in order, so screen 0 takes no step and screen 1 takes one.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        root_ = it.data->root;
        screenNumber_ = screenNumber;
    }

    ~X11DesktopWindows() override {
        // The thread uses the connection and the atoms, so it must end before either is released.
        // It is not joinable when `begin` gave up before starting it.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        if (ewmhReady_)
            xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(connection_);
    }

    // Subscribes to the root's property changes and the raw input, then starts the event thread.
    bool begin() {
        if (!ewmhReady_)
            return false;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        selectRawInput();
        readModifierKeys();
        xcb_flush(connection_);
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_)
            return false;
        // Started last, because the thread reads `wake_`, `inputOpcode_` and the atoms without the
        // lock; they must not change afterwards.
        thread_ = std::thread([this] { run(); });
        return true;
    }

    bool available() const override { return true; }

    std::optional<std::int32_t> activePID() override {
        const auto window = activeWindow();
        if (!window)
            return std::nullopt;
        return pidOf(*window);
    }

    void setActiveHandler(ActiveHandler handler) override {
        std::lock_guard lock(mutex_);
        activeHandler_ = std::move(handler);
    }

    bool activate(std::int32_t pid) override {
        const auto list = windows();
        // The stacking list runs from bottom to top, so going backwards picks the process's
        // topmost viewable window. True means the request was sent, not that the window manager
        // granted it.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->pid != pid)
                continue;
            // Source "pager": the request comes from a tool acting for the user, which window
            // managers honour over their focus-stealing rules.
            xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, it->id, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  XCB_CURRENT_TIME, activeWindow().value_or(XCB_NONE));
            xcb_flush(connection_);
            return true;
        }
        return false;
    }

    std::vector<DesktopWindow> windows() override {
        xcb_ewmh_get_windows_reply_t stacking;
        if (!xcb_ewmh_get_client_list_stacking_reply(&ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screenNumber_),
                                                     &stacking, nullptr))
            return {};
        // Copied because the wipe below frees the memory that `stacking.windows` points into.
        std::vector<xcb_window_t> ids(stacking.windows, stacking.windows + stacking.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&stacking);

        // All requests first, then the replies: one round trip for the whole list.
        struct Pending {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
            xcb_get_property_cookie_t pid;
            xcb_get_property_cookie_t name;
        };
        std::vector<Pending> pending;
        pending.reserve(ids.size());
        for (xcb_window_t id : ids)
            pending.push_back({xcb_get_window_attributes(connection_, id), xcb_get_geometry(connection_, id),
                               xcb_translate_coordinates(connection_, id, root_, 0, 0), xcb_ewmh_get_wm_pid(&ewmh_, id),
                               xcb_ewmh_get_wm_name(&ewmh_, id)});

        std::vector<DesktopWindow> result;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection_, pending[i].attributes, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_, pending[i].geometry, nullptr));
            Reply<xcb_translate_coordinates_reply_t> origin(
                xcb_translate_coordinates_reply(connection_, pending[i].origin, nullptr));
            std::uint32_t pid = 0;
            const bool hasPID = xcb_ewmh_get_wm_pid_reply(&ewmh_, pending[i].pid, &pid, nullptr) != 0;
            xcb_ewmh_get_utf8_strings_reply_t name;
            std::string title;
            if (xcb_ewmh_get_wm_name_reply(&ewmh_, pending[i].name, &name, nullptr)) {
                // The property's text has no terminating zero, so its length must be given.
                title.assign(name.strings, name.strings_len);
                xcb_ewmh_get_utf8_strings_reply_wipe(&name);
            }
            // Checked only once all five replies are collected; leaving earlier would keep the
            // unread ones stored in the connection. A window closed since the list was read gives
            // null replies and is skipped.
            if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            DesktopWindow w;
            w.id = ids[i];
            // A missing, zero or too large value leaves the default `pid`; a larger one would turn
            // negative in the signed type.
            if (hasPID && pid > 0 && pid <= std::uint32_t(INT32_MAX))
                w.pid = std::int32_t(pid);
            // Geometry gives a position relative to the parent, often the window manager's frame,
            // so the origin is translated to the root instead. A borderless client at (5, 25) in a
            // frame whose origin is at (100, 200) gives (105, 225).
            w.x = origin->dst_x;
            w.y = origin->dst_y;
            w.width = geometry->width;
            w.height = geometry->height;
            w.title = std::move(title);
            result.push_back(std::move(w));
        }
        return result;
    }

    std::optional<PointerPosition> pointer() override {
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        if (!reply || !reply->same_screen)
            return std::nullopt;
        return PointerPosition{reply->root_x, reply->root_y};
    }

    std::optional<TimePoint> lastLeftButtonPress() override {
        std::lock_guard lock(mutex_);
        return lastPress_;
    }
    std::optional<TimePoint> lastModifierChange() override {
        std::lock_guard lock(mutex_);
        return lastModifier_;
    }

private:
    std::optional<xcb_window_t> activeWindow() {
        xcb_window_t window = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_), &window,
                                              nullptr) ||
            window == XCB_NONE)
            return std::nullopt;
        return window;
    }

    std::optional<std::int32_t> pidOf(xcb_window_t window) {
        std::uint32_t pid = 0;
        if (!xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, window), &pid, nullptr) || pid == 0 ||
            pid > std::uint32_t(INT32_MAX))
            return std::nullopt;
        return std::int32_t(pid);
    }

    // Returning early leaves `inputOpcode_` at zero: `handle` then ignores input events and both
    // input times stay empty, while the window methods still work.
    void selectRawInput() {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_input_id);
        if (!extension || !extension->present)
            return;
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr));
        if (!version || version->major_version < 2)
            return;
        inputOpcode_ = extension->major_opcode;
        // The request expects the mask bits directly after the header, and `mask_len` counts
        // 32-bit words, hence 1.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{};
        mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.head.mask_len = 1;
        mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
        xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
    }

    // The key codes bound to Shift, Control and Mod1 to Mod5 (Caps Lock is a lock, not a modifier
    // the user holds).
    void readModifierKeys() {
        Reply<xcb_get_modifier_mapping_reply_t> reply(
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
        if (!reply)
            return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        std::lock_guard lock(mutex_);
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (modifier == 1) // Lock
                continue;
            // The table has eight rows of `perModifier` codes, with zero for an unused slot. With
            // four codes per row, Control (row 2) takes indexes 8 to 11.
            for (int k = 0; k < perModifier; ++k) {
                if (xcb_keycode_t code = codes[modifier * perModifier + k])
                    modifierKeys_.insert(code);
            }
        }
    }

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(connection_))
                return;
            // A signal only interrupts the wait and the loop goes round again; another failure
            // ends the thread.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
        }
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events sent by another client. Without the mask, a property event (28)
        // sent that way would read as 156 and match nothing.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == root_ && notify->atom == ewmh_._NET_ACTIVE_WINDOW)
                announceActive();
            return;
        }
        if (type != XCB_GE_GENERIC || !inputOpcode_)
            return;
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        // Extensions share the generic event type, so `event_type` has a meaning only once the
        // opcode shows it is XInput.
        if (generic->extension != inputOpcode_)
            return;
        if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            if (raw->detail == leftButton) {
                std::lock_guard lock(mutex_);
                lastPress_ = clock_.now();
            }
        } else if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            // Press and release share one layout, so one cast serves both. Pressing and releasing
            // Shift sets the time twice; a letter key leaves it alone.
            auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            std::lock_guard lock(mutex_);
            if (modifierKeys_.contains(xcb_keycode_t(raw->detail)))
                lastModifier_ = clock_.now();
        }
    }

    // Runs on the event thread. The handler is copied and called outside the lock, so it may call
    // `setActiveHandler` or read the input times without deadlock. It gets an empty value when no
    // process can be named.
    void announceActive() {
        const auto pid = activePID();
        ActiveHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = activeHandler_;
        }
        if (handler)
            handler(pid);
    }

    xcb_connection_t* connection_;
    const Clock& clock_;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false;
    xcb_window_t root_ = XCB_NONE;
    int screenNumber_ = 0;
    std::uint8_t inputOpcode_ = 0;
    UniqueFd wake_;
    std::thread thread_;

    std::mutex mutex_; // guards the handler, the times and the modifier keys
    ActiveHandler activeHandler_;
    std::optional<TimePoint> lastPress_;
    std::optional<TimePoint> lastModifier_;
    std::set<xcb_keycode_t> modifierKeys_;
};

bool nonEmpty(const char* value) {
    return value && *value;
}

} // namespace

std::unique_ptr<DesktopWindows> openDisplay(const char* display, const Clock& clock) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    // A failed xcb connection is normally still an object, which has to be disconnected to free
    // it.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    auto windows = std::make_unique<X11DesktopWindows>(connection, screen, clock);
    // The object owns the connection by now, so its destructor closes it on this return.
    if (!windows->begin())
        return nullptr;
    return windows;
}

std::unique_ptr<DesktopWindows> sessionDesktop(const Clock& clock) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // A variable set to an empty string counts as unset, but a session type of "wayland" still
    // decides on its own.
    const bool wayland =
        nonEmpty(std::getenv("WAYLAND_DISPLAY")) || (session && std::string_view(session) == "wayland");
    // A server that does not answer also ends in the unknown form, so callers get an object in
    // either case.
    if (!wayland && nonEmpty(std::getenv("DISPLAY"))) {
        if (auto windows = openDisplay(nullptr, clock))
            return windows;
    }
    return std::make_unique<UnknownDesktopWindows>();
}

} // namespace ambervale::platform::x11
