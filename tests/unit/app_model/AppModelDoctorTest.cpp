// The model's side of the setup checks over a temporary home, a manual scheduler and fakes: the
// facts the model hands the rules, overlapping runs, and what each fix does and when it checks again.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "core/doctor/Doctor.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/linux/AppInfo.h"

#include <QPointer>

#include <algorithm>
#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::doctor::Doctor::Check;
using ambervale::doctor::Doctor::Fix;
using ambervale::doctor::Doctor::Level;
using ambervale::messaging::SessionRecord;
using ambervale::messaging::TrellSnapshot;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t desktopPID = 5100;

// Background work held until the test runs it, one job at a time in any order; time as a manual
// scheduler's.
class StepScheduler final : public Scheduler {
public:
    TimePoint now() const override { return clock.now(); }
    void every(Seconds interval, QObject* context, std::function<void()> task) override {
        // Timers go straight to the manual clock, and background jobs alone are held back. A test
        // can thus move the time without finishing any work.
        clock.every(interval, context, std::move(task));
    }
    void after(Seconds delay, QObject* context, std::function<void()> task) override {
        clock.after(delay, context, std::move(task));
    }
    void background(QObject* context, std::function<std::function<void()>()> work) override {
        // QPointer turns null when the context is destroyed, which run() checks before the
        // continuation.
        jobs.push_back({QPointer<QObject>(context), std::move(work)});
    }
    // Runs the job at `index` and then its continuation, if its context still lives.
    void run(std::size_t index) {
        // Taken out of the list before it runs, because the job or its continuation may queue
        // another one and so move the vector's elements. New jobs join at the end: with A and B
        // queued, running A leaves B first and A's follow-up second.
        Job job = std::move(jobs.at(index));
        jobs.erase(jobs.begin() + static_cast<long>(index));
        auto then = job.work();
        // Looked at after the work, so a context that went away during the job gets no
        // continuation. The work itself runs either way.
        if (job.context && then)
            then();
    }

    struct Job {
        QPointer<QObject> context;
        std::function<std::function<void()>()> work;
    };
    std::vector<Job> jobs;
    ManualScheduler clock;
};

class AppModelDoctorTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        work = ambervale::testing::makeAccount("work", claudeApp);
        ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());
    }

    // With no scheduler given, services() uses the fixture's manual one. A test that passes its
    // own has to drive that one, as refresh() and driveUntil() act on the fixture's.
    std::unique_ptr<AppModel> model(std::shared_ptr<Scheduler> withScheduler = nullptr) {
        auto s = services(std::move(withScheduler));
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->recording);
        // Replaces the look at the real machine, so the results don't depend on whether gh is
        // installed. The counter is held by shared_ptr and stays valid for as long as the lambda
        // does.
        s.gatherFacts = [gathered = gathered](doctor::Doctor::Facts& facts) {
            ++*gathered;
            facts.ghPath = "/usr/bin/gh";
            facts.ghSignedIn = true;
        };
        auto m = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        QObject::connect(m.get(), &AppModel::changed, [this](AppModel::Field f) { changes.push_back(f); });
        return m;
    }

    // Work's Claude desktop runs: listed on its data folder and found by pid.
    void workDesktopRuns() {
        desktopRuns(desktopPID, claudeApp.string() + "/Contents/MacOS/Claude", work.desktop->dataDir);
    }

    // Runs background work and timers until `done` holds (at most 100 s of timers).
    void driveUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            scheduler->runBackground();
            // Asked again between the two steps, so the clock doesn't move on once background work
            // has met the condition. Delays that a test measures afterwards depend on that.
            if (done())
                break;
            scheduler->advance(Seconds(0.25));
        }
    }

    // The pointer leads into the given list and is good until that list is replaced, so look the
    // check up again after each run. Null means there is no such check.
    static const Check* find(const std::vector<Check>& checks, const std::string& id) {
        auto it = std::find_if(checks.begin(), checks.end(), [&](const Check& c) { return c.id == id; });
        return it == checks.end() ? nullptr : &*it;
    }

    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    std::shared_ptr<ambervale::testing::TestPlatform> desktop = std::make_shared<ambervale::testing::TestPlatform>();
    std::shared_ptr<int> gathered = std::make_shared<int>(0);
    profiles::ClaudeProfile work;
};

TEST_F(AppModelDoctorTest, TheModelsFactsReachTheRules) {
    workDesktopRuns();
    // The running process has /elsewhere where the account expects ~/.claude-work, and the
    // "work-env" check has to report the difference.
    processes->add(desktopPID, {.environment = {{"CLAUDE_CONFIG_DIR", "/elsewhere"}, {"HOME", "/h"}}});
    (*sidebar)["work"] = std::vector<sessions::AppSession>(3);
    // Built last, because the constructor reads the listing: the instance is there without a
    // refresh.
    auto m = model();
    ASSERT_EQ(m->instances().size(), 1u);

    TrellSnapshot snapshot;
    snapshot.status = messaging::TrellStatus::running();
    // One entry is a version and one a protocol number. The title asserted below names 9.9.9
    // alone.
    snapshot.untrustedVersions = {messaging::UntrustedEntry::ofVersion("9.9.9"),
                                  messaging::UntrustedEntry::ofProtocol(7)};
    // Two sessions share the name "Ambervale" in different accounts, which makes the clash. The
    // second belongs to no configured account and appears as "?", and the third has a name of its
    // own and stays out.
    snapshot.sessions = {SessionRecord{.accountID = *work.sessionsDir(), .pid = 1, .name = "Ambervale"},
                         SessionRecord{.accountID = "/nowhere/sessions", .pid = 2, .name = "Ambervale"},
                         SessionRecord{.accountID = *work.sessionsDir(), .pid = 3, .name = "other"}};
    publish(snapshot);

    EXPECT_FALSE(m->doctorRunning());
    m->runDoctor();
    EXPECT_TRUE(m->doctorRunning());
    EXPECT_TRUE(m->doctorChecks().empty());
    scheduler->runBackground();
    EXPECT_FALSE(m->doctorRunning());
    EXPECT_EQ(m->doctorCheckedAt(), scheduler->now());
    EXPECT_EQ(*gathered, 1) << "the machine's facts are gathered once per run";

    const auto& checks = m->doctorChecks();
    ASSERT_NE(find(checks, "versions"), nullptr);
    EXPECT_EQ(find(checks, "versions")->title, "New Claude Code version: 9.9.9") << "peer protocols are left out";
    ASSERT_NE(find(checks, "name-clash"), nullptr);
    // Fifteen characters cover the list of accounts and the start of the next sentence, so the
    // rest of the wording may change without breaking this.
    EXPECT_EQ(find(checks, "name-clash")->detail.substr(0, 15), "In work, ?. Ses")
        << "the account's label, or ? for an account the configuration lacks";
    ASSERT_NE(find(checks, "work-env"), nullptr) << "read from the running Claude desktop's environment";
    EXPECT_NE(find(checks, "work-env")->detail.find("/elsewhere instead of ~/.claude-work"), std::string::npos);
    EXPECT_EQ(find(checks, "work-tidy"), nullptr) << "3 sessions are too few to suggest a cleanup";
    ASSERT_NE(find(checks, "gh"), nullptr);
    EXPECT_EQ(find(checks, "gh")->level, Level::ok);
    // The count is worked out again from the list, so checks at other levels must not be part of
    // it.
    EXPECT_EQ(m->doctorIssues(), int(std::count_if(checks.begin(), checks.end(), [](const Check& c) {
                  return c.level == Level::warning || c.level == Level::problem;
              })));
    // Keeps the comparison above from passing as 0 equals 0: the unknown version and the name
    // clash both have to count.
    EXPECT_GE(m->doctorIssues(), 2);
}

TEST_F(AppModelDoctorTest, AFullSidebarSuggestsACleanUp) {
    // 60 Code-tab sessions, 12 of them unused for over a month; the rest active just now.
    std::vector<sessions::AppSession> list;
    for (int i = 0; i < 60; ++i) {
        sessions::AppSession s;
        s.sessionId = "local_" + std::to_string(i);
        s.cliSessionId = "cli-" + std::to_string(i);
        s.title = "Session " + std::to_string(i);
        s.completedTurns = 3;
        // Sessions 0 to 11 were last active 40 days ago, past the 30-day limit used below, and the
        // other 48 one minute ago. The cast turns Seconds into the time point's own duration, so
        // the result is again a TimePoint.
        s.lastActivity = scheduler->now() -
                         std::chrono::duration_cast<TimePoint::duration>(i < 12 ? Seconds(40.0 * 86400) : Seconds(60));
        s.created = s.lastActivity;
        list.push_back(s);
    }
    (*sidebar)["work"] = list;
    auto m = model();
    // The plan is asked for directly with these limits, and the check must later name the same
    // number. The two would part if the setup checks began to use other limits.
    const auto removable = m->cleanupPlan(work, {.unusedDays = 30, .emptyGrace = Seconds(3600.0)}).total();
    ASSERT_GE(removable, 10u);
    m->runDoctor();
    scheduler->runBackground();
    const Check* tidy = find(m->doctorChecks(), "work-tidy");
    ASSERT_NE(tidy, nullptr);
    EXPECT_EQ(tidy->title, "60 Code sessions in its sidebar");
    // The text up to the first space is the number: with 12 removable sessions it has to be "12".
    EXPECT_EQ(tidy->detail.substr(0, tidy->detail.find(' ')), std::to_string(removable));
    EXPECT_EQ(tidy->fix, Fix::cleanUp("work"));
}

TEST_F(AppModelDoctorTest, AnOlderRunThatEndsLastIsDropped) {
    auto steps = std::make_shared<StepScheduler>();
    auto m = model(steps);
    steps->jobs.clear(); // the first profile refresh's work is not part of this test

    // Each run first counts the removable Code-tab sessions of the two accounts with both parts
    // (default, work), one job after the other, then does the rest in one more job.
    auto settle = [&](std::size_t at) {
        // The same index serves twice: the first job leaves the list and its follow-up is added at
        // the end, which is that index again as long as the run's job was the last. A third job
        // then waits there.
        steps->run(at);
        steps->run(at);
    };
    m->runDoctor(); // run 1, with the trell on
    settle(0);
    ASSERT_EQ(steps->jobs.size(), 1u) << "run 1 waits for its last job";

    auto off = m->config();
    // The switch marks the runs: one that reports the trell as off was started after this line, so
    // the title tells whose result is shown.
    off.enabled = false;
    m->setConfig(off);
    m->runDoctor(); // run 2, with the trell off
    // Run 1's last job waits at 0, so run 2 is stepped at 1.
    settle(1);
    ASSERT_EQ(steps->jobs.size(), 2u);

    steps->run(1); // run 2 ends first
    ASSERT_NE(find(m->doctorChecks(), "trell"), nullptr);
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is off");
    EXPECT_FALSE(m->doctorRunning()) << "the run still out is older than the one shown";
    const auto checkedAt = m->doctorCheckedAt();

    // The time moves so that storing the older result would also show as a later
    // doctorCheckedAt().
    steps->clock.advance(Seconds(5));
    steps->run(0); // run 1 ends last: its result is older than what is shown
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is off");
    EXPECT_EQ(m->doctorCheckedAt(), checkedAt);
    EXPECT_FALSE(m->doctorRunning());

    // In the other order both are stored, and the checks count as running until the newer ends.
    m->runDoctor(); // run 3
    settle(0);
    auto on = m->config();
    on.enabled = true;
    m->setConfig(on);
    m->runDoctor(); // run 4
    settle(1);
    ASSERT_EQ(steps->jobs.size(), 2u);
    // Run 3 reports the trell as off although it has been switched on by now: a run keeps the
    // configuration it began with.
    steps->run(0);
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is off");
    EXPECT_TRUE(m->doctorRunning()) << "a newer run is still out";
    // Run 3 has left the list, so run 4 has moved from index 1 to 0.
    steps->run(0);
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is running");
    EXPECT_FALSE(m->doctorRunning());
}

TEST_F(AppModelDoctorTest, AWholeRunAtOnceStoresItsListAndOutranksARunStillOut) {
    auto steps = std::make_shared<StepScheduler>();
    auto m = model(steps);
    steps->jobs.clear();
    m->runDoctor(); // a run that is still out
    ASSERT_TRUE(m->doctorRunning());

    doctor::Doctor::Facts facts;
    facts.profiles = m->profiles();
    // The model's own configuration has the trell on. A result that says off can therefore only
    // come from the facts handed in.
    facts.trellEnabled = false;
    // Sets this run's time apart from the start of the waiting one, so the check of
    // doctorCheckedAt() can tell them apart.
    steps->clock.advance(Seconds(2));
    m->runDoctorNow(facts);
    // The waiting run has not reached its own gathering, so this single call belongs to
    // runDoctorNow().
    EXPECT_EQ(*gathered, 1) << "the machine's facts, gathered at once";
    ASSERT_NE(find(m->doctorChecks(), "trell"), nullptr);
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is off") << "the facts as given";
    ASSERT_NE(find(m->doctorChecks(), "gh"), nullptr);
    EXPECT_EQ(find(m->doctorChecks(), "gh")->level, Level::ok) << "with the machine's facts added";
    EXPECT_EQ(m->doctorCheckedAt(), steps->now());
    EXPECT_TRUE(m->doctorRunning()) << "left alone";

    // The run that was out ends later: it is older than the list shown.
    while (!steps->jobs.empty())
        steps->run(0);
    EXPECT_EQ(find(m->doctorChecks(), "trell")->title, "The trell is off");
    EXPECT_FALSE(m->doctorRunning());
}

TEST_F(AppModelDoctorTest, RestartIsRefusedWhileASessionWorks) {
    workDesktopRuns();
    auto m = model();
    TrellSnapshot snapshot;
    // The idle session comes first, so the message has to pick the busy one and not simply the
    // first of the account.
    snapshot.sessions = {
        SessionRecord{.accountID = *work.sessionsDir(), .pid = 1, .name = "idle one", .status = "idle"},
        SessionRecord{.accountID = *work.sessionsDir(), .pid = 2, .name = "builder", .status = "busy"}};
    publish(snapshot);
    scheduler->runBackground(); // what the model's construction left to do
    // Emptied once the leftover work is done, so the exact comparison below sees what apply()
    // caused and nothing else.
    changes.clear();

    m->apply(Fix::restartDesktop("work"));
    scheduler->runBackground(); // the account's registry, read as it is now
    EXPECT_EQ(m->lastError(), "Claude WORK is working in \"builder\". Try again when it's idle.");
    // One change and no more: a refusal starts neither a refresh nor a new run of the checks.
    EXPECT_EQ(changes, std::vector<AppModel::Field>{AppModel::Field::lastError});
    EXPECT_EQ(scheduler->pendingBackground(), 0u);
    // Thirty seconds would bring out a quit or a check that had merely been put off.
    scheduler->advance(Seconds(30));
    scheduler->runBackground();
    EXPECT_TRUE(applications->terminated.empty());
    EXPECT_FALSE(m->doctorRunning());
    EXPECT_FALSE(m->refreshing());

    // Working in its registry only, as in an account that takes no part in messaging.
    publish({});
    // Cleared so that the next message can't be the old one. The session also has another name,
    // "tester" in place of "builder".
    m->setLastError(std::nullopt);
    // The start time has to match the entry's procStart, as in the cleanup tests, for the session
    // to count as running.
    processes->add(5200, {.startTicks = 1});
    ambervale::testing::ClaudeCodeAccount(work.code->configDir)
        .session(5200, "tester", {{"sessionId", "t1"}, {"status", "busy"}, {"procStart", "1"}});
    m->apply(Fix::restartDesktop("work"));
    scheduler->runBackground();
    EXPECT_EQ(m->lastError(), "Claude WORK is working in \"tester\". Try again when it's idle.");
    scheduler->advance(Seconds(30));
    scheduler->runBackground();
    EXPECT_TRUE(applications->terminated.empty());
}

TEST_F(AppModelDoctorTest, RestartQuitsReopensAndChecksThreeSecondsLater) {
    // The default account's Claude desktop runs (it is opened as it is, without a private copy).
    desktopRuns(desktopPID, "/Applications/Claude.app/Contents/MacOS/Claude", std::nullopt);
    auto m = model();
    ASSERT_EQ(m->instances().size(), 1u);
    m->apply(Fix::restartDesktop("(default)"));
    EXPECT_FALSE(m->refreshing()) << "no refresh is made at once";

    // Quit: the instance is asked to end; once it has, Claude desktop is opened again.
    driveUntil([&] { return !desktop->recorder.requests.empty(); });
    EXPECT_EQ(applications->terminated, std::vector<std::int32_t>{desktopPID});
    ASSERT_EQ(desktop->recorder.requests.size(), 1u);
    // The target is the application itself, as the default account has no copy of its own.
    EXPECT_EQ(desktop->recorder.requests[0].target, m->profiles().front().desktop->claudeAppPath);

    EXPECT_FALSE(m->doctorRunning());
    // 2.9 s and 0.1 s make up the 3 s, so the run must start at that point and not before. The
    // time counts from the reopening, where driveUntil() stopped.
    scheduler->advance(Seconds(2.9));
    EXPECT_FALSE(m->doctorRunning());
    scheduler->advance(Seconds(0.1));
    EXPECT_TRUE(m->doctorRunning()) << "the checks run again 3 s after the reopening";
}

TEST_F(AppModelDoctorTest, CleanUpDoesNothingAndAGoneAccountOnlyChecksAgain) {
    auto m = model();
    scheduler->runBackground(); // what the model's construction left to do
    changes.clear();
    // Cleaning up needs a choice of sessions, so apply() leaves it alone: no change, no work
    // queued and no later check.
    m->apply(Fix::cleanUp("work"));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(scheduler->pendingBackground(), 0u);
    scheduler->advance(Seconds(5));
    EXPECT_FALSE(m->doctorRunning());

    // No account has the id "gone". Each of the three finds nothing to act on and reports no
    // error, but still refreshes and checks again.
    for (const Fix& fix : {Fix::restartDesktop("gone"), Fix::updateCopy("gone"), Fix::reapplyColor("gone")}) {
        SCOPED_TRACE(int(fix.kind));
        m->apply(fix);
        EXPECT_TRUE(m->refreshing());
        // The refresh is finished first, then the 1 s timer starts the checks, and the second
        // round of background work ends them so that the next case begins idle.
        scheduler->runBackground();
        scheduler->advance(Seconds(1));
        EXPECT_TRUE(m->doctorRunning());
        scheduler->runBackground();
        EXPECT_FALSE(m->doctorRunning());
        EXPECT_EQ(m->lastError(), std::nullopt);
    }
}

TEST_F(AppModelDoctorTest, OtherFixesActThenRefreshAndCheckOneSecondLater) {
    platform::AppInfoOverride info(home.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>ClaudeDownloadURL</key><string>https://example.invalid/claude</string>
<key>GitHubCLIURL</key><string>not a url</string>
</dict></plist>)"));
    // `arrange` runs on the new model before apply(), and `acted` after the background work, so it
    // may look at results that arrive late.
    struct Case {
        std::string name;
        Fix fix;
        std::function<void(AppModel&)> arrange;
        std::function<void(AppModel&)> acted;
    };
    const std::string logFile = (home.paths().logsDir() / "trell.log").string();
    const std::vector<Case> cases = {
        {"trust versions", Fix::trustVersions(),
         [&](AppModel&) {
             TrellSnapshot s;
             s.untrustedVersions = {messaging::UntrustedEntry::ofVersion("9.9.9")};
             publish(s);
         },
         [&](AppModel& m) {
             // The version has to be in the model's configuration and also in the update sent to
             // the messaging service, or one of them would go on treating it as unknown.
             EXPECT_EQ(m.config().trustedVersions.back(), "9.9.9");
             EXPECT_EQ(service->updates.back().trustedVersions.back(), "9.9.9");
         }},
        {"turn the trell on", Fix::turnTrellOn(),
         [&](AppModel& m) {
             // Switched off first, as otherwise the later check would hold without apply() doing
             // anything.
             auto c = m.config();
             c.enabled = false;
             m.setConfig(c);
         },
         [&](AppModel& m) {
             EXPECT_TRUE(m.config().enabled);
             EXPECT_TRUE(service->updates.back().enabled);
         }},
        {"get Claude", Fix::installClaude(), [](AppModel&) {},
         [&](AppModel&) {
             // An ASSERT, because the next line reads the first request and must not run on an
             // empty list.
             ASSERT_EQ(desktop->recorder.requests.size(), 1u);
             EXPECT_EQ(desktop->recorder.requests[0], platform::OpenRequest{.target = "https://example.invalid/claude"})
                 << "the address in the information file";
         }},
        {"get gh", Fix::installGH(), [](AppModel&) {},
         [&](AppModel&) {
             ASSERT_EQ(desktop->recorder.requests.size(), 1u);
             EXPECT_EQ(desktop->recorder.requests[0].target, "https://cli.github.com/")
                 << "a value that is no URL gives way to the built-in address";
         }},
        {"show the log", Fix::revealLog(), [](AppModel&) {},
         [&](AppModel&) {
             ASSERT_EQ(desktop->recorder.requests.size(), 1u);
             EXPECT_EQ(desktop->recorder.requests[0].target, logFile);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by the models of all cases, so each case starts with an empty
        // list and can expect exactly one request.
        desktop->recorder.requests.clear();
        auto m = model();
        c.arrange(*m);
        m->apply(c.fix);
        EXPECT_TRUE(m->refreshing()) << "the profiles are re-read at once";
        scheduler->runBackground();
        c.acted(*m);
        // 0.9 s and 0.1 s bracket the 1 s delay from both sides.
        scheduler->advance(Seconds(0.9));
        EXPECT_FALSE(m->doctorRunning());
        scheduler->advance(Seconds(0.1));
        EXPECT_TRUE(m->doctorRunning()) << "and checked again 1 s later";
        scheduler->runBackground();
        EXPECT_FALSE(m->doctorRunning());
    }

    SCOPED_TRACE("a page that cannot be opened says why");
    // Set after the loop, because it stays on the shared platform and would make the cases above
    // fail to open their pages.
    desktop->recorder.failure = Error("No program to open it was found.");
    auto m = model();
    m->apply(Fix::installClaude());
    // The failure is reported once background work has run, so the message can't be read straight
    // after apply().
    scheduler->runBackground();
    EXPECT_EQ(m->lastError(), "Could not open the link: No program to open it was found.");
}

} // namespace
