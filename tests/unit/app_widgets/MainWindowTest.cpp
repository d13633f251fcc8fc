// The main window: the sidebar follows the model's section and sets it only on a change, is never
// left empty, builds the page anew at each selection, keeps a page while the model changes, shows
// the badges the model gives, and re-reads the profiles once per showing.

#include "support/AppModelFixture.h"

#include "app/model/MainSection.h"
#include "app/widgets/main/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using namespace ambervale;
using namespace ambervale::app;

namespace {

// The tests hand the window a page maker of their own, so they check the window's handling of
// pages without the real ones. Section values double as sidebar row numbers throughout, so the
// enum's order and the rows must stay the same.
class MainWindowTest : public fixtures::AppModelFixture {
protected:
    // Pages with a text field, counted, so that a test sees which page object shows.
    MainWindow::PageMaker countingPages() {
        return [this](MainSection section, AppModel&) -> QWidget* {
            // Counting here tells a rebuilt page from a kept one. Comparing addresses alone would
            // not, as a new page may be given the address of a deleted one.
            ++built[section];
            auto* page = new QWidget;
            auto* field = new QLineEdit(page);
            field->setObjectName("field");
            return page;
        };
    }
    QPoint rowCentre(MainWindow& window, MainSection section) {
        // The rectangle is in the coordinates of the list's viewport, so clicks at this point must
        // be sent to viewport(), not to the list.
        return window.sidebar()->visualItemRect(window.sidebar()->item(static_cast<int>(section))).center();
    }
    std::map<MainSection, int> built;
};

// Messages made here differ only in their id, and the badge test counts three of them as three.
messaging::InboxMessage message(const std::string& id) {
    messaging::InboxMessage m;
    m.id = id;
    m.from = "alpha";
    m.account = "Work";
    m.text = "done";
    return m;
}

} // namespace

TEST(MainSectionTest, IdsTitlesAndSymbolsInSidebarOrder) {
    std::vector<std::string> rows;
    for (MainSection section : allMainSections)
        rows.push_back(std::string(toString(section)) + " " + std::string(title(section)) + " " +
                       std::string(symbol(section)));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"accounts Accounts person.2", "sessions Sessions bubble.left.and.bubble.right",
                                        "usage Usage chart.bar", "plugins Plugins puzzlepiece.extension",
                                        "computers Computers laptopcomputer"}));
    // Near misses: the title's capital, an empty string, a window's id and a trailing space. The
    // match is exact, without trimming or case folding, and show() relies on that to tell a
    // section from a window id.
    for (const char* notASection : {"Sessions", "", "main", "accounts "})
        EXPECT_EQ(mainSectionFromString(notASection), std::nullopt) << notASection;
    for (MainSection section : allMainSections)
        EXPECT_EQ(mainSectionFromString(toString(section)), section);
}

TEST_F(MainWindowTest, ShowWithAWindowIdOpensMainAndKeepsTheSection) {
    auto model = makeModel();
    model->setMainSection(MainSection::plugins);
    std::vector<std::string> opened;
    model->openWindow = [&](const std::string& id) { opened.push_back(id); };
    // Choosing plugins above was recorded as a change too; it is cleared so that the count at the
    // end covers the show() calls alone.
    changes.clear();
    // "main" names no section, so the window opens and the section stays. A section's id, as in
    // the next call, opens the same window and also selects that section.
    model->show("main");
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    EXPECT_EQ(model->mainSection(), MainSection::plugins);
    model->show("sessions");
    EXPECT_EQ(opened, (std::vector<std::string>{"main", "main"}));
    EXPECT_EQ(model->mainSection(), MainSection::sessions);
    model->show("Sessions");
    EXPECT_EQ(opened.back(), "Sessions") << "not a section: a window id";
    EXPECT_EQ(count(AppModel::Field::mainSection), 1);
}

TEST_F(MainWindowTest, ClicksThatChangeNothingLeaveTheSectionAlone) {
    auto model = makeModel();
    model->setMainSection(MainSection::sessions);
    MainWindow window(*model, countingPages());
    // The window has to be tall enough to leave empty space below the five rows, because the third
    // click must land there.
    window.resize(1020, 660);
    window.show();
    changes.clear();
    QListWidget* list = window.sidebar();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(window, MainSection::sessions));
    // In a Qt list a Ctrl-click on the selected row can deselect it, and a click on empty space
    // can clear the selection. Both would leave the sidebar without a current section.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(window, MainSection::sessions));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
    EXPECT_EQ(count(AppModel::Field::mainSection), 0);
    EXPECT_EQ(model->mainSection(), MainSection::sessions);
    ASSERT_EQ(list->selectedItems().size(), 1) << "never left without a selection";
    EXPECT_EQ(list->currentRow(), static_cast<int>(MainSection::sessions));
    // Still the one page built when the window opened: choosing the section already shown does not
    // start its page over.
    EXPECT_EQ(built[MainSection::sessions], 1);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(window, MainSection::usage));
    EXPECT_EQ(model->mainSection(), MainSection::usage);
    EXPECT_EQ(count(AppModel::Field::mainSection), 1);
    EXPECT_EQ(window.shownSection(), MainSection::usage);
    // The page maker sets no name on the page, so this one was given by the window.
    EXPECT_EQ(window.page()->objectName(), "main.page.usage");
}

TEST_F(MainWindowTest, EachSelectionBuildsThePageAnewAndModelChangesKeepIt) {
    auto model = makeModel();
    MainWindow window(*model, countingPages());
    window.show();
    model->setMainSection(MainSection::sessions);
    // A QPointer turns null when its widget is deleted. The test runs no event loop before
    // checking it, so a page merely left to deleteLater would still be there.
    QPointer<QWidget> first = window.page();
    model->setMainSection(MainSection::accounts);
    EXPECT_TRUE(first.isNull()) << "the page of a section left is gone";
    model->setMainSection(MainSection::sessions);
    EXPECT_NE(window.page(), nullptr);
    EXPECT_EQ(built[MainSection::sessions], 2) << "a new page object, with its own state started over";
    EXPECT_EQ(window.sidebar()->currentRow(), static_cast<int>(MainSection::sessions)) << "the sidebar follows";

    // Text being typed survives the model's changes: the page is kept, not rebuilt.
    QWidget* page = window.page();
    auto* field = page->findChild<QLineEdit*>("field");
    field->setFocus();
    QTest::keyClicks(field, "budget 40");
    // An error, notes and a new snapshot are three different kinds of model change, and none of
    // them may replace the page being typed in.
    model->setLastError("one");
    model->setLastNotes({"two"});
    publish(messaging::TrellSnapshot{});
    EXPECT_EQ(window.page(), page);
    EXPECT_EQ(field->text(), "budget 40");
    // The focus counts only while the window is active; where the platform does not activate it,
    // the last condition lets the check pass.
    EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == field || !window.isActiveWindow());
    EXPECT_EQ(built[MainSection::sessions], 2);
}

TEST_F(MainWindowTest, BadgesFollowTheInboxAsItChanges) {
    auto model = makeModel();
    MainWindow window(*model, countingPages());
    const auto badgeText = [&](MainSection section) {
        // The item carries its badge as text in this role, empty when there is nothing to show,
        // apart from the number that badge() returns.
        return window.sidebar()->item(static_cast<int>(section))->data(Qt::UserRole + 1).toString().toStdString();
    };
    EXPECT_EQ(window.badge(MainSection::sessions), 0);
    EXPECT_EQ(badgeText(MainSection::sessions), "") << "nothing at 0";
    messaging::TrellSnapshot snapshot;
    for (const char* id : {"a", "b", "c"})
        snapshot.inbox.push_back(message(id));
    publish(snapshot);
    EXPECT_EQ(window.badge(MainSection::sessions), 3);
    EXPECT_EQ(badgeText(MainSection::sessions), "3");
    model->markInboxRead();
    EXPECT_EQ(badgeText(MainSection::sessions), "");
    for (MainSection section : {MainSection::accounts, MainSection::usage, MainSection::computers})
        EXPECT_EQ(window.badge(section), 0);
    // The badge's number stays out of the name read to assistive tools.
    EXPECT_EQ(window.sidebar()->item(1)->data(Qt::AccessibleTextRole).toString(), "Sessions");
}

TEST_F(MainWindowTest, ClosedOnSessionsAndShownAgainShowsSessionsWithOneRefreshPerShow) {
    auto model = makeModel();
    scheduler->runBackground();
    model->setMainSection(MainSection::sessions);
    // Taken as a baseline because work may already be queued here; the first check below is
    // relative to it.
    const auto readsBefore = scheduler->pendingBackground();
    {
        MainWindow window(*model, countingPages());
        window.show();
        EXPECT_EQ(scheduler->pendingBackground(), readsBefore + 1) << "one profile refresh as it shows";
        scheduler->runBackground();
        // Delivers what the finished refresh posted, so that nothing left from the first showing
        // mixes into the count for the second.
        QCoreApplication::sendPostedEvents();
        window.hide();
        window.show();
        EXPECT_EQ(scheduler->pendingBackground(), 1u) << "and one more for the next showing";
        scheduler->runBackground();
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(model->mainSection(), MainSection::sessions) << "closing leaves the section";
    // A new window has no memory of the old one; it takes its section from the model.
    MainWindow again(*model, countingPages());
    again.show();
    EXPECT_EQ(again.shownSection(), MainSection::sessions);
    EXPECT_EQ(again.sidebar()->currentRow(), 1);
    scheduler->runBackground();
}
