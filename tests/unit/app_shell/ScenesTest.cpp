// The scene table: the ids and titles of the application's windows, an id with no screen opens
// nothing, the bring window is built anew for the session chosen last, and activation asks the
// desktop to bring this process forward.

#include "app/shell/Scenes.h"
#include "app/shell/Composition.h"
#include "app/widgets/main/MainWindow.h"
#include "app/widgets/tray/MenuView.h"
#include "support/AppModelFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <unistd.h>

using namespace ambervale;
using namespace ambervale::app;

namespace {

// Installs the scenes on a model and checks what its calls, or clicks in the tray panel, open. An
// id or a session goes from the model to the scene table and ends as a window in Windows, whose
// list outlasts a single test; TearDown therefore closes what is left and delivers the deferred
// deletions while the fixture still exists. Where activation matters, the model gets a
// CountingWindows, and the test keeps a second pointer to it to read the recorded pids afterwards.
class ScenesTest : public fixtures::AppModelFixture {
protected:
    void TearDown() override {
        for (const auto& id : Windows::openIDs())
            Windows::close(id);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Claims to be available and reports success for each activation, so the model gets the answer of
// a working desktop while no real window is touched. The other queries answer with nothing.
class CountingWindows final : public platform::DesktopWindows {
public:
    bool available() const override { return true; }
    std::optional<std::int32_t> activePID() override { return std::nullopt; }
    void setActiveHandler(ActiveHandler) override {}
    bool activate(std::int32_t pid) override {
        activated.push_back(pid);
        return true;
    }
    std::vector<platform::DesktopWindow> windows() override { return {}; }
    std::optional<platform::PointerPosition> pointer() override { return std::nullopt; }
    std::optional<TimePoint> lastLeftButtonPress() override { return std::nullopt; }
    std::optional<TimePoint> lastModifierChange() override { return std::nullopt; }
    std::vector<std::int32_t> activated;
};

} // namespace

TEST_F(ScenesTest, TheWindowsOfTheApplicationByIdAndTitle) {
    std::vector<std::pair<std::string, std::string>> rows;
    // The rows are compared as a list, so the order of the table is fixed along with its ids and
    // titles.
    for (const auto& scene : Scenes::table())
        rows.emplace_back(scene.id, scene.title.toStdString());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"main", "Ambervale"},
                        {"messages", "Messages"},
                        {"cleanup", "Clean Up Sessions"},
                        {"move-session", "Move Session"},
                        {"doctor", "Check Setup"},
                        {"welcome", "Ambervale"},
                        {"new-profile", "Add Account"},
                        {"settings", "Ambervale Settings"},
                        {"join", "Pair with Another Mac"},
                        {"invite", "Invite a Mac"},
                    }));
    const Scenes::Scene* main = Scenes::find("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->size.resizable);
    EXPECT_EQ(main->size.preferred, QSize(1020, 660));
    EXPECT_EQ(main->size.minimum, QSize(900, 560));
    for (const char* id : {"messages", "doctor", "welcome", "new-profile"})
        EXPECT_FALSE(Scenes::find(id)->size.resizable) << id;
    EXPECT_EQ(Scenes::find("bring"), nullptr) << "opened with its session, not by id";
    // Ids are matched with their case.
    EXPECT_EQ(Scenes::find("Main"), nullptr);

    auto model = makeModel();
    // Joins the model to the table; openWindow is used only after this.
    Scenes::install(*model);
    model->openWindow("no-such-window");
    EXPECT_TRUE(Windows::openIDs().empty());

    // The cleanup and move-session windows, fitted to their fixed widths.
    for (const auto& [id, width] : {std::pair{"cleanup", 560}, std::pair{"move-session", 540}}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Scenes::find(id)->size.resizable);
        model->openWindow(id);
        QWidget* window = Windows::find(id);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle().toStdString(), Scenes::find(id)->title.toStdString());
        // Read from the window itself, since the width comes from its fitted content and not from
        // the preferred size of a scene.
        EXPECT_EQ(window->width(), width);
        Windows::close(id);
    }
    // No deferred deletion has been delivered at this point, so closing alone takes a window off
    // the list.
    EXPECT_TRUE(Windows::openIDs().empty());
}

TEST_F(ScenesTest, BringShowsTheSessionChosenLastInANewWindowAndActivates) {
    auto counting = std::make_shared<CountingWindows>();
    AppModel::Services s = services();
    s.windows = counting;
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));
    std::vector<std::string> built;
    // Stands in for the real bring view and notes which session and Mac it was built for, giving
    // "Fix the build from Studio" for the first call.
    Scenes::install(model, [&](AppModel&, const relay::RemoteSession& session, const relay::PairedMac& mac) {
        built.push_back(session.title + " from " + mac.peerName);
        return new QLabel(QString::fromStdString(built.back()));
    });
    const relay::PairedMac studio{.pairId = "p1", .peerId = "d1", .peerName = "Studio"};
    model.openBring(relay::RemoteSession{.cliSessionId = "a", .title = "Fix the build"}, studio);
    // A QPointer turns null when its widget is deleted, so the old window can be checked below
    // without touching freed memory.
    QPointer<QWidget> first = Windows::find("bring");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Bring Session");
    model.openBring(relay::RemoteSession{.cliSessionId = "b", .title = "Write docs"}, studio);
    QWidget* second = Windows::find("bring");
    ASSERT_TRUE(second);
    // Compared before the deletions are delivered; once the old window is freed, a new one could
    // get the same address.
    EXPECT_NE(second, first.data()) << "never the window of the session shown before";
    EXPECT_EQ(built, (std::vector<std::string>{"Fix the build from Studio", "Write docs from Studio"}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(Windows::openIDs(), std::vector<std::string>{"bring"});
    // One activation for each opening, both with this process's own pid.
    EXPECT_EQ(counting->activated, (std::vector<std::int32_t>{::getpid(), ::getpid()}));
}

TEST_F(ScenesTest, ThePanelsOpenAndSessionsRowOpenTheMainWindowRaised) {
    auto counting = std::make_shared<CountingWindows>();
    AppModel::Services s = services();
    s.windows = counting;
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));
    Scenes::install(model);
    // Starts on a section that neither button leads to, so the change to accounts has to come from
    // the click.
    model.setMainSection(MainSection::usage);
    MenuActions actions = MenuActions::forModel(model);
    MenuView panel(model, actions);
    // The buttons are looked up by object name and exist only once the panel is built.
    panel.rebuild();

    auto* open = panel.findChild<QAbstractButton*>("footer:open");
    ASSERT_TRUE(open);
    open->click();
    // Delivers what the click posted before the window is looked for.
    QCoreApplication::sendPostedEvents();
    QWidget* main = Windows::find("main");
    ASSERT_TRUE(main) << "\"Open Ambervale\" opens the main window";
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(model.mainSection(), MainSection::accounts);
    auto* window = main->findChild<MainWindow*>();
    ASSERT_TRUE(window);
    // The section is held by the model and shown by the window, so both are checked to catch one
    // that lags behind.
    EXPECT_EQ(window->shownSection(), MainSection::accounts);
    EXPECT_EQ(main->windowTitle(), "Accounts") << "titled as its section";
    EXPECT_EQ(counting->activated, std::vector<std::int32_t>{::getpid()}) << "and brought forward";

    // Rebuilding may replace the panel's buttons, so the row is looked up afresh instead of
    // reusing an earlier pointer.
    panel.rebuild();
    auto* sessions = panel.findChild<QAbstractButton*>("sessionsRow");
    ASSERT_TRUE(sessions);
    sessions->click();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Windows::find("main"), main) << "the same window, raised";
    EXPECT_EQ(model.mainSection(), MainSection::sessions);
    EXPECT_EQ(window->shownSection(), MainSection::sessions);
    EXPECT_EQ(main->windowTitle(), "Sessions");
    // Raising the existing window asks for activation just as opening it did.
    EXPECT_EQ(counting->activated.size(), 2u);
    // Runs the remaining background work while the model and the panel it may refer to still
    // exist.
    scheduler->runBackground();
}
