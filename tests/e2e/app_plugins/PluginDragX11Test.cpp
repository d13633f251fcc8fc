// A real drag on the Plugins page, on a private X desktop (Xvfb with openbox) with the page on the
// xcb platform and the pointer moved by xdotool: notes dragged from the default account's card onto
// office's column is copied there by the real Claude Code; a card released over no target copies
// nothing, and the board's watcher empties the drag list once the button is up.

#include "e2e/plugins_board/BoardClaudeWorld.h"

#include "app/widgets/plugins/PluginsView.h"
#include "support/Wait.h"
#include "support/XDesktop.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <future>

namespace ambervale::app {

testing::XDesktop* desktop = nullptr;

namespace {

using namespace std::chrono_literals;

class PluginDragX11Test : public BoardClaudeWorld {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop && desktop->ready()) << "no private X desktop: " << (desktop ? desktop->error() : "");
        BoardClaudeWorld::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        install("(default)", {"notes", "docs"});
        view = std::make_unique<PluginsView>(*model);
        view->resize(940, 640);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 10'000));
        settle();
        ASSERT_TRUE(view->column("office"));
        ASSERT_TRUE(view->column("(default)")->card(lab.id("notes")));
        QTest::qWait(300); // the window manager has placed the window
    }
    void TearDown() override {
        view.reset();
        BoardClaudeWorld::TearDown();
    }

    // The centre of a widget on the screen.
    static QPoint centre(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
    static std::vector<std::string> at(QPoint p) { return {"mousemove", std::to_string(p.x()), std::to_string(p.y())}; }

    // Presses on `from`, drags through small steps to `to` and releases there, while this thread
    // keeps the event loop running (the drag runs its own loop inside it).
    void dragFromTo(QPoint from, QPoint to) {
        std::vector<std::string> chain = at(from);
        for (const char* step : {"sleep", "0.3", "mousedown", "1", "sleep", "0.3"})
            chain.push_back(step);
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = from + (to - from) * i / 8;
            for (const auto& word : at(p))
                chain.push_back(word);
            chain.push_back("sleep");
            chain.push_back("0.15");
        }
        for (const char* step : {"sleep", "0.4", "mouseup", "1", "sleep", "0.3"})
            chain.push_back(step);
        auto moving = std::async(std::launch::async, [chain] { return desktop->xdotool(chain); });
        while (moving.wait_for(10ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(moving.get(), 0);
        QTest::qWait(200);
    }

    std::unique_ptr<PluginsView> view;
};

TEST_F(PluginDragX11Test, ACardDraggedOntoAnotherColumnIsCopied) {
    std::vector<PluginBoard::Item> seen;
    QObject::connect(board, &PluginBoard::changed, [&](PluginBoard::Field f) {
        if (f == PluginBoard::Field::dragging && !board->dragging().empty())
            seen = board->dragging();
    });
    PluginCard* card = view->column("(default)")->card(lab.id("notes"));
    dragFromTo(card->mapToGlobal(QPoint(60, 20)), centre(view->column("office")));
    EXPECT_EQ(seen, (std::vector<PluginBoard::Item>{item("(default)", "notes")})) << "the card began the drag";
    EXPECT_TRUE(board->dragging().empty()) << "the drop handler emptied the list";
    settle();
    EXPECT_TRUE(find("office", "notes")) << messageText();
    EXPECT_EQ(messageText(), "notes copied to Office.");
}

TEST_F(PluginDragX11Test, AReleaseOverNoTargetCopiesNothingAndTheWatcherEmptiesTheList) {
    PluginCard* card = view->column("(default)")->card(lab.id("docs"));
    QWidget* search = view->findChild<QWidget*>("plugins.search");
    dragFromTo(card->mapToGlobal(QPoint(60, 20)), centre(search));
    EXPECT_EQ(board->dragging(), (std::vector<PluginBoard::Item>{item("(default)", "docs")}))
        << "no target took it: the list waits for the watcher";
    scheduler->advance(Seconds(1.0)); // the watcher's polls and its 0.25 s after the release
    EXPECT_TRUE(board->dragging().empty());
    settle();
    EXPECT_FALSE(find("office", "docs"));
    EXPECT_FALSE(find("studio", "docs"));
}

} // namespace
} // namespace ambervale::app

// The desktop comes up before the application object, which then talks to it over xcb.
int main(int argc, char** argv) {
    ambervale::testing::XDesktop x;
    ambervale::app::desktop = &x;
    // Without a desktop the tests fail on their own; the application object still needs a platform.
    ::setenv("QT_QPA_PLATFORM", x.ready() ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
