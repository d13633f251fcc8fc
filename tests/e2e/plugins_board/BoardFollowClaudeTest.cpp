// A follow between real accounts: "office" follows "studio", which holds only notes at first, and
// every change on studio's side reaches office at the next pass; plugins that run code wait for the
// user; a leader that cannot be read costs office nothing.

#include "BoardClaudeWorld.h"

#include "support/TempHome.h"

namespace ambervale::app {
namespace {

// Each test starts after the first pass, with notes in both accounts and office already following
// studio.
class BoardFollowClaudeTest : public BoardClaudeWorld {
protected:
    void SetUp() override {
        BoardClaudeWorld::SetUp();
        // Returning from the base SetUp does not stop this one, and the board is null if the base
        // skipped.
        if (IsSkipped() || HasFatalFailure())
            return;
        install("studio", {"notes"});
        reload();
        // Following starts with a question whose single job is the copy of notes. Confirming it
        // sets the message at once, but the copy itself waits for settle().
        board->follow("office", "studio");
        ASSERT_TRUE(board->ask());
        EXPECT_EQ(board->ask()->title, "Office follows Studio?");
        ASSERT_EQ(board->ask()->jobs.size(), 1u);
        board->ask()->confirm();
        EXPECT_EQ(messageText(), "Office now follows Studio.");
        settle();
    }
    // The next pass, once the clock is past the minute.
    void pass() {
        // The clock is manual, so time has to be moved before the tick; 61 seconds is just over
        // the minute between passes.
        scheduler->advance(Seconds(61));
        board->followTick();
        // Checked before settling, because an idle queue would let settle() succeed without any
        // pass having run.
        ASSERT_FALSE(board->queueIdle()) << "a pass was due";
        settle();
    }
    // Joins the two files that record what office has installed and what is switched on, so that
    // one string comparison shows whether a pass touched either.
    std::string officeFiles() const {
        return testing::slurp(folder("office") / "plugins/installed_plugins.json") + "\n" +
               testing::slurp(folder("office") / "settings.json");
    }
};

// Runs a table of changes on studio, with one pass after each. The rows share the same accounts
// and build on each other, so their order matters: docs must be installed by the first row before
// the third can turn it off.
TEST_F(BoardFollowClaudeTest, OfficeStaysInLineWithStudio) {
    ASSERT_TRUE(find("office", "notes")) << "the first pass copies notes";
    EXPECT_EQ(messageText(), "Office is in line with Studio: notes.");
    EXPECT_EQ(board->follows().at("office").managed, std::set<std::string>{lab.id("notes")});

    struct Change {
        std::string name;
        std::function<void()> onStudio;
        std::function<void()> check;
        std::string message;
    };
    // The managed set goes from notes, to notes and docs, and ends as docs alone once studio
    // uninstalls notes.
    const std::vector<Change> onStudio{
        {"installs docs", [&] { install("studio", {"docs"}); }, [&] { ASSERT_TRUE(find("office", "docs")); },
         "Office is in line with Studio: docs."},
        {"updates notes",
         [&] {
             lab.setVersion("notes", "1.1.0");
             // Studio's copy of the marketplace is refreshed before the plugin is updated, so that
             // the update can find 1.1.0.
             cli.must({"marketplace", "update", lab.name()}, folder("studio"));
             cli.must({"update", lab.id("notes"), "--scope", "user"}, folder("studio"));
             // Makes sure the leader really moved, so a failure in office's check points at the
             // follow.
             ASSERT_EQ(find("studio", "notes")->version, "1.1.0");
         },
         [&] { EXPECT_EQ(find("office", "notes")->version, "1.1.0"); }, "Office is in line with Studio: notes."},
        {"turns docs off",
         [&] {
             cli.must({"disable", lab.id("docs"), "--scope", "user"}, folder("studio"));
         },
         [&] { EXPECT_FALSE(find("office", "docs")->enabled); },
         "Office is in line with Studio: notes."}, // on and off are not named: the message stays
        {"uninstalls notes",
         [&] {
             cli.must({"uninstall", lab.id("notes"), "--scope", "user"}, folder("studio"));
         },
         [&] {
             EXPECT_FALSE(find("office", "notes"));
             EXPECT_TRUE(find("office", "docs"));
         },
         "Office is in line with Studio: notes."},
    };
    for (const auto& c : onStudio) {
        SCOPED_TRACE(c.name);
        c.onStudio();
        pass();
        c.check();
        EXPECT_EQ(messageText(), c.message);
        EXPECT_FALSE(board->message()->failed);
    }
    // Docs stays managed although it is off: turning a plugin off in the leader does not end the
    // follow's hold on it.
    EXPECT_EQ(board->follows().at("office").managed, std::set<std::string>{lab.id("docs")});
}

// Studio never changes after installing docs, so each later pass would have to repeat the same
// step, turning docs on in office.
TEST_F(BoardFollowClaudeTest, AFollowMirrorsOnAndOffButNotTwiceWithinTheHour) {
    install("studio", {"docs"});
    pass();
    ASSERT_TRUE(find("office", "docs"));

    // Office turns docs off while studio has it on: the next pass turns it on again.
    cli.must({"disable", lab.id("docs"), "--scope", "user"}, folder("office"));
    pass();
    EXPECT_TRUE(find("office", "docs")->enabled);

    // Again, within the hour and with studio unchanged: that step was tried, so it stays off.
    cli.must({"disable", lab.id("docs"), "--scope", "user"}, folder("office"));
    pass();
    EXPECT_FALSE(find("office", "docs")->enabled);

    // With the 61 seconds in each pass, the next try comes 61 + 3600 + 61 = 3722 seconds after the
    // one that turned docs on, well over the hour.
    scheduler->advance(Seconds(3600));
    pass();
    EXPECT_TRUE(find("office", "docs")->enabled) << "an hour on, it is due again";
}

// A plugin that runs code is held back from the pass, listed as waiting and announced, until
// review() and its confirmation let it through.
TEST_F(BoardFollowClaudeTest, PluginsThatRunCodeWaitForTheUser) {
    install("studio", {"runner"});
    pass();
    EXPECT_FALSE(find("office", "runner"));
    EXPECT_EQ(board->waiting().at("office"), std::vector<std::string>{lab.id("runner")});
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, "Office has plugins waiting");
    EXPECT_EQ(notifier->posted[0].body, "They run code or need a sign-in. Open Plugins in Ambervale to look at them.");

    // Runner is still waiting after this second pass, yet neither the notification nor the waiting
    // entry is doubled.
    pass();
    EXPECT_EQ(notifier->posted.size(), 1u) << "announced once";
    EXPECT_EQ(board->waiting().at("office").size(), 1u);

    board->review("office");
    ASSERT_TRUE(board->ask());
    EXPECT_EQ(board->ask()->title, "Let Office have runner?");
    board->ask()->confirm();
    // Checked before settle(): the confirmation itself clears the entry. The same check after the
    // pass shows that the pass did not list runner again.
    EXPECT_FALSE(board->waiting().count("office"));
    settle(); // the confirmation started the pass at once
    ASSERT_TRUE(find("office", "runner"));
    EXPECT_TRUE(find("office", "runner")->enabled) << "allowed, so it stays on";
    EXPECT_EQ(messageText(), "Office is in line with Studio: runner.");
    EXPECT_FALSE(board->waiting().count("office"));
}

// Covers a damaged plugin list and then a missing folder. If either were taken for a leader with
// no plugins, the pass would remove notes from office, since notes is managed.
TEST_F(BoardFollowClaudeTest, ALeaderThatCannotBeReadChangesNothingInOffice) {
    const fs::path leaderFile = folder("studio") / "plugins/installed_plugins.json";
    const std::string good = testing::slurp(leaderFile);
    const std::string before = officeFiles();

    testing::spit(leaderFile, "this is not JSON");
    pass();
    EXPECT_EQ(officeFiles(), before);
    EXPECT_TRUE(find("office", "notes"));
    EXPECT_EQ(board->follows().at("office").managed, std::set<std::string>{lab.id("notes")});

    // The good file goes back first, so the second half tests the missing folder alone.
    testing::spit(leaderFile, good);
    fs::rename(folder("studio"), home.path() / "studio-moved");
    pass();
    EXPECT_EQ(officeFiles(), before);
    EXPECT_EQ(board->follows().at("office").managed, std::set<std::string>{lab.id("notes")});
    EXPECT_EQ(messageText(), "Office is in line with Studio: notes.") << "from the first pass, untouched";
}

} // namespace
} // namespace ambervale::app
