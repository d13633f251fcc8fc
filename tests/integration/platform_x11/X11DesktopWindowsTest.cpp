// The X11 desktop layer on a private Xvfb display managed by openbox: the active window's pid and
// its change notice, bringing a pid's window forward, the window list in stacking order with its
// geometry, the pointer, and the times of a click and a modifier press made with xdotool. Without
// a usable display the layer answers "unknown".

#include "platform/x11/X11DesktopWindows.h"

#include "support/Wait.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace ambervale;
using namespace ambervale::platform;
using ambervale::testing::XDesktop;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition) {
    return ambervale::testing::waitUntil(condition, 20s, 20ms);
}

std::vector<std::int32_t> pidsOf(const std::vector<DesktopWindow>& windows) {
    std::vector<std::int32_t> pids;
    for (const auto& w : windows)
        pids.push_back(w.pid.value_or(0));
    return pids;
}

// One desktop for the whole suite (starting openbox is the slow part); each test opens its own
// two windows and closes them again.
class X11DesktopWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new XDesktop; }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop->ready()) << "no private X desktop: " << desktop->error();
        windows = x11::openDisplay(desktop->display().c_str());
        ASSERT_TRUE(windows);
        ASSERT_TRUE(windows->available());
        // One after the other, so the stacking order is known.
        first = desktop->openWindow("First window", 320, 200);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(eventually([&] { return windows->windows().size() == 1; }));
        second = desktop->openWindow("Second window", 400, 240);
        ASSERT_GT(second, 0);
        ASSERT_TRUE(eventually([&] { return windows->windows().size() == 2 && windows->activePID() == second; }))
            << "both windows mapped and the newer one active";
    }
    void TearDown() override {
        windows.reset();
        if (desktop)
            desktop->closeWindows();
    }

    static XDesktop* desktop;
    std::unique_ptr<DesktopWindows> windows;
    pid_t first = -1;
    pid_t second = -1;
};

XDesktop* X11DesktopWindowsTest::desktop = nullptr;

TEST_F(X11DesktopWindowsTest, ListsWindowsInStackingOrderWithOwnersAndGeometry) {
    const auto list = windows->windows();
    ASSERT_EQ(pidsOf(list), (std::vector<std::int32_t>{first, second})) << "bottom to top";
    EXPECT_EQ(list[0].title, "First window");
    EXPECT_EQ(list[0].width, 320);
    EXPECT_EQ(list[0].height, 200);
    EXPECT_EQ(list[1].width, 400);
    EXPECT_EQ(list[1].height, 240);
    for (const auto& w : list) {
        // The client area sits inside openbox's frame, on the screen.
        EXPECT_GE(w.x, 0);
        EXPECT_GT(w.y, 0) << "below the title bar";
        EXPECT_LE(w.x + w.width, 1280);
    }
}

TEST_F(X11DesktopWindowsTest, ActivatingAPidRaisesItsWindowAndAnnouncesTheChange) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::optional<std::int32_t>> notices;
    windows->setActiveHandler([&](std::optional<std::int32_t> pid) {
        std::lock_guard lock(mutex);
        notices.push_back(pid);
        cv.notify_all();
    });

    ASSERT_TRUE(windows->activate(first));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
            return std::find(notices.begin(), notices.end(), std::optional<std::int32_t>(first)) != notices.end();
        })) << "the change notice names the newly active pid";
    }
    EXPECT_EQ(windows->activePID(), first);
    ASSERT_TRUE(eventually([&] { return pidsOf(windows->windows()).back() == first; })) << "raised to the top";

    EXPECT_FALSE(windows->activate(999'999)) << "a pid without a window";
    windows->setActiveHandler({});
}

TEST_F(X11DesktopWindowsTest, PointerClickAndModifierTimes) {
    EXPECT_FALSE(windows->lastLeftButtonPress());
    EXPECT_FALSE(windows->lastModifierChange());

    ASSERT_EQ(desktop->xdotool({"mousemove", "50", "60"}), 0);
    ASSERT_TRUE(eventually([&] { return windows->pointer() == PointerPosition{50, 60}; }));

    // A plain key and a right click are neither a modifier change nor a left press.
    ASSERT_EQ(desktop->xdotool({"key", "a"}), 0);
    ASSERT_EQ(desktop->xdotool({"click", "3"}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(windows->lastLeftButtonPress());
    EXPECT_FALSE(windows->lastModifierChange());

    const TimePoint before = Clock::system().now();
    ASSERT_EQ(desktop->xdotool({"click", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return windows->lastLeftButtonPress().has_value(); }));
    EXPECT_GE(*windows->lastLeftButtonPress(), before);
    EXPECT_FALSE(windows->lastModifierChange());

    ASSERT_EQ(desktop->xdotool({"key", "shift"}), 0);
    ASSERT_TRUE(eventually([&] { return windows->lastModifierChange().has_value(); }));
    EXPECT_GE(*windows->lastModifierChange(), before);
}

// The "unknown" form where there is no display or the session is a Wayland one.
TEST(SessionDesktop, AnswersUnknownWithoutAnX11Session) {
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
        const char* sessionType;
    };
    const Case cases[] = {
        {"no display", nullptr, nullptr, nullptr},
        {"a display that does not answer", ":987", nullptr, nullptr},
        {"Wayland", ":0", "wayland-0", nullptr},
        {"a Wayland session type", ":0", nullptr, "wayland"},
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        set("XDG_SESSION_TYPE", c.sessionType);
        auto desktop = x11::sessionDesktop();
        ASSERT_TRUE(desktop);
        EXPECT_FALSE(desktop->available());
        EXPECT_FALSE(desktop->activePID());
        EXPECT_TRUE(desktop->windows().empty());
        EXPECT_FALSE(desktop->pointer());
        EXPECT_FALSE(desktop->activate(1));
        EXPECT_FALSE(desktop->lastLeftButtonPress());
    }
}

} // namespace
