// The Plugins page over the real Claude Code, offline, on the local marketplace "lab": the default
// account holds notes, docs and runner; "studio" and "office" start empty. The board runs on the
// manual scheduler, so the real commands run when the test settles the queue. The table's Copy, the
// status line with Undo and Ctrl+Z; a drop of runner that asks, cancelled with Escape and confirmed
// with Return; drop events on the columns and the zones.

#include "e2e/plugins_board/BoardClaudeWorld.h"

#include "app/widgets/plugins/PluginsView.h"
#include "unit/app_widgets/PluginsPageFixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

namespace ambervale::app {
namespace {

class PluginsViewClaudeTest : public BoardClaudeWorld {
protected:
    void SetUp() override {
        BoardClaudeWorld::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        install("(default)", {"notes", "docs", "runner"});
        view = std::make_unique<PluginsView>(*model);
        view->resize(940, 640);
        view->show();
        settle(); // the read the page starts when it comes on screen
        ASSERT_TRUE(board->loaded());
    }
    void TearDown() override {
        view.reset();
        BoardClaudeWorld::TearDown();
    }
    QString status() const { return view->findChild<QLabel*>("statusText")->text(); }
    QPushButton* undo() const { return view->findChild<QPushButton*>("undo"); }

    std::unique_ptr<PluginsView> view;
};

TEST_F(PluginsViewClaudeTest, TheTablesCopyWithUndoAndCtrlZ) {
    view->setTable(true);
    auto* copy =
        view->findChild<QPushButton*>(QString::fromStdString("plugins.table.cell." + lab.id("notes") + "/office"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), "Copy");
    copy->click();
    settle();
    ASSERT_TRUE(find("office", "notes")) << messageText();
    EXPECT_EQ(status(), "notes copied to Office.");
    ASSERT_TRUE(undo());
    EXPECT_FALSE(undo()->isHidden());
    auto* cell = view->findChild<QWidget*>(QString::fromStdString("plugins.table.cell." + lab.id("notes") + "/office"));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(qobject_cast<QPushButton*>(cell)) << "the copy shows as its version now";

    // Ctrl+Z on the page takes the copy back through the real program.
    QApplication::setActiveWindow(view.get());
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(messageText(), "Undone.");
    EXPECT_FALSE(find("office", "notes"));
    EXPECT_TRUE(undo()->isHidden()) << "no undo after the undo";
}

TEST_F(PluginsViewClaudeTest, DroppingRunnerAsksEscapeCancelsReturnInstalls) {
    ProfileColumn* office = view->column("office");
    ASSERT_TRUE(office);
    board->beginDrag(item("(default)", "runner"));
    EXPECT_EQ(office->offer(), (pluginspage::Offer{"Copy to Office", true}));
    ASSERT_TRUE(dragEnter(office, "runner"));
    EXPECT_TRUE(office->over());
    ASSERT_TRUE(dropOn(office, "runner"));
    EXPECT_FALSE(office->over());
    EXPECT_TRUE(board->dragging().empty()) << "the handler empties the drag list after its action";

    ASSERT_TRUE(board->ask());
    AskSheet* sheet = view->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    auto* runs = sheet->findChild<QLabel*>("label.Runs code");
    ASSERT_TRUE(runs);
    EXPECT_EQ(sheet->findChild<QLabel*>("row.Runs code")->text(), "runner can run programs on this Mac by itself.");

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(board->ask()) << "closing the sheet clears the question";
    EXPECT_TRUE(board->queueIdle()) << "nothing queued";
    settle();
    EXPECT_FALSE(find("office", "runner"));

    board->beginDrag(item("(default)", "runner"));
    ASSERT_TRUE(dragEnter(office, "runner"));
    ASSERT_TRUE(dropOn(office, "runner"));
    sheet = view->sheet();
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(board->ask());
    settle();
    ASSERT_TRUE(find("office", "runner")) << messageText();
    EXPECT_EQ(messageText(), "runner copied to Office.");
}

TEST_F(PluginsViewClaudeTest, DropEventsOnColumnsAndZones) {
    ProfileColumn* own = view->column("(default)");
    ProfileColumn* office = view->column("office");
    ASSERT_TRUE(own && office);

    // Text from outside while nothing of ours is dragged: refused everywhere.
    EXPECT_FALSE(dragEnter(office, "notes"));
    EXPECT_FALSE(dropOn(office, "notes"));
    EXPECT_FALSE(dragEnter(view->copyEverywhere(), "notes"));
    EXPECT_FALSE(dropOn(view->removeZone(), "notes"));
    EXPECT_FALSE(office->over());

    // The card's own column: entered, but the move is forbidden and the drop refused.
    board->beginDrag(item("(default)", "notes"));
    EXPECT_EQ(own->offer(), (pluginspage::Offer{"Copying from here", false}));
    EXPECT_EQ(own->findChild<DropHint*>("hint")->text(), "Copying from here");
    EXPECT_TRUE(dragEnter(own, "notes"));
    EXPECT_FALSE(dragOver(own, "notes"));
    EXPECT_FALSE(dropOn(own, "notes"));
    EXPECT_TRUE(board->queueIdle());
    EXPECT_FALSE(board->dragging().empty()) << "a refused drop leaves the list to the release watcher";

    // A valid drop copies.
    EXPECT_TRUE(dragEnter(office, "notes"));
    EXPECT_TRUE(dragOver(office, "notes"));
    EXPECT_TRUE(dropOn(office, "notes"));
    settle();
    EXPECT_TRUE(find("office", "notes")) << messageText();
    EXPECT_TRUE(board->dragging().empty());
    EXPECT_EQ(office->findChild<DropHint*>("hint")->text(), "Drop plugins here");

    // The zone that copies to every account: docs reaches studio and office.
    board->beginDrag(item("(default)", "docs"));
    EXPECT_TRUE(dragEnter(view->copyEverywhere(), "docs"));
    EXPECT_TRUE(view->copyEverywhere()->over());
    EXPECT_TRUE(dropOn(view->copyEverywhere(), "docs"));
    settle();
    EXPECT_TRUE(find("studio", "docs")) << messageText();
    EXPECT_TRUE(find("office", "docs"));

    // The removing zone: office's notes goes.
    ASSERT_TRUE(office->card(lab.id("notes")));
    board->beginDrag(item("office", "notes"));
    EXPECT_TRUE(dragEnter(view->removeZone(), "notes"));
    EXPECT_TRUE(dropOn(view->removeZone(), "notes"));
    settle();
    EXPECT_FALSE(find("office", "notes")) << messageText();
    EXPECT_FALSE(office->card(lab.id("notes"))) << "its card left the column";
}

} // namespace
} // namespace ambervale::app
