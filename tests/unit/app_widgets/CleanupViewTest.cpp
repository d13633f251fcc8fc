// The cleanup window over the model: the account it opens on, the kind rows and their lists, the
// stepper redoing the plan, the outcome and the buttons across a cleanup and an account change, a
// refusal, a window closed while its cleanup runs, and outside text shown as it is.

#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "app/shell/Composition.h"
#include "app/widgets/cleanup/CleanupView.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/ValueText.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/sessions/PendingArchives.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <future>

using namespace ambervale;
using namespace ambervale::app;
using AppSession = sessions::AppSession;
namespace fs = std::filesystem;

namespace {

// Each test writes its records to disk and into the sidebar map, then builds a model and a view on
// top. Plans and cleanups run as scheduler work, so a widget's text is worth checking only after
// the scheduler has been pumped, which the helpers below do.
class CleanupViewTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        work = ambervale::testing::makeAccount("work", claudeApp);
        codeOnly = ambervale::testing::makeAccount("code", claudeApp);
        // Without its desktop part this account has nothing for the cleanup window to list. It
        // must be dropped before the loop below registers the account.
        codeOnly.desktop.reset();
        for (const auto& p : {codeOnly, work})
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
    }

    // A Code-tab record of `p` last active `daysAgo` days before the scheduler's now; its history is
    // written unless the session is to be broken.
    AppSession record(const profiles::ClaudeProfile& p, const std::string& id, double daysAgo, bool broken,
                      const std::string& title = "") const {
        // The "local_" prefix belongs to the record and its sessionId, while the history file uses
        // the bare id. For id "b0" the record is local_b0.json and the history b0.jsonl; the two
        // must stay paired, because a missing history is what makes a session broken.
        const fs::path path =
            fs::path(p.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / ("local_" + id + ".json");
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(
            path, Json{{"sessionId", "local_" + id}, {"cliSessionId", id}, {"recordKind", "ccd"}}.dump());
        if (!broken) {
            const fs::path history = fs::path(p.code->configDir) / "projects" / "-w" / (id + ".jsonl");
            fs::create_directories(history.parent_path());
            ambervale::testing::spit(history, "{}\n");
        }
        // The returned value is what a test puts in the sidebar map, so its ids and path have to
        // agree with the JSON just written. The path also lets a test ask afterwards whether the
        // record on disk was archived.
        AppSession s;
        s.path = path.string();
        s.sessionId = "local_" + id;
        s.cliSessionId = id;
        s.title = title.empty() ? "Session " + id : title;
        // The age is counted from the scheduler's clock, not the wall clock, so day limits come
        // out the same on every run. Fractions of a day are kept down to whole seconds: 40 days
        // become 3,456,000 seconds.
        s.lastActivity = scheduler->now() - std::chrono::seconds(std::int64_t(daysAgo * 86400));
        return s;
    }

    std::unique_ptr<AppModel> model() {
        auto m = makeModel();
        scheduler->runBackground();
        return m;
    }

    // The view shown, with its plan read.
    std::unique_ptr<CleanupView> shown(AppModel& m) {
        // A preset account has to be set on the model before this call, because appear() is what
        // takes it over. appear() only starts the plan's read; the rows hold their counts once the
        // background work has run.
        auto view = std::make_unique<CleanupView>(m);
        view->appear();
        scheduler->runBackground();
        return view;
    }

    // The search goes through all descendants, and names such as "box", "count" and "list" repeat
    // in each kind row. Look those up from the row that kind() returns, not from the whole view,
    // or the first match may belong to another kind.
    template <typename W = QWidget> static W* child(QWidget& view, const std::string& name) {
        return view.findChild<W*>(QString::fromStdString(name));
    }
    static QWidget* kind(QWidget& view, const char* id) { return child(view, std::string("cleanup.kind.") + id); }
    static QString cleanUpText(QWidget& view) { return child<QPushButton>(view, "cleanup.cleanUp")->text(); }
    static bool cleanUpOn(QWidget& view) { return child<QPushButton>(view, "cleanup.cleanUp")->isEnabled(); }
    static QString dismissText(QWidget& view) { return child<QPushButton>(view, "cleanup.dismiss")->text(); }

    // Work's Claude desktop runs, and a Claude Code session `name` works in Work.
    void workRunsWithABusySession(const std::string& name) {
        {
            // The text is replaced under the listing's own mutex, and the inner scope lets the
            // lock go before the session is written.
            std::lock_guard lock(listing->mutex);
            // The data directory in the command line ties this process to Work. It must equal
            // Work's own dataDir, or the model would not take Work's desktop as running.
            listing->text =
                "5100 " + claudeApp.string() + "/Contents/MacOS/Claude --user-data-dir=" + work.desktop->dataDir + "\n";
        }
        // The process's start tick 1 and the session's procStart "1" describe the same process, so
        // change them together. The sessionId "other" matches none of the records made by the
        // tests: the refusal is about Work being busy, not about a session on the cleanup list.
        processes->add(5200, {.startTicks = 1});
        ambervale::testing::ClaudeCodeAccount(work.code->configDir)
            .session(5200, name, {{"sessionId", "other"}, {"status", "busy"}, {"procStart", "1"}});
    }

    // Runs the view's cleanup to its end.
    void clean(CleanupView& view) {
        view.run();
        // A finished background step may start a timer and a timer may queue the next step, so the
        // two are pumped in turn. The limit of 200 rounds, 50 seconds of scheduler time, ends the
        // loop if the cleanup never does; the caller's check for an outcome then fails instead of
        // the test hanging.
        for (int i = 0; i < 200 && view.working(); ++i) {
            scheduler->runBackground();
            scheduler->advance(Seconds(0.25));
        }
        // The last advance may have queued more work after the view stopped working, so the queue
        // is run once more.
        scheduler->runBackground();
    }

    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    profiles::ClaudeProfile work;
    profiles::ClaudeProfile codeOnly;
};

TEST_F(CleanupViewTest, OnlyTwoPartAccountsAreOfferedAndAPresetIsTakenOver) {
    auto m = model();
    auto view = shown(*m);
    auto* picker = child<QComboBox>(*view, "cleanup.picker");
    // The expected rows come from cleanup::choosable, not from a fixed list, so the test does not
    // depend on which other accounts the model holds.
    const auto offered = cleanup::choosable(m->profiles());
    ASSERT_EQ(picker->count(), int(offered.size()));
    for (int i = 0; i < picker->count(); ++i)
        EXPECT_NE(picker->itemData(i).toString(), "code") << "a Claude Code account alone is not offered";
    EXPECT_EQ(view->profileID(), offered.front().id()) << "no preset: the first two-part account";

    // The view is already open on another account here; the preset takes effect at the next
    // appear().
    m->setCleanupProfile(std::string("work"));
    view->appear();
    EXPECT_EQ(view->profileID(), "work");
    EXPECT_EQ(picker->currentText(), "Claude WORK");
    EXPECT_FALSE(m->cleanupProfile()) << "taken over and cleared";
}

// The view keeps the id it was given instead of falling back to the first offered account, so a
// cleanup can't land on an account nobody chose. The picker shows no row for it, which is index
// -1.
TEST_F(CleanupViewTest, AnAccountThatIsNotOfferedShowsNothingAndCleansNothing) {
    auto m = model();
    // A Claude Code account alone, as an account removed while the window is open would be.
    m->setCleanupProfile(std::string("code"));
    auto view = shown(*m);
    EXPECT_EQ(view->profileID(), "code");
    EXPECT_EQ(child<QComboBox>(*view, "cleanup.picker")->currentIndex(), -1);
    EXPECT_TRUE(child(*view, "cleanup.body")->isHidden());
    EXPECT_EQ(cleanUpText(*view), "Clean Up");
    EXPECT_FALSE(cleanUpOn(*view));
    // The disabled button can't be clicked, so run() is called directly to show that it checks for
    // an account itself.
    view->run();
    EXPECT_FALSE(view->working()) << "nothing without an account";
}

TEST_F(CleanupViewTest, KindRowsTheirListsAndTheStepper) {
    std::vector<AppSession> records;
    // 31 sessions are one more than the 30 lines a list shows. Their ages run from 1 to 31 days,
    // so the last, b30, is also past the 30-day limit; the unused count of 1 below shows that a
    // broken session isn't counted a second time as unused.
    for (int i = 0; i < 31; ++i)
        records.push_back(record(work, "b" + std::to_string(i), 1 + i, true, i == 0 ? "<b>x</b> R&D\nnext" : ""));
    // This one has a history, so it is not broken. At 40 days it is unused under the limit of 30
    // and no longer so under 44, which the stepper part relies on.
    records.push_back(record(work, "old", 40, false));
    (*sidebar)["work"] = records;
    auto m = model();
    m->setCleanupProfile(std::string("work"));
    auto view = shown(*m);

    EXPECT_EQ(child<QLabel>(*view, "cleanup.summary")->text().left(32), "Claude WORK lists 32 Code sessio")
        << "broken ones counted too";
    EXPECT_EQ(child<QLabel>(*kind(*view, "broken"), "count")->text(), "31");
    EXPECT_TRUE(child<QCheckBox>(*kind(*view, "broken"), "box")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(*kind(*view, "unused"), "box")->isChecked()) << "unused alone unticked";
    EXPECT_EQ(child<QLabel>(*kind(*view, "unused"), "count")->text(), "1");
    auto* empty = kind(*view, "empty");
    EXPECT_EQ(child<QLabel>(*empty, "count")->text(), "0");
    EXPECT_FALSE(child<QCheckBox>(*empty, "box")->isEnabled()) << "a kind with none: box off";
    EXPECT_TRUE(child(*empty, "toggle")->isHidden()) << "and no Show";
    // The ticked kinds make up the number: 31 broken, without the one unused session, whose box is
    // off.
    EXPECT_EQ(cleanUpText(*view), "Clean Up 31 Sessions");

    // Show: 30 lines and the count of the rest; the first title literal, on one line.
    auto* broken = kind(*view, "broken");
    auto* toggle = child<QAbstractButton>(*broken, "toggle");
    EXPECT_EQ(toggle->text(), "Show");
    EXPECT_TRUE(child(*broken, "list")->isHidden());
    toggle->click();
    EXPECT_EQ(toggle->text(), "Hide");
    EXPECT_FALSE(child(*broken, "list")->isHidden());
    const auto titles = broken->findChildren<ValueText*>("title");
    ASSERT_EQ(titles.size(), 30);
    // The full text keeps the line break and the markup as they came, while the text drawn is a
    // single line.
    EXPECT_EQ(titles[0]->fullText(), "<b>x</b> R&D\nnext");
    EXPECT_EQ(titles[0]->textFormat(), Qt::PlainText);
    EXPECT_FALSE(titles[0]->text().contains('\n'));
    EXPECT_EQ(broken->findChildren<QLabel*>("when")[0]->text(), "yesterday");
    EXPECT_EQ(child<QLabel>(*broken, "more")->text(), "and 1 more");
    // The open list scrolls within the window instead of making it taller than a screen.
    view->resize(view->sizeHint());
    view->show();
    QCoreApplication::processEvents();
    auto* kinds = child<QScrollArea>(*view, "cleanup.kinds");
    EXPECT_LE(kinds->height(), 320);
    EXPECT_GT(kinds->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(view->sizeHint().height(), 800);
    for (auto* line : broken->findChildren<ValueText*>("title"))
        EXPECT_GE(line->height(), line->fontMetrics().height()) << "no line squeezed";

    // The stepper: 7 to 365 by 7, and every change redoes the plan.
    auto* days = child<QSpinBox>(*kind(*view, "unused"), "days");
    EXPECT_EQ(days->minimum(), 7);
    EXPECT_EQ(days->maximum(), 365);
    EXPECT_EQ(days->singleStep(), 7);
    EXPECT_EQ(days->value(), 30);
    EXPECT_EQ(days->suffix(), " days");
    // Two steps of 7 from 30 give 44. The option changes at once, but the counts follow only when
    // the new plan's background read has run.
    days->stepBy(2);
    EXPECT_EQ(view->options().unusedDays, 44);
    scheduler->runBackground();
    EXPECT_EQ(child<QLabel>(*kind(*view, "unused"), "count")->text(), "0") << "40 days is not unused at 44";
    EXPECT_EQ(child<QLabel>(*kind(*view, "broken"), "count")->text(), "31") << "the list stays open, updated in place";
    // The row pointer was taken before the new plan, so this lookup also depends on rows being
    // updated and not replaced.
    EXPECT_EQ(broken->findChildren<ValueText*>("title").size(), 30);
}

// Two plans overlap here: the first, at 30 days, is held inside its read while the second, at 44,
// finishes. The result that arrives last is the outdated one, and the view must keep the newer.
TEST_F(CleanupViewTest, AnOlderPlanThatArrivesLastIsDropped) {
    (*sidebar)["work"] = {record(work, "u1", 40, false)};
    // The first plan's read waits until the test lets it go.
    std::atomic<bool> block{false};
    std::atomic<bool> entered{false};
    std::promise<void> release;
    // A shared_future can be copied, so capturing it does not stop the lambda from being copied
    // when it is stored as a service.
    std::shared_future<void> released = release.get_future().share();
    auto s = services();
    s.appSessions = [inner = s.appSessions, &block, &entered, released](const profiles::ClaudeProfile& p) {
        // The exchange clears the flag as it reads it, so just one read waits and the later ones
        // pass straight through.
        if (block.exchange(false)) {
            entered = true;
            released.wait();
        }
        return inner(p);
    };
    auto m = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    scheduler->runBackground();
    m->setCleanupProfile(std::string("work"));
    CleanupView view(*m);
    // Set after the model's own first reads, so that the read held is the one appear() starts.
    block = true;
    view.appear(); // at 30 days the session is unused
    ASSERT_TRUE(scheduler->runBackgroundUntil([&] { return entered.load(); }));
    view.setUnusedDays(44); // at 44 it is not
    scheduler->runBackground();
    EXPECT_EQ(child<QLabel>(*kind(view, "unused"), "count")->text(), "0");
    release.set_value();
    // The held read now delivers its plan. Had the view taken it, the count would go back to 1.
    scheduler->finishHeld();
    EXPECT_EQ(child<QLabel>(*kind(view, "unused"), "count")->text(), "0") << "the older plan came last: dropped";
    EXPECT_TRUE(view.plan().byKind.empty());
}

TEST_F(CleanupViewTest, AfterACleanupDoneThenAnAccountChangeClearsTheOutcome) {
    const auto one = record(work, "c1", 2, true);
    (*sidebar)["work"] = {one};
    // A second two-part account with a session to clean.
    const auto second = ambervale::testing::makeAccount("home", claudeApp);
    // Registered before the model is built, so that the model lists it from the start.
    ASSERT_TRUE(profiles::ProfileRegistry::add(second).ok());
    (*sidebar)["home"] = {record(second, "h1", 3, true)};
    auto m = model();
    m->setCleanupProfile(std::string("work"));
    auto view = shown(*m);
    EXPECT_TRUE(child(*view, "cleanup.when")->isHidden()) << "Claude desktop is not running";
    EXPECT_TRUE(child(*view, "cleanup.outcome")->isHidden());
    EXPECT_EQ(dismissText(*view), "Cancel");
    ASSERT_TRUE(cleanUpOn(*view));
    // Return presses Clean Up, the default button, wherever the focus is.
    view->show();
    QApplication::setActiveWindow(view.get());
    // The key goes to the picker, not to the button, so a running cleanup afterwards proves that
    // Return reached the default button from elsewhere in the window.
    child(*view, "cleanup.picker")->setFocus();
    QTest::keyClick(child(*view, "cleanup.picker"), Qt::Key_Return);
    EXPECT_TRUE(view->working());
    EXPECT_FALSE(cleanUpOn(*view)) << "off while it runs";
    // Return has already started the cleanup, so the run() inside clean() meets a view at work.
    // The outcome still counts one session.
    clean(*view);
    ASSERT_TRUE(view->outcome());
    EXPECT_TRUE(view->outcome()->ok);
    EXPECT_EQ(child<QLabel>(*view, "cleanup.outcomeText")->text(),
              "1 session archived. Claude WORK shows the change when you open it.");
    EXPECT_FALSE(child(*view, "cleanup.outcome")->isHidden());
    EXPECT_EQ(dismissText(*view), "Done");
    EXPECT_EQ(child<SymbolLabel>(*view, "cleanup.outcomeMark")->symbol(), "checkmark.circle.fill") << "in green";
    EXPECT_FALSE(cleanUpOn(*view));
    // Checks the record itself, not just the message about it.
    EXPECT_TRUE(sessions::SessionMover::isArchived(one.path));

    // Another account: no outcome, "Cancel", and Clean Up on again for its own plan.
    auto* picker = child<QComboBox>(*view, "cleanup.picker");
    const int other = picker->findData(QStringLiteral("home"));
    ASSERT_GE(other, 0);
    picker->setCurrentIndex(other);
    // Setting the index from code does not emit activated, which Qt sends for a user's choice, so
    // the signal is emitted by hand.
    emit picker->activated(other);
    scheduler->runBackground();
    EXPECT_EQ(view->profileID(), "home");
    EXPECT_FALSE(view->outcome());
    EXPECT_TRUE(child(*view, "cleanup.outcome")->isHidden());
    EXPECT_EQ(dismissText(*view), "Cancel");
    EXPECT_EQ(cleanUpText(*view), "Clean Up 1 Session");
    EXPECT_TRUE(cleanUpOn(*view));
}

TEST_F(CleanupViewTest, ARefusalLeavesCleanUpOnAndAClosedWindowGetsNothing) {
    const auto one = record(work, "r1", 2, true);
    (*sidebar)["work"] = {one};
    // This comes before the model is built, so that its first reads already find Work running.
    workRunsWithABusySession("builder");
    auto m = model();
    ASSERT_TRUE(m->desktopRunning(work));
    m->setCleanupProfile(std::string("work"));
    auto view = shown(*m);
    EXPECT_FALSE(child(*view, "cleanup.when")->isHidden());
    EXPECT_EQ(child<QRadioButton>(*view, "cleanup.whenClosed")->text(),
              "When Claude WORK next closes (nothing is interrupted)");
    EXPECT_TRUE(child<QRadioButton>(*view, "cleanup.whenClosed")->isChecked());
    child<QRadioButton>(*view, "cleanup.now")->click();
    EXPECT_EQ(view->when(), CleanupWhen::now);
    clean(*view);
    ASSERT_TRUE(view->outcome());
    EXPECT_FALSE(view->outcome()->ok);
    // rfind with position 0 matches only at the start, so this is a check of the message's
    // beginning.
    EXPECT_EQ(view->outcome()->message.rfind("Claude WORK is working in \"builder\".", 0), 0u);
    EXPECT_TRUE(cleanUpOn(*view)) << "try again, or choose when it next closes";
    EXPECT_EQ(child<SymbolLabel>(*view, "cleanup.outcomeMark")->symbol(), "xmark.octagon.fill") << "in red";
    EXPECT_EQ(dismissText(*view), "Cancel");
    // The refusal comes before anything is closed: Claude desktop was not asked to quit.
    EXPECT_TRUE(applications->terminated.empty());

    // Closed while its cleanup runs: the cleanup goes on in the model, and nothing reaches the window.
    child<QRadioButton>(*view, "cleanup.whenClosed")->click();
    view->run();
    // The view goes before the scheduler has run again, so whatever the cleanup reports from here
    // on arrives with no window left. clean() can't be used for that reason, and the loop below
    // pumps 2 seconds by itself.
    view.reset();
    for (int i = 0; i < 8; ++i) {
        scheduler->runBackground();
        scheduler->advance(Seconds(0.25));
    }
    EXPECT_EQ(sessions::PendingArchives::load().size(), 1u) << "queued all the same";
}

TEST_F(CleanupViewTest, AWorkingSessionsNameInTheRefusalIsLiteralOnOneLineAndCut) {
    (*sidebar)["work"] = {record(work, "h1", 2, true)};
    // One name carries three hazards: markup, a line break and a length of over 1000 characters.
    // The text must show the first literally, turn the second into a space and shorten the third.
    workRunsWithABusySession("<b>x</b> R&D\nnext " + std::string(1000, 'w'));
    auto m = model();
    m->setCleanupProfile(std::string("work"));
    auto view = shown(*m);
    child<QRadioButton>(*view, "cleanup.now")->click();
    clean(*view);
    auto* text = child<QLabel>(*view, "cleanup.outcomeText");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->text().startsWith("Claude WORK is working in \"<b>x</b> R&D next www"))
        << text->text().toStdString();
    // The name's last letters and the advice after it both survive, so the cut falls inside the
    // name and not at the end of the message.
    EXPECT_TRUE(text->text().endsWith("www\". Try again when it's idle, or choose \"when it next closes\"."));
    EXPECT_FALSE(text->text().contains('\n'));
    EXPECT_LT(text->text().size(), 200) << "the name cut in the middle";
    EXPECT_TRUE(text->text().contains(QChar(0x2026)));
}

} // namespace
