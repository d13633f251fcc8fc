// The model's cleanup of an account's Code-tab sessions: cleared at once while Claude desktop is
// closed, queued until it closes, or after quitting it; refused while a session of the account is
// working (its registry read as it is now, also outside messaging); nothing cleared while an
// instance may still run; fewer cleared than asked, or a queue not written, reported as not ok.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "core/profiles/ProfileRegistry.h"
#include "core/sessions/PendingArchives.h"
#include "platform/linux/FreedesktopTrash.h"

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::messaging::SessionRecord;
using ambervale::sessions::AppSession;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t desktopPID = 5100;
constexpr std::int32_t terminalPID = 5200;

class AppModelCleanupTest : public fixtures::AppModelFixture {
protected:
    // The account is registered before a test builds its model, so the model finds it at
    // construction. The helpers below read alpha.desktop and alpha.code without a check and depend
    // on this having run.
    void SetUp() override {
        alpha = ambervale::testing::makeAccount("alpha", claudeApp);
        ASSERT_TRUE(profiles::ProfileRegistry::add(alpha).ok());
    }

    // A Code-tab record of Alpha, with its history unless `withHistory` is false.
    AppSession session(const std::string& id, bool withHistory = true, const std::string& kind = "ccd") const {
        // The path and the fields follow one pattern: for id "b1" the file is local_b1.json, its
        // sessionId is "local_b1" and its cliSessionId is "b1". The history file is named after
        // the cliSessionId, without the prefix.
        const fs::path path =
            fs::path(alpha.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / ("local_" + id + ".json");
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(path, Json{{"sessionId", "local_" + id},
                                            {"cliSessionId", id},
                                            {"recordKind", kind},
                                            {"title", "Session " + id},
                                            {"lastActivityAt", 1'700'000'000'000LL}}
                                           .dump());
        if (withHistory) {
            const fs::path history = fs::path(alpha.code->configDir) / "projects" / "-work" / (id + ".jsonl");
            fs::create_directories(history.parent_path());
            ambervale::testing::spit(history, "{\"type\":\"user\"}\n");
        }
        // The returned value repeats what was written to disk, because runCleanup() is given
        // sessions and not paths. A test may alter it afterwards to make the two disagree.
        AppSession s;
        s.path = path.string();
        s.sessionId = "local_" + id;
        s.cliSessionId = id;
        s.title = "Session " + id;
        return s;
    }

    // A registry entry of Alpha of a process the process table says runs.
    void entry(std::int32_t pid, const std::string& name, const std::string& id, const std::string& status) {
        // The start time is 1 in the process table and "1" in the registry entry, so both describe
        // the same process. Change them together, or the entry may no longer count as a live
        // session.
        processes->add(pid, {.startTicks = 1});
        ambervale::testing::ClaudeCodeAccount(alpha.code->configDir)
            .session(pid, name, {{"sessionId", id}, {"status", status}, {"procStart", "1"}});
    }

    // Changes the listing alone. The model learns of it when it next reads the processes, so a
    // test can have Claude open or close between two refreshes.
    void listAlphaDesktop(bool listed) {
        const std::string exe = claudeApp.string() + "/Contents/MacOS/Claude";
        std::lock_guard lock(listing->mutex);
        listing->text =
            listed ? std::to_string(desktopPID) + " " + exe + " --user-data-dir=" + alpha.desktop->dataDir + "\n" : "";
    }
    // Alpha's Claude desktop runs: listed on its data folder and found by pid.
    void alphaDesktopRuns() {
        // Two sources have to agree on the pid: the listing ties 5100 to Alpha's data folder, and
        // `applications` is where a process is found by that pid to be asked to quit.
        listAlphaDesktop(true);
        platform::RunningApplication app;
        app.pid = desktopPID;
        app.executable = claudeApp.string() + "/Contents/MacOS/Claude";
        app.startTicks = 99;
        applications->running[desktopPID] = app;
    }

    std::unique_ptr<AppModel> model() {
        auto s = services();
        // The aliasing constructor: the pointer refers to the `recording` member but shares
        // ownership of the whole TestPlatform, so the member can't outlive the object it is part
        // of.
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->recording);
        return std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }

    // Runs the cleanup to its end, driving background work and timers.
    CleanupOutcome clean(AppModel& m, const std::vector<AppSession>& chosen, CleanupWhen when, bool toTrash = false) {
        std::optional<CleanupOutcome> out;
        m.runCleanup(chosen, alpha, toTrash, when, [&](CleanupOutcome o) { out = std::move(o); });
        // Bounded at 400 rounds of 0.25 s, 100 s of manual time, so a cleanup that never answers
        // fails the test instead of hanging it. Background work goes first, since it may be what
        // sets the next timer.
        for (int i = 0; i < 400 && !out; ++i) {
            scheduler->runBackground();
            // The clock stands still once the answer is in, so timers set by the cleanup's last
            // step stay pending for the test to look at.
            if (!out)
                scheduler->advance(Seconds(0.25));
        }
        // A timeout becomes an ordinary failed outcome, so the comparison in the test prints this
        // text.
        return out.value_or(CleanupOutcome{false, "the cleanup did not finish"});
    }

    static bool archived(const AppSession& s) { return sessions::SessionMover::isArchived(s.path); }

    // `home` belongs to the base class and is therefore built before this initialiser uses it.
    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    std::shared_ptr<ambervale::testing::TestPlatform> desktop = std::make_shared<ambervale::testing::TestPlatform>();
    profiles::ClaudeProfile alpha;
};

TEST_F(AppModelCleanupTest, WithClaudeClosedEitherChoiceClearsAtOnceAndRefreshes) {
    auto m = model();
    // Counts on through all the rounds, giving c0 and c1, then c2 and c3. Archived records stay in
    // the account's folder, so a repeated id would overwrite one from an earlier round.
    int n = 0;
    for (CleanupWhen when : allCleanupWhens) {
        for (bool toTrash : {false, true}) {
            SCOPED_TRACE(std::string(id(when)) + (toTrash ? " to the Trash" : " archived"));
            const auto one = session("c" + std::to_string(n++));
            const auto two = session("c" + std::to_string(n++));
            const auto out = clean(*m, {one, two}, when, toTrash);
            const std::string word = toTrash ? "moved to the Trash" : "archived";
            EXPECT_EQ(out, (CleanupOutcome{true, "2 sessions " + word +
                                                     ". Claude Alpha shows the change when you "
                                                     "open it."}));
            // An archived record stays at its path with its mark changed, while a trashed one
            // leaves the path. That is why the same flag decides both checks, each made on a
            // different session of the pair.
            EXPECT_EQ(fs::exists(one.path), !toTrash);
            EXPECT_EQ(archived(two), !toTrash);
            EXPECT_FALSE(m->refreshing()) << "the profiles were read again before the answer";
        }
    }
    EXPECT_EQ(clean(*m, {session("single")}, CleanupWhen::now).message,
              "1 session archived. Claude Alpha shows the change when you open it.");
    // An empty choice still succeeds, and zero takes the plural.
    EXPECT_EQ(clean(*m, {}, CleanupWhen::now).message,
              "0 sessions archived. Claude Alpha shows the change when you open it.");
    EXPECT_TRUE(applications->terminated.empty());
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
    EXPECT_FALSE(m->lastError()) << "the cleanup reports to its window only";
}

TEST_F(AppModelCleanupTest, FewerClearedThanAskedIsNotOk) {
    auto m = model();
    const auto one = session("p1");
    // Its recordKind is "other" where the two around it have "ccd". Of 3 asked, 2 are archived and
    // 1 is left, and that one is enough to make the outcome not ok although the others went
    // through.
    const auto notCcd = session("p2", true, "other");
    const auto three = session("p3");
    auto out = clean(*m, {one, notCcd, three}, CleanupWhen::whenClosed);
    EXPECT_EQ(out, (CleanupOutcome{false, "2 sessions archived. Claude Alpha shows the change when you open it. 1 "
                                          "could not be archived."}));
    EXPECT_TRUE(archived(one) && archived(three));
    EXPECT_FALSE(archived(notCcd));

    // A broken record whose session id climbs out of the history folder: the record alone goes.
    AppSession hostile = session("h1", false);
    // Joined to projects/-work, "../../x" climbs to the configuration folder, and joined to
    // projects it climbs one level higher. A file named x.jsonl waits at each of the two places,
    // so a deletion that followed either path would be noticed.
    hostile.cliSessionId = "../../x";
    const fs::path outside = fs::path(alpha.code->configDir) / "x.jsonl";
    const fs::path further = fs::path(alpha.code->configDir).parent_path() / "x.jsonl";
    ambervale::testing::spit(outside, "keep me");
    ambervale::testing::spit(further, "keep me");
    out = clean(*m, {hostile}, CleanupWhen::now, true);
    EXPECT_TRUE(out.ok) << out.message;
    EXPECT_FALSE(fs::exists(hostile.path));
    EXPECT_TRUE(fs::exists(outside) && fs::exists(further)) << "nothing outside the account's history goes";
    // In the Trash, where it can be put back from.
    std::vector<std::string> trashed;
    // The cleanup before this one archived, so the Trash holds what this one put there and nothing
    // else.
    const fs::path trash = platform::FreedesktopTrash::homeTrashFolder(home.paths());
    for (const auto& info : fs::directory_iterator(trash / "info")) {
        auto parsed = platform::TrashInfo::parse(ambervale::testing::slurp(info.path()));
        ASSERT_TRUE(parsed);
        trashed.push_back(parsed->path);
        // Each entry in the info folder has a partner in the files folder. stem() drops the last
        // extension only: local_h1.json.trashinfo gives local_h1.json.
        EXPECT_TRUE(fs::exists(trash / "files" / info.path().stem()));
    }
    EXPECT_EQ(trashed, std::vector<std::string>{hostile.path}) << "the record alone";
}

TEST_F(AppModelCleanupTest, NowRefusesWhileASessionWorksAlsoOutsideMessaging) {
    alphaDesktopRuns();
    auto m = model();
    ASSERT_TRUE(m->desktopRunning(alpha));
    const auto one = session("b1");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"busy in the snapshot",
         [&] {
             // The busy session is known from the snapshot alone: no registry entry is written for
             // pid 77.
             messaging::TrellSnapshot snapshot;
             SessionRecord busy(*alpha.sessionsDir(), 77, "builder");
             busy.status = "busy";
             snapshot.sessions = {busy};
             publish(snapshot);
         }},
        {"busy in the registry only (the account takes no part in messaging)",
         [&] {
             // The empty snapshot takes back the busy session of the first case, which ran on the
             // same model. Without it the refusal could still come from there.
             publish({});
             // The working session is "other" and the chosen one is b1: a busy session blocks the
             // quit for its whole account, even when it is not among those to be cleared.
             entry(terminalPID, "builder", "other", "busy");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto out = clean(*m, {one}, CleanupWhen::now);
        EXPECT_EQ(out, (CleanupOutcome{false, "Claude Alpha is working in \"builder\". Try again when it's idle, or "
                                              "choose \"when it next closes\"."}));
        EXPECT_TRUE(applications->terminated.empty());
        EXPECT_FALSE(archived(one));
        EXPECT_TRUE(sessions::PendingArchives::load().empty());
    }
}

TEST_F(AppModelCleanupTest, NowQuitsClearsAndOpensAgainOnlyWhenEveryInstanceEnded) {
    alphaDesktopRuns();
    auto m = model();
    const auto one = session("n1");
    // The quit ends it: the next listing no longer shows it.
    applications->quitsWhenAsked = true;
    std::optional<CleanupOutcome> out;
    m->runCleanup({one}, alpha, false, CleanupWhen::now, [&](CleanupOutcome o) { out = std::move(o); });
    // The loop of clean() is written out here because the listing has to change halfway through,
    // between the request to quit and the model's next look at the processes.
    for (int i = 0; i < 400 && !out; ++i) {
        scheduler->runBackground();
        // Emptied only after the request is recorded. Done earlier, Claude would seem closed from
        // the start and nothing would be asked to quit.
        if (!applications->terminated.empty())
            listAlphaDesktop(false);
        if (!out)
            scheduler->advance(Seconds(0.25));
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (CleanupOutcome{true, "1 session archived. Claude Alpha restarted without them."}));
    EXPECT_EQ(applications->terminated, std::vector<std::int32_t>{desktopPID});
    EXPECT_TRUE(archived(one));
    // Opened again: the fixture's account has no launcher, so that failure shows where the model's
    // own errors do, and the cleanup still reports what it did.
    EXPECT_TRUE(m->lastError());
}

TEST_F(AppModelCleanupTest, AClaudeThatDoesNotQuitGetsTheSessionsQueuedAndIsNotReopened) {
    alphaDesktopRuns();
    applications->quitsWhenAsked = false;
    auto m = model();
    const auto one = session("q1");
    const auto out = clean(*m, {one}, CleanupWhen::now);
    // Queuing counts as success, so ok is true although nothing has been archived yet.
    EXPECT_EQ(out, (CleanupOutcome{true, "1 session will be archived the next time Claude Alpha closes."}));
    // One entry: the process was asked once and not again during the wait.
    EXPECT_EQ(applications->terminated, std::vector<std::int32_t>{desktopPID});
    EXPECT_FALSE(archived(one)) << "nothing cleared while it may still write";
    EXPECT_EQ(sessions::PendingArchives::load().size(), 1u);
    EXPECT_FALSE(m->lastError()) << "nothing reopened";
}

TEST_F(AppModelCleanupTest, WhenClosedQueuesAndTheRefreshAfterItClosesClears) {
    alphaDesktopRuns();
    auto m = model();
    const auto one = session("w1");
    const auto two = session("w2");
    // The choice of the Trash is given here and nowhere later, so the refresh that clears the
    // sessions has to take it from the queue.
    auto out = clean(*m, {one, two}, CleanupWhen::whenClosed, true);
    EXPECT_EQ(out, (CleanupOutcome{true, "2 sessions will be moved to the Trash the next time Claude Alpha closes."}));
    EXPECT_TRUE(fs::exists(one.path));
    EXPECT_EQ(sessions::PendingArchives::load().size(), 2u);
    EXPECT_TRUE(applications->terminated.empty());

    // This refresh finds the desktop still listed and must leave the queue as it is. The next one,
    // with the listing empty, carries it out.
    refresh(*m);
    EXPECT_TRUE(fs::exists(one.path)) << "still running";
    listAlphaDesktop(false);
    refresh(*m);
    EXPECT_FALSE(fs::exists(one.path));
    EXPECT_FALSE(fs::exists(two.path));
    EXPECT_TRUE(sessions::PendingArchives::load().empty());

    // A queue that cannot be written is no "will be".
    alphaDesktopRuns();
    // The last refresh saw Claude closed, so the model has to read the listing again before the
    // next cleanup.
    refresh(*m);
    const fs::path support = sessions::PendingArchives::filePath().parent_path();
    const fs::path aside = support.string() + ".aside";
    fs::rename(support, aside);
    // With a plain file where the folder should be, no file can be created below that path,
    // whatever rights the user running the test has.
    ambervale::testing::spit(support, "not a folder");
    out = clean(*m, {session("w3")}, CleanupWhen::whenClosed);
    EXPECT_FALSE(out.ok);
    // rfind() with position 0 tests for a prefix, which leaves the system's own error text after
    // it open.
    EXPECT_EQ(out.message.rfind("The sessions couldn't be queued: ", 0), 0u) << out.message;
    fs::remove(support);
    // The file has to go first, as a folder can't be renamed onto a plain file.
    fs::rename(aside, support);
}

TEST_F(AppModelCleanupTest, AFreshListingThatShowsClaudeRunningQueuesAndLiveSessionsAreLeftOut) {
    auto m = model();
    ASSERT_FALSE(m->desktopRunning(alpha));
    // Opened since the last refresh: the status still says closed.
    listAlphaDesktop(true);
    const auto one = session("f1");
    auto out = clean(*m, {one}, CleanupWhen::now);
    EXPECT_EQ(out, (CleanupOutcome{true, "1 session will be archived the next time Claude Alpha closes."}));
    EXPECT_FALSE(archived(one));
    listAlphaDesktop(false);
    refresh(*m);
    EXPECT_TRUE(archived(one));

    // A session that started since the plan stays, and counts as not cleared.
    const auto idle = session("f2");
    const auto started = session("f3");
    // Its status is idle, so being alive is enough to leave a session out. The entry matches the
    // record through "f3", the cliSessionId.
    entry(terminalPID, "resumed", "f3", "idle");
    out = clean(*m, {idle, started}, CleanupWhen::whenClosed);
    EXPECT_EQ(out, (CleanupOutcome{false, "1 session archived. Claude Alpha shows the change when you open it. 1 "
                                          "could not be archived."}));
    EXPECT_TRUE(archived(idle));
    EXPECT_FALSE(archived(started));

    // Only running ones chosen: nothing is done, not even a quit.
    alphaDesktopRuns();
    refresh(*m);
    // The live session is dropped first and nothing remains to clear, so Claude is not quit for an
    // empty list. The message then has no sentence about when the change will show.
    out = clean(*m, {started}, CleanupWhen::now);
    EXPECT_EQ(out, (CleanupOutcome{false, "0 sessions archived. 1 could not be archived."}));
    // The list has grown since the start of the test, so this also shows that the first cleanup
    // queued without asking Claude to quit.
    EXPECT_TRUE(applications->terminated.empty());
}

TEST_F(AppModelCleanupTest, TheAnswerReachesOnlyALivingModel) {
    auto m = model();
    bool answered = false;
    m->runCleanup({session("d1")}, alpha, false, CleanupWhen::now, [&](CleanupOutcome) { answered = true; });
    // The model goes while its cleanup is still waiting on the scheduler. Running the work and 5 s
    // of timers afterwards gives a late answer every chance to arrive.
    m.reset();
    scheduler->runBackground();
    scheduler->advance(Seconds(5));
    EXPECT_FALSE(answered);
}

} // namespace
