// The move-session window over the model: a preset from the Sessions page keeps its session, the
// suggested target and its budget label, the choices for the original, the confirmation, a failed
// move and Back, a request that comes while a move runs, a window closed mid-move, and outside
// text shown as it is, on one line.

#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "app/widgets/movesession/MoveSessionView.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/Time.h"
#include "core/profiles/ProfileRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace ambervale;
using namespace ambervale::app;
using messaging::SessionRecord;
namespace fs = std::filesystem;

namespace {

// Runs the move-session window over a model whose background work runs when a test asks for it.
// Two accounts, Alpha and Bravo, share one app path, and Alpha has three transcripts: s1 and s2
// also get sidebar records, t1 stays without one. A test fills the sidebar, process listing or
// registry, makes the model, and lets shown() start the view on a waiting request or on Alpha. It
// then acts through widgets found by object name, or through the view's own methods, and calls
// runBackground() for results to arrive. Checks placed before that call see the window in
// mid-work.
class MoveSessionViewTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        alpha = ambervale::testing::makeAccount("alpha", claudeApp);
        bravo = ambervale::testing::makeAccount("bravo", claudeApp);
        // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no
        // test runs with an account missing from the registry.
        for (const auto& p : {alpha, bravo})
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
        history("s1");
        history("s2");
        // t1 gets a transcript here but model() puts no record for it in the sidebar, which is
        // what makes it a terminal-only session.
        history("t1");
    }

    // Writes a transcript with one user row. The folder is the session's cwd with dashes for
    // slashes (/work/app becomes -work-app) and the file name is the session id, so a test that
    // adds rows later must use the same path.
    void history(const std::string& id) const {
        const fs::path path = fs::path(alpha.code->configDir) / "projects" / "-work-app" / (id + ".jsonl");
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(path, R"({"type":"user","cwd":"/work/app"})"
                                       "\n");
    }
    // Makes the same session twice: as a JSON record under Alpha's desktop data folder and as the
    // entry returned for the sidebar. Their ids must agree. For "s1" both have sessionId
    // "local_s1" and cliSessionId "s1", and the second matches the transcript s1.jsonl.
    sessions::AppSession record(const std::string& id, const std::string& title, double at) const {
        const fs::path path =
            fs::path(alpha.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / ("local_" + id + ".json");
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(
            path, Json{{"sessionId", "local_" + id}, {"cliSessionId", id}, {"recordKind", "ccd"}}.dump());
        sessions::AppSession s;
        s.path = path.string();
        s.sessionId = "local_" + id;
        s.cliSessionId = id;
        s.title = title;
        s.cwd = "/work/app";
        s.lastActivity = fromEpochSeconds(at);
        return s;
    }

    // The sidebar is filled before the model is made, and the background run lets the model's
    // first reads finish. s1 at 2000 seconds is newer than s2 at 1000, so s1 is the session a
    // window without a preset selects.
    std::unique_ptr<AppModel> model() {
        (*sidebar)["alpha"] = {record("s1", "Newest", 2000), record("s2", "Older", 1000)};
        auto m = makeModel();
        scheduler->runBackground();
        return m;
    }

    // The view started on Alpha (the default account comes first otherwise).
    std::unique_ptr<MoveSessionView> shown(AppModel& m) {
        // A request that the test has already set is left alone; overwriting it here would lose
        // the preset session.
        if (!m.moveRequest())
            m.setMoveRequest(MoveRequest{.from = "alpha", .session = std::nullopt});
        auto view = std::make_unique<MoveSessionView>(m);
        view->start();
        scheduler->runBackground();
        return view;
    }

    // Gives null when no descendant has both this name and type W. The tests use that to show that
    // a choice was not built at all, as opposed to built and hidden.
    template <typename W = QWidget> static W* child(QWidget& view, const std::string& name) {
        return view.findChild<W*>(QString::fromStdString(name));
    }
    static bool moveOn(QWidget& view) { return child<QPushButton>(view, "moveSession.move")->isEnabled(); }

    // A live session of Alpha in the snapshot.
    void live(const std::string& id, const std::string& name, std::optional<std::string> status) {
        // The snapshot holds just this one session, under Alpha's sessions folder. The id must be
        // that of a transcript for the window to join the two.
        messaging::TrellSnapshot snapshot;
        SessionRecord r(*alpha.sessionsDir(), 77, name);
        r.sessionId = id;
        r.status = std::move(status);
        snapshot.sessions = {r};
        publish(snapshot);
    }

    // home belongs to the base fixture, which is constructed first, so it can be used in this
    // initializer.
    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    profiles::ClaudeProfile alpha;
    profiles::ClaudeProfile bravo;
};

TEST_F(MoveSessionViewTest, APresetFromTheSessionsPageKeepsItsSession) {
    auto m = model();
    // Published before the Sessions page is built, so the page has a running row for s2 whose move
    // button can be found below.
    live("s2", "older", std::nullopt);
    // The Sessions page's "Move…" sets the request and opens the window.
    std::vector<std::string> opened;
    // Records the window id instead of opening a window, so the request stays in the model until
    // shown() makes the view.
    m->openWindow = [&](const std::string& id) { opened.push_back(id); };
    SessionsPage page(*m);
    QPushButton* moveButton = nullptr;
    // Several buttons on the page are named "move". The last one that is not hidden, or that sits
    // directly in a running session's row, is taken; the request checked after the click proves
    // that it was the one for s2.
    for (auto* b : page.findChildren<QPushButton*>("move"))
        if (!b->isHidden() || b->parentWidget()->objectName().startsWith("sessions.running."))
            moveButton = b;
    ASSERT_TRUE(moveButton);
    moveButton->click();
    EXPECT_EQ(opened, std::vector<std::string>{"move-session"});
    ASSERT_EQ(m->moveRequest(), (MoveRequest{.from = "alpha", .session = std::string("s2")}));

    // shown() finds the button's request waiting and adds none of its own, so what the view shows
    // comes from the Sessions page.
    auto view = shown(*m);
    EXPECT_FALSE(m->moveRequest()) << "taken over";
    EXPECT_EQ(view->fromID(), "alpha");
    EXPECT_EQ(view->sessionID(), "s2") << "not the newest: the preset";
    EXPECT_EQ(child<ValueText>(*view, "moveSession.header")->fullText(), "Move \u201COlder\u201D");
    // "app" is the last part of the cwd /work/app, and a live session published without a status
    // reads as "open, idle".
    EXPECT_EQ(child<ValueText>(*view, "moveSession.facts")->fullText(), "app \u00B7 $0.00 this week \u00B7 open, idle");
    EXPECT_EQ(view->toID(), "(default)") << "no budgets, nothing spent: the first other account";
    EXPECT_EQ(child<QComboBox>(*view, "moveSession.session")->currentText(), "Older  \u00B7  app");

    // A new request while the window is open starts it again with its own session.
    m->setMoveRequest(MoveRequest{.from = "alpha", .session = std::string("s1")});
    // There is no second start() here: the open view takes the new request by itself.
    scheduler->runBackground();
    EXPECT_EQ(view->sessionID(), "s1");
    EXPECT_FALSE(m->moveRequest());
}

TEST_F(MoveSessionViewTest, TheTargetItsBudgetLabelAndTheOriginalsChoices) {
    // With Carol and the default account there are two other targets without a budget, so Bravo
    // can't be suggested for want of a choice.
    ASSERT_TRUE(profiles::ProfileRegistry::add(ambervale::testing::makeAccount("carol", claudeApp)).ok());
    auto m = model();
    // One cent is enough to change the suggestion, which is the default account when no budget is
    // set.
    ASSERT_TRUE(m->setBudget(0.01, bravo));
    auto view = shown(*m);
    // With no spending anywhere, Bravo's budget gives it the most headroom.
    EXPECT_EQ(view->toID(), "bravo");
    auto* to = child<QComboBox>(*view, "moveSession.to");
    // Items are looked up by the account id kept as their data, since the visible text carries the
    // budget. Nothing is spent, so the whole $0.01 is left.
    EXPECT_EQ(to->itemText(to->findData("bravo")), "Bravo ($0.01 left this week)");
    EXPECT_EQ(to->findData("alpha"), -1) << "the source is no target";

    // Claude Alpha is closed: "Remove it" only, and a "now" from before becomes "when closed".
    view->setOriginal(OriginalMode::removeNow);
    // Going to Bravo and back makes the view work out the original's choices for Alpha again, and
    // there the stored removeNow no longer fits.
    view->setFromID("bravo");
    view->setFromID("alpha");
    scheduler->runBackground();
    EXPECT_EQ(view->original(), OriginalMode::removeWhenClosed);
    // One row serves both situations: it keeps the name removeWhenClosed and changes its detail
    // text when there is no open app to wait for.
    auto* remove = child<ChoiceRow>(*view, "moveSession.original.removeWhenClosed");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->detail()->text(), "Claude Alpha isn't open, so it's removed right away.");
    EXPECT_FALSE(child(*view, "moveSession.original.removeNow"));
    EXPECT_TRUE(remove->isChecked());

    // "Keep it" hides the delete box; its value stays and goes with the move.
    child<QCheckBox>(*view, "moveSession.delete")->click();
    child<ChoiceRow>(*view, "moveSession.original.keep")->click();
    EXPECT_EQ(view->original(), OriginalMode::keep);
    EXPECT_TRUE(child(*view, "moveSession.deleteBox")->isHidden());
    EXPECT_TRUE(view->deleteOriginal());

    // The rows exclude each other, so picking the terminal must also untick adding to the app.
    child<ChoiceRow>(*view, "moveSession.after.terminal")->click();
    EXPECT_EQ(view->after(), AfterMove::terminal);
    EXPECT_TRUE(child<ChoiceRow>(*view, "moveSession.after.terminal")->isChecked());
    EXPECT_FALSE(child<ChoiceRow>(*view, "moveSession.after.addToApp")->isChecked());
}

TEST_F(MoveSessionViewTest, ATerminalOnlySessionWhileClaudeRunsOffersRemoveItAndKeepIt) {
    {
        // The listing is shared with the code that reads it, hence the lock. The block gives the
        // mutex back before model() runs background work; holding it longer could block that
        // reader.
        std::lock_guard lock(listing->mutex);
        listing->text =
            "5100 " + claudeApp.string() + "/Contents/MacOS/Claude --user-data-dir=" + alpha.desktop->dataDir + "\n";
    }
    auto m = model();
    // The choices below depend on Claude Alpha counting as open, so the test stops here if the
    // process line was not matched to Alpha's data folder.
    ASSERT_TRUE(m->desktopRunning(alpha));
    // The live entry has t1's transcript id, and no sidebar record goes with it.
    live("t1", "in a terminal", "idle");
    m->setMoveRequest(MoveRequest{.from = "alpha", .session = std::string("t1")});
    auto view = shown(*m);
    ASSERT_EQ(view->sessionID(), "t1");
    EXPECT_FALSE(child(*view, "moveSession.original.removeNow")) << "no record: nothing to restart for";
    auto* remove = child<ChoiceRow>(*view, "moveSession.original.removeWhenClosed");
    ASSERT_TRUE(remove);
    // The removeWhenClosed row has a third wording here: with no record in the app, removing the
    // original means stopping it in its terminal.
    EXPECT_EQ(remove->detail()->text(), "Stops it in its terminal; the history stays on disk.");
    EXPECT_TRUE(child(*view, "moveSession.original.keep"));

    // A session with its record while Claude runs: now, when it closes, keep.
    view->setSessionID("s1");
    // The choices follow the selected session at once; no background run stands between the
    // selection and this check.
    EXPECT_TRUE(child(*view, "moveSession.original.removeNow"));
    EXPECT_EQ(child<ChoiceRow>(*view, "moveSession.original.removeWhenClosed")->detail()->text(),
              "It stays in the sidebar until then. Don't keep using it.");
}

TEST_F(MoveSessionViewTest, ConfirmationFailureBackAndARequestThatComesWhileMoving) {
    auto m = model();
    // Busy in its registry: the move stops at its check.
    processes->add(5200, {.startTicks = 1});
    // The entry must agree with the process added above: pid 5200 in both, and procStart "1" for
    // startTicks 1. Then it counts as a session that is still running, and its busy status stops
    // the move.
    ambervale::testing::ClaudeCodeAccount(alpha.code->configDir)
        .session(5200, "builder", {{"sessionId", "s1"}, {"status", "busy"}, {"procStart", "1"}});
    auto view = shown(*m);
    ASSERT_EQ(view->sessionID(), "s1");
    EXPECT_FALSE(moveOn(*view)) << "box unticked";
    // Return presses Move Session, the default button, from anywhere in the window; nothing while it is off.
    view->show();
    // Qt gives a widget the keyboard focus only in the active window, so the window is activated
    // before setFocus() and the key presses.
    QApplication::setActiveWindow(view.get());
    auto* confirm = child<QCheckBox>(*view, "moveSession.confirm");
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_Return);
    EXPECT_FALSE(view->working());
    confirm->click();
    EXPECT_TRUE(moveOn(*view));

    // No background run follows yet, so the move is held at its beginning and the working page can
    // be looked at. Return doesn't toggle a checkbox, so the tick made by the click is still
    // there.
    QTest::keyClick(confirm, Qt::Key_Return);
    EXPECT_TRUE(view->working());
    EXPECT_TRUE(child(*view, "moveSession.form")->isHidden());
    EXPECT_FALSE(child(*view, "moveSession.working")->isHidden());
    EXPECT_FALSE(child<QPushButton>(*view, "moveSession.done")->isEnabled());

    // A request while moving waits: the progress stays.
    m->setMoveRequest(MoveRequest{.from = "alpha", .session = std::string("s2")});
    EXPECT_TRUE(view->working());
    // The request is still in the model, so the view has not taken it and can do so later.
    EXPECT_TRUE(m->moveRequest());

    // Now the held move runs and ends at the busy check.
    scheduler->runBackground();
    EXPECT_FALSE(view->working());
    // finished() is true after a failed move as well; failure() is what tells the two outcomes
    // apart.
    EXPECT_TRUE(view->finished());
    // The message has the sidebar title "Newest", not the name "builder" from the registry entry.
    EXPECT_EQ(view->failure(), std::optional<std::string>("\"Newest\" is working right now. Try again when its dot "
                                                          "is green."));
    EXPECT_FALSE(child(*view, "moveSession.failure")->isHidden());
    auto* back = child<QPushButton>(*view, "moveSession.back");
    EXPECT_FALSE(back->isHidden());
    EXPECT_TRUE(child<QPushButton>(*view, "moveSession.done")->isEnabled());

    // Back takes the waiting request.
    back->click();
    scheduler->runBackground();
    EXPECT_FALSE(view->finished());
    EXPECT_FALSE(child(*view, "moveSession.form")->isHidden());
    // The form held s1 before the move, so s2 can only come from the request that waited.
    EXPECT_EQ(view->sessionID(), "s2");
    EXPECT_FALSE(m->moveRequest());

    // Without a request, Back leaves the form as it was, the box still ticked.
    ambervale::testing::ClaudeCodeAccount(alpha.code->configDir)
        .session(5200, "builder", {{"sessionId", "s2"}, {"status", "busy"}, {"procStart", "1"}});
    // This click must turn the box on, since confirmed() is checked below. Taking the waiting
    // request had therefore cleared the earlier tick.
    child<QCheckBox>(*view, "moveSession.confirm")->click();
    view->move();
    scheduler->runBackground();
    ASSERT_TRUE(view->failure());
    // Nothing waits in the model this time, so Back restores the form at once and no background
    // run is needed.
    view->back();
    EXPECT_TRUE(view->confirmed());
    EXPECT_TRUE(moveOn(*view));
    EXPECT_EQ(view->sessionID(), "s2");

    // Closed mid-move: the move goes on in the model; nothing reaches the window. A request that
    // came meanwhile waits for the next opening.
    view->move();
    m->setMoveRequest(MoveRequest{.from = "alpha", .session = std::string("s1")});
    EXPECT_TRUE(m->moveRequest());
    // The move is still queued when the view is destroyed. The background run that follows is
    // where a late result would reach a deleted window, so this order is the point of the check.
    view.reset();
    scheduler->runBackground();
    // start() is not called here: showing the window is enough for it to begin and take the
    // request.
    MoveSessionView reopened(*m);
    reopened.show();
    scheduler->runBackground();
    EXPECT_EQ(reopened.sessionID(), "s1");
    EXPECT_FALSE(m->moveRequest());
}

TEST_F(MoveSessionViewTest, TheFactsAndTheFirstReplyComeFromTheScannedTranscript) {
    // One reply of 1,000 input, 200 output, 300 cache-write and 8,500 cache-read tokens at $3 a
    // million input tokens, a minute ago, in the history of s1.
    const fs::path file = fs::path(alpha.code->configDir) / "projects" / "-work-app" / "s1.jsonl";
    // The time is counted back from the scheduler's clock, not the system's, so the row's age
    // doesn't depend on when the test runs.
    Json row = {{"type", "assistant"},
                {"timestamp", formatISO8601(scheduler->now() - std::chrono::seconds(60))},
                {"sessionId", "s1"},
                {"cwd", "/work/app"},
                {"requestId", "req_1"},
                {"message",
                 {{"id", "msg_1"},
                  {"model", "claude-sonnet-4"},
                  {"usage",
                   {{"input_tokens", 1000},
                    {"output_tokens", 200},
                    {"cache_creation_input_tokens", 300},
                    {"cache_read_input_tokens", 8500}}}}}};
    // Appended, so the user row from SetUp stays first. The temporary stream closes at the end of
    // this statement, which puts the row on disk before the model scans it.
    std::ofstream(file, std::ios::app) << row.dump() << "\n";
    auto m = model();
    m->refreshUsage();
    scheduler->runBackground();
    // No event loop runs in the test, so events posted during the scan are delivered by hand
    // before the records are read.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(m->usageRecords("s1", alpha).size(), 1u);

    auto view = shown(*m);
    ASSERT_EQ(view->sessionID(), "s1");
    // No live session was published, so the facts end after the week's cost and have no "open"
    // part.
    EXPECT_EQ(child<ValueText>(*view, "moveSession.facts")->fullText(), "app \u00B7 $0.01 this week");
    // The input side is 1,000 + 300 + 8,500 = 9,800 tokens, or 10,000 with the 200 of output; both
    // round to 10K. $0.06 for that many is about $6 a million, twice the input price.
    EXPECT_EQ(child<QLabel>(*view, "moveSession.cost")->text(),
              "The first reply in Default reads the whole conversation again: about 10K tokens, roughly $0.06. Run "
              "/compact in the session first to make that smaller.");
}

TEST_F(MoveSessionViewTest, OutsideTextIsLiteralOnOneLineAndCutInTheMiddle) {
    // One title with four difficulties: markup, an ampersand, a line break and far more letters
    // than fit in the window.
    const std::string hostile = "<b>x</b> R&D\n" + std::string(1000, 'y');
    auto s1 = record("s1", hostile, 2000);
    // The folder has no closing tag because the slash in it would split the path, and the facts
    // show only the last part of the cwd.
    const std::string folder = "<b>x R&D\n" + std::string(1000, 'z');
    s1.cwd = "/work/" + folder;
    (*sidebar)["alpha"] = {s1};
    // makeModel() is called directly, since model() would replace this record with its own two.
    auto m = makeModel();
    scheduler->runBackground();
    auto view = shown(*m);
    // The cut depends on the width a label gets, so the window is given its size and laid out
    // before the texts are read.
    view->resize(view->sizeHint());
    view->show();
    QCoreApplication::processEvents();
    auto* facts = child<ValueText>(*view, "moveSession.facts");
    // fullText() keeps the line break and the whole length; text() is the form on screen, on one
    // line and cut. The checks below need both.
    EXPECT_EQ(facts->fullText(), QString::fromStdString(folder + " \u00B7 $0.00 this week"));
    EXPECT_EQ(facts->textFormat(), Qt::PlainText);
    EXPECT_FALSE(facts->text().contains('\n'));
    EXPECT_TRUE(facts->text().contains(QChar(0x2026))) << "cut";
    // The line break has become a space: "R&D", a break and "zzz" read as "R&D zzz".
    EXPECT_TRUE(facts->text().startsWith("<b>x R&D zzz")) << facts->text().toStdString();
    EXPECT_TRUE(facts->text().endsWith("zzz \u00B7 $0.00 this week")) << "the week's cost kept";
    auto* header = child<ValueText>(*view, "moveSession.header");
    EXPECT_EQ(header->fullText(), QString::fromStdString("Move \u201C" + hostile + "\u201D"));
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
    EXPECT_FALSE(header->text().contains('\n'));
    EXPECT_TRUE(header->text().contains(QChar(0x2026))) << "cut";
    auto* session = child<QComboBox>(*view, "moveSession.session");
    EXPECT_FALSE(session->currentText().contains('\n'));
    EXPECT_TRUE(session->currentText().startsWith("<b>x</b> R&D "));
    // A thousand letters must not widen the window: the texts give way, not the layout.
    EXPECT_LE(view->sizeHint().width(), movesession::windowWidth);

    // Working: the failure quotes the title on one line, cut in the middle.
    processes->add(5200, {.startTicks = 1});
    ambervale::testing::ClaudeCodeAccount(alpha.code->configDir)
        .session(5200, "builder", {{"sessionId", "s1"}, {"status", "busy"}, {"procStart", "1"}});
    view->setConfirmed(true);
    view->move();
    scheduler->runBackground();
    ASSERT_TRUE(view->failure());
    auto* failure = child<QLabel>(*view, "moveSession.failureText");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    // The busy check quotes the title as text, so its markup must show literally and its line
    // break must become a space here too.
    EXPECT_TRUE(failure->text().startsWith("\"<b>x</b> R&D yyy")) << failure->text().toStdString();
    EXPECT_TRUE(failure->text().endsWith("yyy\" is working right now. Try again when its dot is green."));
    EXPECT_FALSE(failure->text().contains('\n'));
    EXPECT_TRUE(failure->text().contains(QChar(0x2026)));
    // The title alone has over 1,000 characters, so a total under 200 shows that the message was
    // shortened as text. This is a plain QLabel, which does no cutting of its own.
    EXPECT_LT(failure->text().size(), 200);
}

} // namespace
