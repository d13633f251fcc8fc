// Copies, removals and turning on and off from the board between real accounts, each with its
// undo: the default account holds every lab plugin and "office" receives them.

#include "BoardClaudeWorld.h"

#include "support/TempHome.h"

namespace ambervale::app {
namespace {

// Starts each test with all three lab plugins in the default account, while studio and office hold
// none.
class BoardCopiesClaudeTest : public BoardClaudeWorld {
protected:
    void SetUp() override {
        BoardClaudeWorld::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function. Without this
        // check the lines below would run with board still null, and reload() would dereference
        // it.
        if (IsSkipped() || HasFatalFailure())
            return;
        install("(default)", {"notes", "docs", "runner"});
        // The install went through the command line, behind the board's back, so the board has to
        // read the accounts again before its items can be dragged.
        reload();
    }
};

// Follows one plugin that copies at once and one that has to be confirmed. Results are checked on
// three sides: the files through find(), the board's own state through plugin(), and the program's
// listing.
TEST_F(BoardCopiesClaudeTest, CopyWithUndoAndACopyThatAsksFirst) {
    // Office must start without the marketplace, or its absence after the undo would not show that
    // the undo took it away.
    ASSERT_FALSE(knowsLab("office"));
    board->drop({item("(default)", "notes")}, {"office"});
    EXPECT_FALSE(board->ask()) << "notes runs no code: no question";
    settle();
    EXPECT_EQ(messageText(), "notes copied to Office.");
    ASSERT_TRUE(board->message()->undo);
    ASSERT_TRUE(find("office", "notes"));
    EXPECT_TRUE(find("office", "notes")->enabled);
    EXPECT_TRUE(knowsLab("office"));
    EXPECT_TRUE(board->plugin(item("office", "notes"))) << "the board read it back";

    // The undo is board work like the copy itself, so nothing can be checked until settle() has
    // run it.
    board->message()->undo();
    settle();
    EXPECT_EQ(messageText(), "Undone.");
    EXPECT_FALSE(find("office", "notes"));
    EXPECT_FALSE(knowsLab("office")) << "the copy had added the marketplace";
    EXPECT_TRUE(cli.installed(folder("office")).empty());

    // Runner runs code, so the drop only raises a question; the copy goes ahead from confirm().
    board->drop({item("(default)", "runner")}, {"office"});
    ASSERT_TRUE(board->ask());
    EXPECT_EQ(board->ask()->title, "Copy runner?");
    EXPECT_EQ(board->ask()->action, "Copy");
    board->ask()->confirm();
    settle();
    EXPECT_EQ(messageText(), "runner copied to Office.");
    ASSERT_TRUE(find("office", "runner"));
    EXPECT_TRUE(find("office", "runner")->enabled) << "confirmed, so it may run code";
    EXPECT_TRUE(find("office", "runner")->contents.runsCode);
}

TEST_F(BoardCopiesClaudeTest, TurnOffAndRemoveWithUndo) {
    // Two plugins into one account make two changes, so the message counts them instead of naming
    // one.
    board->drop({item("(default)", "notes"), item("(default)", "docs")}, {"office"});
    settle();
    EXPECT_EQ(messageText(), "2 of 2 changes made.");

    board->setEnabled(item("office", "notes"), false);
    settle();
    EXPECT_EQ(messageText(), "notes turned off in Office.");
    EXPECT_FALSE(find("office", "notes")->enabled);
    // Undoing a switch is itself a switch: it reports "turned on" rather than "Undone." and
    // carries an undo of its own.
    board->message()->undo();
    settle();
    EXPECT_EQ(messageText(), "notes turned on in Office.");
    EXPECT_TRUE(find("office", "notes")->enabled);
    // This second undo reverses the first, leaving notes off and docs on, the mixed state the
    // removal below needs.
    board->message()->undo();
    settle();
    EXPECT_FALSE(find("office", "notes")->enabled);

    // Removed while off, put back off; docs, removed while on, comes back on.
    board->remove({item("office", "notes"), item("office", "docs")});
    settle();
    EXPECT_EQ(messageText(), "2 plugins removed.");
    EXPECT_FALSE(find("office", "notes"));
    EXPECT_FALSE(find("office", "docs"));
    ASSERT_TRUE(board->message()->undo);
    board->message()->undo();
    settle();
    EXPECT_EQ(messageText(), "Undone.");
    ASSERT_TRUE(find("office", "notes"));
    EXPECT_FALSE(find("office", "notes")->enabled);
    ASSERT_TRUE(find("office", "docs"));
    EXPECT_TRUE(find("office", "docs")->enabled);

    board->remove({item("office", "docs")});
    settle();
    EXPECT_EQ(messageText(), "docs removed from Office.");
    board->message()->undo();
    settle();
    EXPECT_EQ(messageText(), "Undone.");
    EXPECT_TRUE(find("office", "docs"));
}

// notes, removed while off, comes back in a version that runs code: the copy turns it off itself,
// and Claude Code would refuse to turn it off a second time.
TEST_F(BoardCopiesClaudeTest, PuttingBackWhatTheCopyTurnedOff) {
    // Notes has to be copied, turned off and then removed, in that order, so that the removal's
    // undo remembers it as off.
    board->drop({item("(default)", "notes")}, {"office"});
    settle();
    board->setEnabled(item("office", "notes"), false);
    settle();
    board->remove({item("office", "notes")});
    settle();
    ASSERT_EQ(messageText(), "notes removed from Office.");
    // The lab changes between the removal and its undo, so the undo installs 1.1.0 with a Stop
    // hook rather than the 1.0-style plugin that was removed.
    fs::create_directories(lab.folder() / "plugins/notes/hooks");
    testing::spit(lab.folder() / "plugins/notes/hooks/hooks.json",
                  R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "true"}]}]}})");
    lab.setVersion("notes", "1.1.0");

    board->message()->undo();
    settle();
    EXPECT_EQ(messageText(), "Undone.");
    ASSERT_TRUE(find("office", "notes"));
    EXPECT_EQ(find("office", "notes")->version, "1.1.0");
    EXPECT_TRUE(find("office", "notes")->contents.runsCode);
    EXPECT_FALSE(find("office", "notes")->enabled);
}

} // namespace
} // namespace ambervale::app
