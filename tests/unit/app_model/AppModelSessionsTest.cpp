// The model's sessions and allow lists, opening windows, the warnings and the wrong-account repair,
// over fakes of the desktop and the running programs.

#include "support/AppModelFixture.h"

#include "core/common/FileIO.h"
#include "core/messaging/ConfigStore.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileRegistry.h"

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::messaging::SessionRecord;
using ambervale::messaging::TrellSnapshot;
using ambervale::sessions::AppSession;

namespace {

// Checks how the model combines the sidebar sessions on disk, the live sessions of a published
// snapshot and the allow lists of its configuration. Files and fakes are set up before
// makeModel(), because construction already reads them and may at once ask a running copy of
// Claude to quit. The wrong-account tests follow one such copy, pid 4242, whose start ticks tell
// one launch from the next. What became of a repair is read from the notes, the warnings and
// lastError().
SessionRecord live(const std::string& account, std::int32_t pid, std::string name, std::string sessionID) {
    SessionRecord r(account, pid, std::move(name));
    r.sessionId = std::move(sessionID);
    return r;
}

// A task id makes the session a scheduled run; without one it is an ordinary session.
AppSession codeTab(std::string cliSessionId, std::optional<std::string> scheduled = std::nullopt) {
    AppSession s;
    s.cliSessionId = std::move(cliSessionId);
    s.scheduledTaskId = std::move(scheduled);
    return s;
}

class AppModelSessionsTest : public fixtures::AppModelFixture {
protected:
    // A history file for the session in the default account's Claude Code folder.
    void history(const std::string& id) {
        const auto dir = home.path() / ".claude" / "projects" / "-work-app";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(writeFileAtomic(dir / (id + ".jsonl"), "{}\n").ok());
    }
    // Live session records name their account by this folder, so a record with another path
    // belongs to a different account.
    std::string defaultSessions() const { return (home.path() / ".claude" / "sessions").string(); }
};

TEST_F(AppModelSessionsTest, SessionsPutAllowedFirstAndLeaveOutScheduledRuns) {
    // "s-nohistory" gets no file on purpose, so three of the four sidebar sessions below are kept.
    for (const char* id : {"s-sched", "s-idle", "s-b"})
        history(id);
    (*sidebar)["(default)"] = {codeTab("s-sched", "task-1"), codeTab("s-idle"), codeTab("s-nohistory"), codeTab("s-b")};
    auto model = makeModel();
    ASSERT_EQ(model->sidebarSessions().at("(default)").size(), 3u) << "only sessions with a history are kept";

    auto config = model->config();
    ASSERT_EQ(config.accounts.size(), 1u);
    config.accounts[0].allowedSessions = {"bravo"};
    config.accounts[0].enabled = false; // the allow list counts even for an account switched off
    model->setConfig(config);
    const std::string dir = defaultSessions();
    TrellSnapshot snapshot;
    // Two of the four remain. "charlie" drops out because its session id is the scheduled run of
    // the sidebar, and the second "bravo" because its folder is another account's. The first
    // "bravo" then moves ahead of "alpha" because it is on the allow list.
    snapshot.sessions = {live(dir, 10, "alpha", "s-a"), live(dir, 11, "bravo", "s-b"),
                         live(dir, 12, "charlie", "s-sched"), live("/elsewhere", 13, "bravo", "s-x")};
    publish(snapshot);

    std::vector<std::string> names;
    for (const auto& r : model->sessions(model->config().accounts[0]))
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"bravo", "alpha"}));

    std::vector<std::string> idle;
    // Of the three sidebar sessions kept, "s-sched" is scheduled and "s-b" is running as "bravo",
    // which leaves "s-idle".
    for (const auto& s : model->idleSidebarSessions(model->config().accounts[0]))
        idle.push_back(s.cliSessionId);
    EXPECT_EQ(idle, std::vector<std::string>{"s-idle"}) << "running and scheduled sessions are not idle";
}

TEST_F(AppModelSessionsTest, SetAllowedDedupesSortsAndSaves) {
    auto model = makeModel();
    // A copy taken before the first step, so its own allow list stays empty. The second step still
    // yields "alpha" and "zulu", which shows that the model edits the list it holds and not the
    // one passed in.
    auto account = model->config().accounts.at(0);
    struct Step {
        const char* name;
        bool on;
        std::vector<std::string> expected;
    };
    // Each step starts from the list the one before it left. Adding "zulu" twice keeps one entry
    // and removing an unknown name changes nothing, yet these steps too are saved and sent to the
    // service.
    const Step steps[] = {
        {"zulu", true, {"zulu"}},   {"alpha", true, {"alpha", "zulu"}}, {"zulu", true, {"alpha", "zulu"}},
        {"zulu", false, {"alpha"}}, {"missing", false, {"alpha"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + (step.on ? " on" : " off"));
        const auto updates = service->updates.size();
        model->setAllowed(step.name, account, step.on);
        EXPECT_EQ(model->config().accounts[0].allowedSessions, step.expected);
        EXPECT_EQ(messaging::ConfigStore::load().accounts.at(0).allowedSessions, step.expected);
        EXPECT_EQ(service->updates.size(), updates + 1);
    }

    // An account the configuration does not hold: nothing changes, nothing is saved.
    messaging::AccountConfig stranger;
    stranger.sessionsDir = "/nowhere/sessions";
    const auto updates = service->updates.size();
    changes.clear();
    model->setAllowed("alpha", stranger, true);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(service->updates.size(), updates);
}

TEST_F(AppModelSessionsTest, ShowOpensSectionsAndWindows) {
    auto model = makeModel();
    std::vector<std::string> opened;
    int activations = 0;
    model->openWindow = [&](const std::string& id) { opened.push_back(id); };
    model->activateApplication = [&] { ++activations; };

    // A section name selects the section and opens the window "main", while "doctor" opens a
    // window of its own name. Each call also activates the application once.
    model->show("usage");
    EXPECT_EQ(model->mainSection(), MainSection::usage);
    model->show("main");
    EXPECT_EQ(model->mainSection(), MainSection::usage) << "the main window alone keeps the section";
    model->show("doctor");
    EXPECT_EQ(opened, (std::vector<std::string>{"main", "main", "doctor"}));
    EXPECT_EQ(activations, 3);
}

// Accounts "studio" and "office" with Claude desktop sides, signed in to the same Claude account.
class WrongAccountTest : public AppModelSessionsTest {
protected:
    void SetUp() override {
        for (const char* name : {"studio", "office"}) {
            profiles::ClaudeProfile p;
            p.name = name;
            const auto data = home.path() / ".config" / (std::string("Claude-") + name);
            std::filesystem::create_directories(data);
            // The same account id in both data folders is what makes the two a shared pair.
            ASSERT_TRUE(writeFileAtomic(data / "config.json", R"({"lastKnownAccountUuid":"same"})").ok());
            p.desktop = profiles::ClaudeProfile::Desktop{.dataDir = data.string(), .appPath = "", .claudeAppPath = ""};
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
        }
        copy = profiles::DesktopInstances::privateCopyPath("studio");
        std::lock_guard lock(listing->mutex);
        // The command is the path of studio's private copy with nothing after it. The warnings
        // report this as studio's Claude being open on the Default account.
        listing->text = "4242 " + copy + "/Contents/MacOS/Claude\n";
    }
    // The launch time is counted back from the scheduler's clock, so the age is exact. Without
    // this call pid 4242 appears in the process listing alone, with no launch time known.
    void running(Seconds age) {
        platform::RunningApplication app;
        app.pid = 4242;
        app.launchDate = scheduler->now() - std::chrono::duration_cast<TimePoint::duration>(age);
        app.executable = copy + "/Contents/MacOS/Claude";
        app.startTicks = 77;
        applications->running[4242] = app;
    }
    std::string copy;
};

TEST_F(WrongAccountTest, WarningsReportTheWrongAccountAndOneSharedPair) {
    auto model = makeModel();
    EXPECT_EQ(model->warnings(), (std::vector<std::string>{
                                     "Studio's Claude is open on the Default account instead. Quit it and open it "
                                     "from here.",
                                     "Office and Studio are signed in to the same Claude account. Sign out of one and "
                                     "sign in again with nothing else open.",
                                 }))
        << "the shared pair once, by the account whose id sorts first";
}

TEST_F(WrongAccountTest, ACopyUnderAMinuteOldIsQuitAndReopenedOnce) {
    struct Case {
        double age;
        bool repaired;
    };
    for (const Case c : {Case{60.0, false}, Case{59.0, true}}) {
        SCOPED_TRACE(c.age);
        applications->terminated.clear();
        // The copy must be running before the model is built, since the repair is decided during
        // construction. The clock stands still, so the age seen there is exactly this one.
        running(Seconds(c.age));
        auto model = makeModel();
        scheduler->runBackground();
        if (!c.repaired) {
            EXPECT_TRUE(applications->terminated.empty()) << "a copy 60 s old or more is left alone";
            EXPECT_EQ(model->warnings().size(), 2u) << "the warning still reports it";
            continue;
        }
        EXPECT_EQ(applications->terminated, std::vector<std::int32_t>{4242});
        // By now the notes hold the outcome alone. The next test reads the note that stands while
        // the copy is still expected to quit.
        EXPECT_EQ(model->lastNotes(), std::vector<std::string>{"Reopened Claude Studio on its own account."});
    }
}

TEST_F(WrongAccountTest, ACopyThatDoesNotQuitIsReportedAndNotAskedAgain) {
    // The fake records the request to quit but keeps the application running.
    applications->quitsWhenAsked = false;
    running(Seconds(5));
    auto model = makeModel();
    EXPECT_EQ(model->lastNotes(), std::vector<std::string>{
                                      "Claude Studio was opened on the wrong account. Reopening it on the right one…"});
    // The wait ends between 9.9 s and 10.3 s after the request: no error at the first, the error
    // at the second.
    scheduler->advance(Seconds(9.9));
    EXPECT_FALSE(model->lastError());
    scheduler->advance(Seconds(0.4));
    EXPECT_EQ(model->lastError(),
              "Claude Studio is open on the Default account and did not quit. Quit it, then open it from Ambervale.");

    // The copy is now about 15 s old, still young enough for a repair. It is left alone because
    // this launch, known by its start ticks of 77, has already been asked.
    refresh(*model);
    EXPECT_EQ(applications->terminated, std::vector<std::int32_t>{4242}) << "one repair per launch, never a loop";

    model->setAutoFixWrongAccount(false);
    // New ticks would allow another repair, so only the switch can be what holds it back here.
    applications->running[4242].startTicks = 78; // a new launch of the copy
    refresh(*model);
    EXPECT_EQ(applications->terminated.size(), 1u) << "with the switch off nothing is quit";
}

TEST_F(WrongAccountTest, ACopyWithABusySessionIsNotQuit) {
    running(Seconds(5));
    // The session's process 900 is a child of the copy, which is how a busy session is traced to
    // the application it would be lost with.
    tree->parents = {{900, 4242}};
    auto model = makeModel();
    ASSERT_EQ(applications->terminated.size(), 1u) << "quit at construction, before any session was known";

    // A new launch whose Code tab is working.
    applications->running[4242].startTicks = 79;
    applications->quitsWhenAsked = false;
    TrellSnapshot snapshot;
    // The session is filed under the default account's folder, since that is the account the copy
    // is open on.
    SessionRecord busy(defaultSessions(), 900, "worker");
    busy.status = "busy";
    snapshot.sessions = {busy};
    publish(snapshot);
    // Longer than the wait of about 10 s for a copy to quit, so the repair begun at construction
    // is over before the refresh looks at the new launch.
    scheduler->advance(Seconds(11));
    refresh(*model);
    EXPECT_EQ(applications->terminated.size(), 1u);
}

} // namespace
