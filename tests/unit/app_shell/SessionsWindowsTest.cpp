// From the Sessions page to the windows it opens: "Clean Up…" opens the cleanup window, which
// archives an account's broken Code-tab session; a running session's "Move…" opens the move window
// on that session, which copies it to another account and archives the original. The windows are
// the scenes' own, opened by id.

#include "app/shell/Composition.h"
#include "app/shell/Scenes.h"
#include "app/widgets/cleanup/CleanupView.h"
#include "app/widgets/movesession/MoveSessionView.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "support/AppModelFixture.h"
#include "support/CodeTabRecords.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "core/profiles/ProfileRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using AppSession = sessions::AppSession;
namespace fs = std::filesystem;

namespace {

// Plays a user's path through the cleanup and move windows by clicking their real buttons, with
// background work and time moved on by hand through the fixture's scheduler. SetUp registers two
// accounts on one app path, and TearDown closes the windows a test leaves open. Inside the test
// the order matters: records come first, then the model, then the scenes, then the page whose
// buttons open the windows. The two halves share the session "s1", which the cleanup must leave
// alone so that the move can archive it.
class SessionsWindowsTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        alpha = ambervale::testing::makeAccount("alpha", claudeApp);
        bravo = ambervale::testing::makeAccount("bravo", claudeApp);
        for (const auto& p : {alpha, bravo})
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
    }
    void TearDown() override {
        for (const auto& id : Windows::openIDs())
            Windows::close(id);
        // Runs pending deleteLater calls now. The test starts no event loop that would handle
        // them, so such objects could otherwise outlive the fixture they were made for.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AppSession record(const profiles::ClaudeProfile& p, const std::string& id, bool withHistory) const {
        return ambervale::testing::codeTabRecord(p, id, withHistory, 1'700'000'000'000LL);
    }

    // Background work and timers until `done` holds.
    void drive(const std::function<bool()>& done) {
        // At most 400 rounds of 0.25 s, so 100 s of scheduler time. Running out is not a failure
        // here: the loop just ends, so callers must check the result themselves.
        for (int i = 0; i < 400 && !done(); ++i) {
            scheduler->runBackground();
            if (!done())
                scheduler->advance(Seconds(0.25));
        }
    }

    // Searches all descendants by object name, and gives null when none of type W has it.
    template <typename W = QWidget> static W* child(QWidget& w, const std::string& name) {
        return w.findChild<W*>(QString::fromStdString(name));
    }

    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    profiles::ClaudeProfile alpha;
    profiles::ClaudeProfile bravo;
};

TEST_F(SessionsWindowsTest, FromTheSessionsPageAUserCleansUpAnAccountAndMovesASession) {
    const auto broken = record(alpha, "gone", false);
    const auto kept = record(alpha, "s1", true);
    (void)record(bravo, "b-old", true); // so that Bravo has a record folder
    (*sidebar)["alpha"] = {broken, kept};
    auto model = makeModel();
    scheduler->runBackground();
    // Must come before the clicks, since the scenes supply the windows that the page's buttons
    // open by id.
    Scenes::install(*model);
    SessionsPage page(*model);

    // Clean Up…: the cleanup window, on Alpha.
    child<QPushButton>(page, "sessions.cleanupButton")->click();
    auto* cleanup = Windows::find("cleanup") ? Windows::find("cleanup")->findChild<CleanupView*>() : nullptr;
    ASSERT_TRUE(cleanup);
    cleanup->setProfileID("alpha");
    // The button's count is read only after this pass. Of Alpha's two sessions only "gone" has no
    // history, hence "1 Session".
    scheduler->runBackground();
    auto* cleanUp = child<QPushButton>(*cleanup, "cleanup.cleanUp");
    EXPECT_EQ(cleanUp->text(), "Clean Up 1 Session");
    cleanUp->click();
    drive([&] { return cleanup->outcome().has_value(); });
    ASSERT_TRUE(cleanup->outcome());
    EXPECT_EQ(cleanup->outcome()->message, "1 session archived. Claude Alpha shows the change when you open it.");
    EXPECT_TRUE(sessions::SessionMover::isArchived(broken.path));
    EXPECT_FALSE(sessions::SessionMover::isArchived(kept.path));
    child<QPushButton>(*cleanup, "cleanup.dismiss")->click();
    EXPECT_FALSE(Windows::find("cleanup"));

    // A running session's Move…: the move window on that session.
    messaging::TrellSnapshot snapshot;
    messaging::SessionRecord live(*alpha.sessionsDir(), 4242, "fixer");
    // The same id as the kept record, which links the running session to the record archived at
    // the end.
    live.sessionId = "s1";
    live.status = "idle";
    snapshot.sessions = {live};
    publish(snapshot);
    QWidget* row = child(page, "sessions.running." + live.id());
    ASSERT_TRUE(row);
    auto* moveButton = row->findChild<QPushButton*>("move");
    // isHidden() rather than isVisible(): the page itself is never shown, and a child of an
    // unshown window doesn't count as visible.
    ASSERT_TRUE(moveButton && !moveButton->isHidden());
    moveButton->click();
    auto* move = Windows::find("move-session") ? Windows::find("move-session")->findChild<MoveSessionView*>() : nullptr;
    ASSERT_TRUE(move);
    scheduler->runBackground();
    EXPECT_EQ(move->fromID(), "alpha");
    EXPECT_EQ(move->sessionID(), "s1");
    move->setToID("bravo");
    child<QCheckBox>(*move, "moveSession.confirm")->click();
    child<QPushButton>(*move, "moveSession.move")->click();
    drive([&] { return move->finished(); });
    EXPECT_EQ(move->failure(), std::nullopt);
    // Asserted first so that index 1 exists; only the second step's words are fixed.
    ASSERT_GE(move->steps().size(), 3u);
    EXPECT_EQ(move->steps()[1], "Copied the conversation to Bravo");
    EXPECT_TRUE(sessions::SessionMover::historyFile("s1", bravo.code->configDir));
    EXPECT_TRUE(sessions::SessionMover::isArchived(kept.path)) << "the original, archived";
    auto* done = child<QPushButton>(*move, "moveSession.done");
    EXPECT_TRUE(done->isEnabled());
    done->click();
    EXPECT_FALSE(Windows::find("move-session"));
}

} // namespace
