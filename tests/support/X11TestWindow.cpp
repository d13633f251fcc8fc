// A plain X11 window for the desktop tests: `x11_test_window TITLE WIDTH HEIGHT` maps one window of
// that size, naming this process in _NET_WM_PID and the title in _NET_WM_NAME, and runs until killed.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Creates the atom when the server doesn't know it yet, and waits for the reply; XCB_NONE when
// none came.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string title = argv[1];
    const auto width = std::uint16_t(std::atoi(argv[2]));
    const auto height = std::uint16_t(std::atoi(argv[3]));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error shows only here.
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    // The values must follow the order of the mask bits: back pixel, then event mask.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::uint32_t pid = std::uint32_t(::getpid());
    // The properties are set before the window is mapped, so that the window manager finds them
    // when it takes the window on.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        std::uint32_t(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::uint32_t(title.size()),
                        title.data());
    xcb_map_window(c, w);
    // XCB buffers requests: without the flush the window might not appear while the loop below
    // waits.
    xcb_flush(c);
    // The result is null once the connection breaks, so the program also ends with its X server.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c))
        std::free(event);
    xcb_disconnect(c);
    return 0;
}
