// The return trail fed by the real X11 desktop layer on a private Xvfb display managed by openbox:
// a window of the Claude desktop fixture (a process whose executable sits in the bundle) of a known
// account comes to the front, then a "browser" (a process whose executable the https handler's
// entry names, asked of the real xdg-mime): after an xdotool click in the Claude window the step is
// recorded as clicked, after a key press with a modifier as not clicked; a window of any other
// program records nothing but clears the front.

#include "LinksTestSupport.h"

#include "app/model/AppModel.h"
#include "app/services/links/ReturnLinks.h"
#include "app/shell/Composition.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/x11/X11DesktopWindows.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Wait.h"
#include "support/XDesktop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ReturnLinksX11Test : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ready()) << "no private X desktop: " << x.error();
        env = xdgEnvironment(home);

        // The Claude desktop fixture whose executable draws a window.
        claude.emplace(ClaudeAppBundle::create(home.paths().userApplications()));
        fs::copy_file(AMBERVALE_X11_TEST_WINDOW, claude->executable(), fs::copy_options::overwrite_existing);
        // The browser: its own copy of the window program, named by the https handler's entry.
        browser = home.path() / "browser" / "browser";
        fs::create_directories(browser.parent_path());
        fs::copy_file(AMBERVALE_X11_TEST_WINDOW, browser);
        writeEntry(home.paths().dataHome / "applications", "browser.desktop", browser.string(),
                   "x-scheme-handler/https;");
        makeDefault(env, "browser.desktop", "https");

        ASSERT_TRUE(addDesktopAccount("work", claude->path()));
        workData = makeAccount("work", claude->path(), false).desktop->dataDir;

        windows = platform::x11::openDisplay(x.display().c_str());
        ASSERT_TRUE(windows && windows->available());
    }
    void TearDown() override { x.closeWindows(); }

    // Runs the event loop (the desktop's notices arrive through it) until the condition holds.
    bool eventually(const std::function<bool()>& condition) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            20s, 20ms);
    }
    std::uint32_t windowOf(pid_t pid) {
        for (const auto& w : windows->windows())
            if (w.pid == pid)
                return w.id;
        return 0;
    }
    bool activate(pid_t pid) {
        const std::uint32_t id = windowOf(pid);
        return id && x.xdotool({"windowactivate", "--sync", std::to_string(id)}) == 0;
    }

    XDesktop x;
    Environment env;
    std::optional<ClaudeAppBundle> claude;
    fs::path browser;
    std::string workData;
    std::shared_ptr<platform::DesktopWindows> windows;
};

TEST_F(ReturnLinksX11Test, TheTrailRecordsHowTheUserLeftClaudeForTheBrowser) {
    const pid_t claudePID = x.openWindow("Claude", 400, 300, claude->executable().string());
    const pid_t browserPID = x.openWindow("Browser", 400, 300, browser.string());
    const pid_t editorPID = x.openWindow("Editor", 300, 200);
    ASSERT_TRUE(waitUntil([&] { return windowOf(claudePID) && windowOf(browserPID) && windowOf(editorPID); }, 20s));
    {
        // The account's Claude desktop as the process listing shows it.
        std::lock_guard lock(listing->mutex);
        listing->text =
            std::to_string(claudePID) + " " + claude->executable().string() + " --user-data-dir=" + workData + "\n";
    }

    AppModel::Services s = services(std::make_shared<QtScheduler>());
    s.windows = windows;
    s.processTree = std::make_shared<platform::ProcProcessTree>();
    s.schemes = std::make_shared<platform::XdgSchemeHandlers>(env);
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));
    ASSERT_TRUE(eventually([&] { return model.instances().size() == 1; }));
    ReturnLinks& links = model.returnLinks();
    links.start();

    // Claude of a known account in front, then a click inside its window, then the browser.
    ASSERT_TRUE(activate(claudePID));
    ASSERT_TRUE(eventually([&] { return links.front() == std::optional<std::string>("work"); }));
    EXPECT_EQ(links.frontPID(), claudePID);
    const std::uint32_t claudeWindow = windowOf(claudePID);
    ASSERT_EQ(x.xdotool({"mousemove", "--window", std::to_string(claudeWindow), "60", "60", "click", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return windows->lastLeftButtonPress().has_value(); }));
    ASSERT_TRUE(activate(browserPID));
    ASSERT_TRUE(eventually([&] { return links.trail().steps.size() == 1; }));
    EXPECT_EQ(links.trail().steps[0].account, "work");
    EXPECT_TRUE(links.trail().steps[0].clicked);
    EXPECT_EQ(links.front(), std::nullopt);

    // Back to Claude, a keyboard shortcut, the browser again: not clicked.
    ASSERT_TRUE(activate(claudePID));
    ASSERT_TRUE(eventually([&] { return links.front() == std::optional<std::string>("work"); }));
    ASSERT_EQ(x.xdotool({"key", "ctrl+l"}), 0);
    ASSERT_TRUE(eventually([&] { return windows->lastModifierChange() > windows->lastLeftButtonPress(); }));
    ASSERT_TRUE(activate(browserPID));
    ASSERT_TRUE(eventually([&] { return links.trail().steps.size() == 2; }));
    EXPECT_FALSE(links.trail().steps[1].clicked);

    // Claude, then a program that is no browser: nothing recorded, nothing in front.
    ASSERT_TRUE(activate(claudePID));
    ASSERT_TRUE(eventually([&] { return links.front() == std::optional<std::string>("work"); }));
    ASSERT_TRUE(activate(editorPID));
    ASSERT_TRUE(eventually([&] { return !links.front().has_value(); }));
    ASSERT_TRUE(activate(browserPID));
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(300ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(links.trail().steps.size(), 2u);
    EXPECT_EQ(links.trail().lastUsed, std::optional<std::string>("work"));
}

} // namespace
