// Windows by id: an id is given up as its window closes, so a show in the same turn builds a new one,
// and a window deleted later never takes a newer window's id with it; the two size rules.

#include "app/widgets/shared/Windows.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

using namespace ambervale::app;

namespace {

// Counts how often a window's content is really built. The returned function keeps a pointer to
// this object, so the object must outlive it.
struct Builds {
    int count = 0;
    std::function<QWidget*()> make(const char* text) {
        return [this, text] {
            ++count;
            auto* label = new QLabel(QString::fromUtf8(text));
            // Gives a fitted window a known least width, whatever the font makes of the text.
            label->setMinimumSize(200, 100);
            return label;
        };
    }
};

// Deferred deletes wait for an event loop, and none runs inside a test, so they are sent by hand.
// Until this is called, a closed window still exists.
void flushDeletes() {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(WindowsTest, CloseThenShowInOneTurnGivesANewWindow) {
    Builds builds;
    Windows::show("bring", "Bring Session", builds.make("first"));
    // A QPointer turns null when its widget is deleted, which shows the exact moment at which the
    // old window goes.
    QPointer<QWidget> first = Windows::find("bring");
    ASSERT_TRUE(first);

    Windows::close("bring");
    EXPECT_EQ(Windows::find("bring"), nullptr) << "forgotten at once, not when deleted";
    Windows::show("bring", "Bring Session", builds.make("second"));
    QPointer<QWidget> second = Windows::find("bring");
    ASSERT_TRUE(second);
    // The first window isn't deleted yet, so its address can't have been reused and different
    // pointers do mean different windows.
    EXPECT_NE(second.data(), first.data());
    EXPECT_EQ(builds.count, 2);

    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(Windows::find("bring"), second.data()) << "the old window's end leaves the newer entry";
    EXPECT_TRUE(second->isVisible());

    // Closed by its close button (a close event), then shown again before the deletion runs.
    second->close();
    Windows::show("bring", "Bring Session", builds.make("third"));
    QPointer<QWidget> third = Windows::find("bring");
    ASSERT_TRUE(third);
    EXPECT_NE(third.data(), second.data());
    flushDeletes();
    EXPECT_EQ(Windows::find("bring"), third.data());
    EXPECT_TRUE(third->isVisible());

    Windows::close("bring");
    flushDeletes();
    EXPECT_TRUE(Windows::openIDs().empty());
}

TEST(WindowsTest, FittedWindowsKeepTheirSizeResizableOnesOpenAtTheirDefault) {
    Builds builds;
    Windows::show("doctor", "Check Setup", builds.make("fitted"));
    QWidget* fitted = Windows::find("doctor");
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->minimumSize(), fitted->maximumSize()) << "sized to its content and fixed";
    EXPECT_GE(fitted->width(), 200);

    Windows::show("main", "Ambervale", builds.make("resizable"),
                  Windows::Size::resizableFrom(QSize(1020, 660), QSize(900, 560)));
    QWidget* main = Windows::find("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->size(), QSize(1020, 660));
    EXPECT_EQ(main->minimumSize(), QSize(900, 560));
    EXPECT_GT(main->maximumWidth(), 1020);
    // Qt raises each dimension to the minimum separately: 800 becomes 900 and 500 becomes 560.
    main->resize(800, 500);
    EXPECT_EQ(main->size(), QSize(900, 560)) << "not below its minimum";

    Windows::close("doctor");
    Windows::close("main");
    flushDeletes();
}

TEST(WindowsTest, AFittedWindowThatGrowsMovesUpToKeepItsBottomOnTheScreen) {
    // Set inside the builder, so the test can resize the content after the window has taken it.
    QLabel* content = nullptr;
    Windows::show("new-profile", "Add Account", [&] {
        content = new QLabel(QStringLiteral("form"));
        content->setFixedSize(480, 230);
        return content;
    });
    QWidget* window = Windows::find("new-profile");
    ASSERT_TRUE(window && content);
    const QRect available = window->screen()->availableGeometry();
    // Leaves about 300 pixels below the window's top: enough for 230, but not for the 520 it grows
    // to, so it has to move up.
    window->move(available.left() + 10, available.bottom() - 300);

    content->setFixedSize(480, 520); // its options opened
    window->adjustSize();
    EXPECT_EQ(window->height(), 520);
    EXPECT_LE(window->frameGeometry().bottom(), available.bottom()) << "its buttons stay on the screen";
    EXPECT_EQ(window->x(), available.left() + 10) << "only moved up";

    // No position fits now, so the top edge wins and the bottom runs off the screen.
    content->setFixedSize(480, available.height() + 200); // taller than the screen
    window->adjustSize();
    EXPECT_EQ(window->frameGeometry().top(), available.top()) << "never above the screen's top";

    Windows::close("new-profile");
    flushDeletes();
}
