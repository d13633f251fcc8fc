// The model's side of moving a session: the candidates, the checks read from the source's registry,
// the steps of each way of dealing with the original and of continuing in the target, quitting an
// account's Claude desktop with identity-checked signals, and the cleanup plan, over a temporary
// home, a manual scheduler and fakes of the running programs.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "core/common/FileIO.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/sessions/PendingArchives.h"

#include <filesystem>
#include <thread>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::messaging::SessionRecord;
using ambervale::sessions::AppSession;
namespace fs = std::filesystem;
using Steps = std::vector<std::string>;

namespace {

// The pids differ so that a list of signalled processes shows which program was asked to quit: the
// account's desktop app, the session's terminal process, or a bystander.
constexpr std::int32_t desktopPID = 5100;
constexpr std::int32_t terminalPID = 5200;
constexpr std::int32_t otherPID = 5300;

// A move's answer as the cases compare it: none, or the text of its Error.
std::optional<std::string> failureText(const Result<void>& result) {
    return result ? std::nullopt : std::optional<std::string>(result.error().message);
}

// Starting point of the cases: Alpha holds session "s1" with both a history and an app record,
// Bravo has one older record, and no Claude desktop or terminal session runs until a case says so.
// The fakes are independent of each other, so a case can make the process listing, the process
// table and the lookup by pid disagree on purpose.
class AppModelMoveTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        alpha = ambervale::testing::makeAccount("alpha", claudeApp);
        bravo = ambervale::testing::makeAccount("bravo", claudeApp);
        for (const auto& p : {alpha, bravo})
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
        // The history and the record share the id "s1", which candidate() names as well. The
        // record's path is kept because moves take it as the candidate's app record.
        history(alpha, "s1", "/work/app");
        recordPath = record(alpha, "s1", "Fix the build");
        record(bravo, "b-old", "Earlier work"); // so the target has a record folder
    }

    // "projects/-work-app/<id>.jsonl" whose first line names `cwd` (none: no working folder).
    static fs::path history(const profiles::ClaudeProfile& p, const std::string& id,
                            std::optional<std::string> cwd = std::nullopt) {
        // The folder name is the same whatever `cwd` is, so a working folder such as "/srv/tie"
        // can be learnt from the file's first line only, not from its path.
        const fs::path path = fs::path(p.code->configDir) / "projects" / "-work-app" / (id + ".jsonl");
        fs::create_directories(path.parent_path());
        Json line = {{"type", "user"}};
        if (cwd)
            line["cwd"] = *cwd;
        ambervale::testing::spit(path, line.dump() + "\n");
        return path;
    }
    // Writes an app record and returns its path. "cliSessionId" is the link to the history file of
    // the same id; "sessionId" and the file name carry the "local_" prefix instead. The history is
    // not written here, so a case that needs both calls history() too.
    static std::string record(const profiles::ClaudeProfile& p, const std::string& id, const std::string& title) {
        const fs::path path =
            fs::path(p.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / ("local_" + id + ".json");
        fs::create_directories(path.parent_path());
        Json r = {{"sessionId", "local_" + id}, {"cliSessionId", id}, {"recordKind", "ccd"},
                  {"cwd", "/work/app"},         {"title", title},     {"lastActivityAt", 1'700'000'000'000LL}};
        ambervale::testing::spit(path, r.dump());
        return path.string();
    }

    // A registry entry in the account's sessions folder of a process the process table says runs.
    void entry(const profiles::ClaudeProfile& p, std::int32_t pid, const std::string& name, const std::string& id,
               const std::string& status, std::uint64_t procStart = 1) {
        // The process table and the entry get the same start, as a number in one and as a string
        // in the other (41 and "41"), so the entry counts as describing a live process. Cases call
        // this again with the same pid to change a session's status or id.
        processes->add(pid, {.startTicks = procStart});
        ambervale::testing::ClaudeCodeAccount(p.code->configDir)
            .session(pid, name, {{"sessionId", id}, {"status", status}, {"procStart", std::to_string(procStart)}});
    }

    // A program the fakes say runs: found by pid with this executable and start.
    void runs(std::int32_t pid, const std::string& executable, unsigned long long startTicks) {
        // Fills only the lookup by pid. A start that differs from the one given to entry() stands
        // for a pid that was reused by another process.
        platform::RunningApplication app;
        app.pid = pid;
        app.executable = executable;
        app.startTicks = startTicks;
        applications->running[pid] = app;
    }

    // Alpha's Claude desktop runs: listed on its data folder and found by pid.
    void alphaDesktopRuns(const std::string& executable = "") {
        // `executable` changes only what the lookup by pid answers; the listing names Claude's own
        // executable in either case. The listing is replaced, not extended, so afterwards this is
        // the one program on it.
        const std::string exe = claudeApp.string() + "/Contents/MacOS/Claude";
        {
            std::lock_guard lock(listing->mutex);
            listing->text =
                std::to_string(desktopPID) + " " + exe + " --user-data-dir=" + alpha.desktop->dataDir + "\n";
        }
        runs(desktopPID, executable.empty() ? exe : executable, 99);
    }

    // The model takes in the running desktops when it is built, so a case either calls
    // alphaDesktopRuns() first or calls refresh() afterwards. Without that, desktopRunning()
    // answers from the older state.
    std::unique_ptr<AppModel> model() {
        auto s = services();
        // This shared pointer points at the `recording` member but shares ownership of the whole
        // TestPlatform, so the recorder behind it lives as long as the model needs it, and the
        // case can still read its requests through `desktop`.
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->recording);
        auto m = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        return m;
    }

    // The id is "s1" whatever the record; cases about another session overwrite `cliSessionId`
    // afterwards. No `appRecord` means a session known only from a terminal, with nothing to
    // archive in the app.
    MoveCandidate candidate(std::optional<std::string> appRecord) const {
        return {.cliSessionId = "s1",
                .title = "Fix the build",
                .cwd = "/work/app",
                .appRecord = std::move(appRecord),
                .lastActivity = {}};
    }

    struct Outcome {
        Steps steps;
        // Two levels: the outer one is empty until the move answers, the inner one is empty on
        // success and holds the error's text on failure. A move that never ends is thereby told
        // apart from one that succeeded.
        std::optional<std::optional<std::string>> result;
        Seconds waited{0};
    };
    // Runs the move to its end, driving background work and timers; `waited` is the timers' time.
    Outcome move(AppModel& m, const MoveCandidate& c, OriginalMode original, bool deleteOriginal = false,
                 AfterMove then = AfterMove::addToApp, const profiles::ClaudeProfile* to = nullptr) {
        // Both callbacks write into this local by reference, so the move has to be driven to its
        // answer before the function returns.
        Outcome out;
        m.performMove(
            c, alpha, to ? *to : bravo, original, deleteOriginal, then,
            [&out](const std::string& step) { out.steps.push_back(step); },
            [&out](Result<void> result) { out.result = failureText(result); });
        drive(out.result, out.waited);
        return out;
    }
    // Alternates background work and a quarter second of timer time until `until` is filled, for
    // at most 400 turns, which is 100 seconds of the manual clock. If no answer comes, `until`
    // stays empty and the caller's expectation on it fails instead of the test hanging.
    template <typename T> void drive(const std::optional<T>& until, Seconds& waited) {
        for (int i = 0; i < 400 && !until; ++i) {
            // Background work goes first and the answer is looked at before the clock moves;
            // otherwise a move that needs no timer would be charged 0.25 seconds it did not wait.
            scheduler->runBackground();
            if (until)
                break;
            scheduler->advance(Seconds(0.25));
            waited += Seconds(0.25);
        }
    }

    std::optional<Json> moved() const { return defaults->raw("movedSessions"); }

    // Both accounts use this one application bundle, so it can't tell their running copies apart;
    // only the data folder on the command line does. The path needs `home`, which the base class
    // has built by the time this initialiser runs.
    fs::path claudeApp = home.path() / "Applications" / "Claude.app";
    std::shared_ptr<ambervale::testing::TestPlatform> desktop = std::make_shared<ambervale::testing::TestPlatform>();
    profiles::ClaudeProfile alpha;
    profiles::ClaudeProfile bravo;
    std::string recordPath;
};

// The tag builds an outer value that holds an empty inner one, meaning answered without an error.
// Plain std::nullopt would make the outer level empty, meaning no answer yet.
const std::optional<std::optional<std::string>> succeeded{std::in_place, std::nullopt};
// The step texts are compared word for word. "Claude Alpha" and "Claude Bravo" stand for the
// desktop apps, while a bare "Alpha" or "Bravo" is the account.
const std::string checked = "Checked that no session it affects is working";
const std::string copied = "Copied the conversation to Bravo";
const std::string archived = "Removed it from Claude Alpha (it's in the app's archive)";
const std::string queued = "It leaves Claude Alpha the next time that app closes";
const std::string notOpen = "Claude Bravo isn't open: it's in the Code sidebar when you open it";

TEST_F(AppModelMoveTest, KeepCopiesRecordsWhereItCameFromAndReportsThreeSteps) {
    auto m = model();
    (void)defaults->set("movedSessions", Json{{"other", "Default"}});
    // Bravo's desktop isn't on the listing, so the target step is the one for a closed app.
    // Keeping the original adds no step of its own, which leaves three.
    const auto out = move(*m, candidate(recordPath), OriginalMode::keep);
    ASSERT_TRUE(out.result.has_value());
    EXPECT_EQ(*out.result, std::nullopt);
    EXPECT_EQ(out.steps, (Steps{checked, copied, notOpen}));
    EXPECT_TRUE(sessions::SessionMover::historyFile("s1", bravo.code->configDir));
    EXPECT_FALSE(sessions::SessionMover::isArchived(recordPath)) << "the original is kept";
    // The stored object maps a session's id to the name of the account it came from. An entry of
    // another session has to survive the write.
    EXPECT_EQ(moved(), (Json{{"other", "Default"}, {"s1", "Alpha"}}));

    // A second move of the same session (on from Bravo) replaces its entry; a stored value that is
    // not all strings starts afresh.
    (void)defaults->set("movedSessions", Json{{"other", 3}, {"s1", "Alpha"}});
    // move() takes Alpha as its source, so this move out of Bravo calls performMove directly. It
    // works because the first move left a copy of the history in Bravo.
    Outcome back;
    m->performMove(
        candidate(std::nullopt), bravo, profiles::ClaudeProfile::defaultProfile(), OriginalMode::keep, false,
        AfterMove::addToApp, [&](const std::string& s) { back.steps.push_back(s); },
        [&](Result<void> r) { back.result = failureText(r); });
    drive(back.result, back.waited);
    ASSERT_TRUE(back.result.has_value());
    EXPECT_EQ(*back.result, std::nullopt);
    // The number under "other" makes the whole stored object unusable, so that entry is gone too.
    // Had it been a string, it would still stand beside the new one.
    EXPECT_EQ(moved(), (Json{{"s1", "Bravo"}}));
}

// Recording is a read, a change and a write of one stored object. If two writers could overlap in
// it, the later write would drop the earlier one's entry, and the final count would come out
// short.
TEST_F(AppModelMoveTest, MovesAndReceivedSessionsRecordingAtOnceLoseNoEntry) {
    // Moves record off the GUI thread while a received session records on it: writers at once.
    (void)defaults->set("movedSessions", Json{{"earlier", "Alpha"}});
    constexpr int writers = 6;
    constexpr int each = 8;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([this, w] {
            // The ids run from "s0-0" to "s5-7" without repeats, so 6 writers with 8 entries give
            // 48 keys, and the earlier entry makes 49. A repeated id would hide a lost write.
            for (int i = 0; i < each; ++i)
                AppModel::recordMovedSession(*defaults, "s" + std::to_string(w) + "-" + std::to_string(i),
                                             w % 2 ? "Alpha" : "Ann's Mac");
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(moved().has_value());
    EXPECT_EQ(moved()->size(), std::size_t{writers * each + 1});
    // The last entry of the last writer: 5 is odd, so its source is "Alpha".
    EXPECT_EQ((*moved())["s5-7"], "Alpha");
    EXPECT_EQ((*moved())["earlier"], "Alpha");
}

// With Alpha's desktop closed there is nothing to quit or to wait for, so the two remove modes
// must end alike. What differs between the cases is archiving against the Trash.
TEST_F(AppModelMoveTest, WithClaudeClosedEitherRemoveModeRemovesAtOnce) {
    struct Case {
        OriginalMode mode;
        bool toTrash;
        std::string step;
    };
    const std::vector<Case> cases = {
        {OriginalMode::removeNow, false, archived},
        {OriginalMode::removeWhenClosed, false, archived},
        {OriginalMode::removeNow, true, "Deleted it from Claude Alpha (its files are in the Trash)"},
        {OriginalMode::removeWhenClosed, true, "Deleted it from Claude Alpha (its files are in the Trash)"},
    };
    auto m = model();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(id(c.mode)) + (c.toTrash ? " to the Trash" : " archived"));
        // A fresh id for each case, "m0" to "m3", because a case leaves its session archived or
        // deleted and already copied to Bravo.
        const std::string sid = "m" + std::to_string(n++);
        history(alpha, sid, "/work/app");
        // The local variable hides the member function of the same name from its own declaration
        // on, hence the explicit `this`.
        MoveCandidate candidate = this->candidate(record(alpha, sid, "Mode"));
        candidate.cliSessionId = sid;
        const auto out = move(*m, candidate, c.mode, c.toTrash);
        EXPECT_EQ(out.result, succeeded);
        EXPECT_EQ(out.steps, (Steps{checked, copied, c.step, notOpen}));
        // Archiving leaves the record and the history in place and only marks the record. The
        // Trash takes both files, and a record that is gone does not count as archived.
        EXPECT_EQ(fs::exists(*candidate.appRecord), !c.toTrash);
        EXPECT_EQ(sessions::SessionMover::historyFile(sid, alpha.code->configDir).has_value(), !c.toTrash);
        EXPECT_EQ(sessions::SessionMover::isArchived(*candidate.appRecord), !c.toTrash);
    }
    EXPECT_TRUE(applications->terminated.empty());
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
}

TEST_F(AppModelMoveTest, ChecksReadTheSourceRegistryAsItIsNow) {
    auto m = model();
    // Busy in its registry, although the snapshot (none here) knows nothing of it.
    entry(alpha, terminalPID, "builder", "s1", "busy");
    // A busy session blocks even a move that keeps the original. The message uses the candidate's
    // title, "Fix the build", not the registry's name "builder".
    auto out = move(*m, candidate(recordPath), OriginalMode::keep);
    EXPECT_EQ(out.result, std::optional<std::optional<std::string>>(
                              "\"Fix the build\" is working right now. Try again when its dot is green."));
    EXPECT_TRUE(out.steps.empty());
    EXPECT_FALSE(sessions::SessionMover::historyFile("s1", bravo.code->configDir)) << "nothing changed";

    // Another busy session matters only when the move would quit Alpha's Claude desktop.
    entry(alpha, terminalPID, "builder", "s1", "idle");
    entry(alpha, otherPID, "reviewer", "s9", "busy");
    alphaDesktopRuns();
    // The model was built before the desktop was put on the listing, so it has to look again.
    // Otherwise the move would take Alpha as closed and the busy "reviewer" would not matter.
    refresh(*m);
    ASSERT_TRUE(m->desktopRunning(alpha));
    // Removing now means quitting the desktop, which would interrupt "reviewer" although it isn't
    // the session being moved. The refusal comes before the copy, so not even the first step is
    // reported.
    out = move(*m, candidate(recordPath), OriginalMode::removeNow);
    EXPECT_EQ(out.result, std::optional<std::optional<std::string>>(
                              "Claude Alpha is busy in \"reviewer\". Try again when it's idle, or remove the "
                              "original later."));
    EXPECT_TRUE(out.steps.empty());
    EXPECT_TRUE(applications->terminated.empty());

    // The same state, but waiting for the app to close interrupts nobody, so "reviewer" is no
    // obstacle. The removal is written to the queue with all it needs later: the account, the
    // record, the Trash choice and the folder of the history.
    out = move(*m, candidate(recordPath), OriginalMode::removeWhenClosed, true);
    EXPECT_EQ(out.result, succeeded);
    EXPECT_EQ(out.steps, (Steps{checked, copied, queued, notOpen}));
    const auto items = sessions::PendingArchives::load();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].profileID, "alpha");
    EXPECT_EQ(items[0].recordPath, recordPath);
    EXPECT_EQ(items[0].toTrash, std::optional<bool>(true));
    EXPECT_EQ(items[0].codeFolder, std::optional<std::string>(alpha.code->configDir));
    EXPECT_TRUE(applications->terminated.empty()) << "nothing is quit for a removal when it closes";
}

TEST_F(AppModelMoveTest, AQueueingThatFailsIsReturnedAndTheProfileRefreshRunsTheQueue) {
    alphaDesktopRuns();
    auto m = model();
    // A file where the support folder should be: the queue cannot be written.
    const fs::path support = sessions::PendingArchives::filePath().parent_path();
    // The real folder is set aside, not deleted, so that it can be put back for the second half of
    // the case.
    const fs::path aside = support.string() + ".aside";
    fs::rename(support, aside);
    ambervale::testing::spit(support, "not a folder");
    auto out = move(*m, candidate(recordPath), OriginalMode::removeWhenClosed);
    ASSERT_TRUE(out.result && *out.result);
    // A match at position 0 tests the beginning only, since the rest of the message comes from the
    // file system. The checks and the copy were already reported: a failed queueing ends the move
    // after them, before the target step.
    EXPECT_EQ(out.result->value().rfind("The original couldn't be queued for removal: ", 0), 0u) << out.result->value();
    EXPECT_EQ(out.steps, (Steps{checked, copied}));
    fs::remove(support);
    fs::rename(aside, support);

    // Queued for real this time; Alpha's Claude desktop closes, and the next refresh archives.
    history(alpha, "s2", "/work/app");
    const std::string second = record(alpha, "s2", "Second");
    MoveCandidate c = candidate(second);
    c.cliSessionId = "s2";
    out = move(*m, c, OriginalMode::removeWhenClosed);
    EXPECT_EQ(out.steps, (Steps{checked, copied, queued, notOpen}));
    EXPECT_FALSE(sessions::SessionMover::isArchived(second));
    {
        // An empty listing is how Alpha's desktop closes here. The model learns of it at the
        // refresh, which then works off the queue; until then the record must stay unarchived.
        std::lock_guard lock(listing->mutex);
        listing->text.clear();
    }
    refresh(*m);
    EXPECT_FALSE(m->desktopRunning(alpha));
    EXPECT_TRUE(sessions::SessionMover::isArchived(second));
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
}

// The order matters: the app is asked to quit, a second passes, the record is archived, and only
// then is the app opened again. Archiving earlier would change a record that the running app may
// still write.
TEST_F(AppModelMoveTest, RemoveNowQuitsArchivesAndReopensInOrder) {
    alphaDesktopRuns();
    auto m = model();
    ASSERT_TRUE(m->desktopRunning(alpha));
    const auto out = move(*m, candidate(recordPath), OriginalMode::removeNow);
    EXPECT_EQ(applications->terminated, (std::vector<std::int32_t>{desktopPID}));
    EXPECT_TRUE(sessions::SessionMover::isArchived(recordPath));
    // Fatal, because the lines below index into the steps.
    ASSERT_EQ(out.steps.size(), 6u);
    EXPECT_EQ(out.steps[2], "Closed Claude Alpha");
    EXPECT_EQ(out.steps[3], archived);
    // The fixture's accounts have no launcher to open them with: the failure is the step.
    EXPECT_EQ(out.steps[4].rfind("Couldn't open Claude Alpha again: ", 0), 0u) << out.steps[4];
    // Failing to reopen the source does not end the move; the target step still follows.
    EXPECT_EQ(out.steps[5], notOpen);
    EXPECT_GE(out.waited, Seconds(1.0)) << "the second after quitting";
    EXPECT_LT(out.waited, Seconds(3.0));
    EXPECT_FALSE(m->lastError()) << "the move reports to its caller only";
}

TEST_F(AppModelMoveTest, AClaudeThatDoesNotQuitGetsTheRemovalQueuedAndIsNotReopened) {
    alphaDesktopRuns();
    // The fake now ignores the request to quit, so the model's waiting runs out. The move still
    // succeeds, with the removal put in the queue as if it had been asked to wait for the app to
    // close.
    applications->quitsWhenAsked = false;
    auto m = model();
    const auto out = move(*m, candidate(recordPath), OriginalMode::removeNow);
    EXPECT_EQ(out.result, succeeded);
    EXPECT_EQ(out.steps, (Steps{checked, copied, queued, notOpen}));
    EXPECT_FALSE(sessions::SessionMover::isArchived(recordPath)) << "nothing removed while it may still write";
    ASSERT_EQ(sessions::PendingArchives::load().size(), 1u);
    // Forty looks half a second apart span 19.5 seconds, or 20 if the first one waits as well; the
    // last second brings that to 20.5 or 21. The upper bound leaves room for two more
    // quarter-second turns of drive().
    EXPECT_GE(out.waited, Seconds(20.5)) << "40 looks half a second apart, then a second more";
    EXPECT_LE(out.waited, Seconds(21.5));
    EXPECT_TRUE(applications->activated.empty());
}

// `arrange` runs after the model has noted the instance, so what the model remembers is out of
// date by the time it is asked to quit. A signal may go out only if the pid, looked up afresh, is
// still Claude on Alpha's data folder.
TEST_F(AppModelMoveTest, QuitDesktopSignalsOnlyAProcessStillRunningThatBundle) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool signalled;
    };
    const std::vector<Case> cases = {
        {"the instance itself", [] {}, true},
        {"its pid now runs another program", [this] { runs(desktopPID, "/usr/bin/other", 99); }, false},
        {"its pid is gone", [this] { applications->running.erase(desktopPID); }, false},
        {"its pid now runs Claude for another data folder",
         [this] {
             // The lookup by pid still finds Claude with the same start here. Only the command
             // line shows that the process now belongs to another data folder, so checking the
             // executable alone would signal it.
             std::lock_guard lock(listing->mutex);
             listing->text = std::to_string(desktopPID) + " " + claudeApp.string() +
                             "/Contents/MacOS/Claude --user-data-dir=/elsewhere\n";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        applications->terminated.clear();
        // Restores both the listing and the lookup by pid that the previous case changed, and has
        // to come before the model is built so that the model starts out with the instance.
        alphaDesktopRuns();
        auto m = model();
        ASSERT_EQ(m->instances().size(), 1u);
        c.arrange();
        std::optional<bool> ended;
        Seconds waited{0};
        m->quitDesktop(alpha, [&](bool all) { ended = all; });
        drive(ended, waited);
        EXPECT_EQ(!applications->terminated.empty(), c.signalled);
        // The answer says whether the account's instances are gone, not whether one was signalled,
        // so it is true in the cases without a signal too.
        EXPECT_EQ(ended, std::optional<bool>(true)) << "no instance of the account is left";
    }

    // No instance: nothing is sent, and the answer comes after the second.
    auto m = model();
    applications->terminated.clear();
    std::optional<bool> ended;
    Seconds waited{0};
    // The listing still shows the last case's process on "/elsewhere", which is not Bravo's.
    m->quitDesktop(bravo, [&](bool all) { ended = all; });
    drive(ended, waited);
    EXPECT_EQ(ended, std::optional<bool>(true));
    EXPECT_TRUE(applications->terminated.empty());
    EXPECT_GE(waited, Seconds(1.0));
}

TEST_F(AppModelMoveTest, ATerminalSessionIsStoppedOnlyWhenItsEntryStillNamesIt) {
    // The entry's "procStart" matches the running process: it is stopped, and its history trashed a
    // second later.
    entry(alpha, terminalPID, "builder", "s1", "idle", 41);
    runs(terminalPID, "/usr/bin/node", 41);
    auto m = model();
    // The candidate has no app record, so the original is dealt with through its terminal process
    // and its history file. The process is stopped first and the history goes a second later, so
    // that it isn't moved while the process may still write to it.
    auto out = move(*m, candidate(std::nullopt), OriginalMode::removeNow, true);
    EXPECT_EQ(out.result, succeeded);
    EXPECT_EQ(out.steps, (Steps{checked, copied, "Stopped the original in its terminal",
                                "Moved its history in Alpha to the Trash", notOpen}));
    EXPECT_EQ(applications->terminated, (std::vector<std::int32_t>{terminalPID}));
    EXPECT_FALSE(sessions::SessionMover::historyFile("s1", alpha.code->configDir));
    EXPECT_GE(out.waited, Seconds(1.0));

    // A pid that another process took over (another start) is not signalled; without the Trash the
    // history stays.
    history(alpha, "s2", "/work/app");
    entry(alpha, terminalPID, "builder", "s2", "idle", 41);
    // The entry says the session started at 41, while the program now found under that pid started
    // at 42. They can't be the same process, so it is left alone and the steps don't mention
    // stopping it.
    runs(terminalPID, "/usr/bin/node", 42);
    applications->terminated.clear();
    MoveCandidate c = candidate(std::nullopt);
    c.cliSessionId = "s2";
    // With no record to archive, no process to stop and no Trash asked for, nothing is left to do
    // to the original, and no step speaks of it.
    out = move(*m, c, OriginalMode::removeWhenClosed, false);
    EXPECT_EQ(out.steps, (Steps{checked, copied, notOpen}));
    EXPECT_TRUE(applications->terminated.empty());
    EXPECT_TRUE(sessions::SessionMover::historyFile("s2", alpha.code->configDir));
}

TEST_F(AppModelMoveTest, TheTargetStepFollowsTheTargetAndItsAnswer) {
    // Bravo's Claude desktop runs: the copy writes no record; the running copy is handed the link.
    const std::string exe = claudeApp.string() + "/Contents/MacOS/Claude";
    {
        std::lock_guard lock(listing->mutex);
        listing->text = "6100 " + exe + " --user-data-dir=" + bravo.desktop->dataDir + "\n";
    }
    auto m = model();
    // A running app takes the session through a link and not through a record file, so the last
    // step says the app may ask for confirmation.
    auto out = move(*m, candidate(recordPath), OriginalMode::keep);
    EXPECT_EQ(out.steps.back(), "Added it to Claude Bravo's Code sidebar (it may ask you to confirm taking it over)");
    ASSERT_EQ(desktop->recorder.requests.size(), 1u);
    const auto& request = desktop->recorder.requests[0];
    EXPECT_EQ(request.application, std::optional<std::string>(claudeApp.string()));
    // The request has to name Bravo's data folder, because the bundle is shared with Alpha and the
    // link alone would not say which account should take the session.
    EXPECT_NE(
        std::find(request.arguments.begin(), request.arguments.end(), "--user-data-dir=" + bravo.desktop->dataDir),
        request.arguments.end());
    EXPECT_NE(std::find(request.arguments.begin(), request.arguments.end(), "claude://resume?session=s1"),
              request.arguments.end());
    // The one record is "b-old" from SetUp. A record written by the copy would make two and list
    // the session apart from the one the link adds.
    EXPECT_EQ(sessions::SessionMover::appSessions(bravo).size(), 1u) << "no record of its own";

    // The hand-over failing is said so.
    history(alpha, "s2", "/work/app");
    // The recorder fails later requests as well until this is reset, which the terminal part below
    // does before it starts.
    desktop->recorder.failure = Error("it did not start");
    MoveCandidate c = candidate(std::nullopt);
    c.cliSessionId = "s2";
    out = move(*m, c, OriginalMode::keep);
    EXPECT_EQ(out.steps.back(), "Claude Bravo didn't take it: open it in Terminal, or run claude --resume there");

    // In a terminal as the target account, in the session's folder.
    history(alpha, "s3", "/work/app");
    desktop->recorder.failure.reset();
    // Cleared so that index 0 below is the terminal's request and not the earlier link.
    desktop->recorder.requests.clear();
    c.cliSessionId = "s3";
    out = move(*m, c, OriginalMode::keep, false, AfterMove::terminal);
    EXPECT_EQ(out.result, succeeded);
    EXPECT_EQ(out.steps, (Steps{checked, copied, "Opened it in Terminal as Bravo"}));
    ASSERT_EQ(desktop->recorder.requests.size(), 1u);
    // The request's target is a script file. Its command, id and folder are searched for
    // separately, so the way they are quoted or joined is left open.
    const std::string script = ambervale::testing::slurp(desktop->recorder.requests[0].target.value_or(""));
    EXPECT_NE(script.find("claude --resume "), std::string::npos) << script;
    EXPECT_NE(script.find("s3"), std::string::npos) << script;
    EXPECT_NE(script.find("/work/app"), std::string::npos) << script;

    history(alpha, "s4", "/work/app");
    desktop->recorder.failure = Error("No terminal program was found.");
    c.cliSessionId = "s4";
    // Here the failure becomes the move's result, with the recorder's message at the end of the
    // two texts put before it. A link that the app doesn't take is told in the last step instead.
    out = move(*m, c, OriginalMode::keep, false, AfterMove::terminal);
    EXPECT_EQ(out.result,
              std::optional<std::optional<std::string>>(
                  "Terminal didn't open: Could not open a terminal window: No terminal program was found."));
}

TEST_F(AppModelMoveTest, NoRecordFolderInTheTargetAndHostileIds) {
    auto m = model();
    const auto defaultAccount = profiles::ClaudeProfile::defaultProfile();
    // The default account has no record folder in the temporary home, so there is nowhere to add
    // the session for the app, and the step points to the terminal instead.
    auto out = move(*m, candidate(recordPath), OriginalMode::keep, false, AfterMove::addToApp, &defaultAccount);
    EXPECT_EQ(out.steps.back(),
              "Claude Default has no Code tab sessions yet: open it in Terminal, or run claude --resume there");

    // These ids hold path separators, characters with a meaning in a link, or nothing at all. Each
    // is answered like a session without a history, after the check and before anything is copied.
    for (const std::string id : {"../x", "a/b", "x&y=1", ""}) {
        SCOPED_TRACE(id);
        MoveCandidate c = candidate(std::nullopt);
        c.cliSessionId = id;
        // The harshest options on purpose: an id that got past the lookup would go on to stopping
        // and deleting, and would show up as further steps.
        out = move(*m, c, OriginalMode::removeNow, true);
        EXPECT_EQ(out.steps, (Steps{checked}));
        EXPECT_EQ(out.result, std::optional<std::optional<std::string>>("This session's history wasn't found."));
    }

    // Moving into the account it is in: the check, then the copy's own answer.
    out = move(*m, candidate(recordPath), OriginalMode::keep, false, AfterMove::addToApp, &alpha);
    EXPECT_EQ(out.steps, (Steps{checked}));
    EXPECT_EQ(out.result, std::optional<std::optional<std::string>>("Pick another account."));
}

TEST_F(AppModelMoveTest, ArchivingThatFailsAfterQuittingIsReturnedWithoutReopening) {
    alphaDesktopRuns();
    auto m = model();
    Outcome out;
    // Called directly because this case needs a step callback that acts, not only one that
    // collects. The "copied" step comes after the record was read and before the app is quit,
    // which is the moment to change the file.
    m->performMove(
        candidate(recordPath), alpha, bravo, OriginalMode::removeNow, false, AfterMove::addToApp,
        [&](const std::string& s) {
            out.steps.push_back(s);
            // The record turns into another kind once the copy has read it.
            if (s == copied)
                ambervale::testing::spit(recordPath, R"({"recordKind":"other","cliSessionId":"s1"})");
        },
        [&](Result<void> r) { out.result = failureText(r); });
    drive(out.result, out.waited);
    ASSERT_TRUE(out.result && *out.result);
    EXPECT_NE(out.result->value().find("the original's record can't be read"), std::string::npos);
    // The app was already closed when archiving failed, and the move stops there: no reopening and
    // no target step, only the error.
    EXPECT_EQ(out.steps, (Steps{checked, copied, "Closed Claude Alpha"}));
    EXPECT_TRUE(desktop->recorder.requests.empty()) << "Claude Alpha stays closed";
}

// A session needs a history file to be listed. Records come in first, live sessions of the same
// account add those not yet listed, scheduled runs are left out of both, and the whole is sorted
// by last activity.
TEST_F(AppModelMoveTest, CandidatesListRecordsWithAHistoryThenLiveSessionsNewestFirst) {
    const std::string dir = *alpha.sessionsDir();
    history(alpha, "live-1");             // no working folder: "~"
    history(alpha, "sched", "/work/app"); // a scheduled run, also while it runs
    history(alpha, "tie", "/srv/tie");
    history(alpha, "tie-tab", "/x");
    const fs::path projects = fs::path(alpha.code->configDir) / "projects" / "-work-app";
    const auto fileNow = fs::file_time_type::clock::now();
    // File times order the live sessions, since their records carry none: "tie" at 5 hours ago
    // comes before "live-1" at 10. Both are far newer than "s1", whose record says 100 seconds
    // after the epoch.
    fs::last_write_time(projects / "live-1.jsonl", fileNow - std::chrono::hours(10));
    fs::last_write_time(projects / "tie.jsonl", fileNow - std::chrono::hours(5));
    // Read back through the mover's own conversion, so that "tie-tab" gets exactly the time that
    // "tie" will have. A time worked out separately could differ by a fraction and there would be
    // no tie.
    const TimePoint tieTime = sessions::SessionMover::modified((projects / "tie.jsonl").string());
    auto tab = [](std::string id, TimePoint last, std::optional<std::string> task = std::nullopt) {
        AppSession s;
        s.path = "/records/local_" + id + ".json";
        s.sessionId = "local_" + id;
        s.cliSessionId = id;
        s.title = "T " + id;
        s.cwd = "/work/" + id;
        s.lastActivity = last;
        s.scheduledTaskId = std::move(task);
        return s;
    };
    // "gone" has no history file and "sched" has a task id, so neither may be listed, although
    // both have records newer than the one of "s1".
    const std::vector<AppSession> tabs = {tab("s1", fromEpochSeconds(100)), tab("gone", fromEpochSeconds(200)),
                                          tab("sched", fromEpochSeconds(300), "task"), tab("tie-tab", tieTime)};
    auto live = [&](std::int32_t pid, std::string name, std::string id, std::string account) {
        SessionRecord r(std::move(account), pid, std::move(name));
        r.sessionId = std::move(id);
        return r;
    };
    // By pid: 1 is listed, 2 is already there through its record, 3 is a scheduled run, 4 has no
    // history, 5 belongs to another account's sessions folder, and 6 is listed.
    const std::vector<SessionRecord> records = {live(1, "one", "live-1", dir),
                                                live(2, "again", "s1", dir),
                                                live(3, "sched", "sched", dir),
                                                live(4, "stranger", "x9", dir),
                                                live(5, "other", "tie", "/other/sessions"),
                                                live(6, "tie", "tie", dir)};
    const auto list = AppModel::moveCandidates(alpha, records, tabs);
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c.cliSessionId);
    // Of equal times the record's candidate comes first.
    EXPECT_EQ(ids, (std::vector<std::string>{"tie-tab", "tie", "live-1", "s1"}));
    const auto find = [&](const std::string& id) {
        return *std::find_if(list.begin(), list.end(), [&](const MoveCandidate& c) { return c.cliSessionId == id; });
    };
    EXPECT_EQ(find("s1").appRecord, std::optional<std::string>("/records/local_s1.json")) << "listed once, as a tab";
    EXPECT_EQ(find("live-1").cwd, "~");
    EXPECT_EQ(find("live-1").title, "one");
    EXPECT_FALSE(find("live-1").appRecord);
    // The live record sets no working folder, so this one was read from the first line of the
    // history.
    EXPECT_EQ(find("tie").cwd, "/srv/tie");
    EXPECT_EQ(find("tie").lastActivity, tieTime);

    profiles::ClaudeProfile desktopOnly = alpha;
    // Without its Claude Code part the account has no histories to move, so the same records and
    // tabs yield nothing.
    desktopOnly.code.reset();
    EXPECT_TRUE(AppModel::moveCandidates(desktopOnly, records, tabs).empty());
}

TEST_F(AppModelMoveTest, LiveSessionsAndTheCleanupPlanComeFromTheModelsState) {
    auto m = model();
    const std::string dir = *alpha.sessionsDir();
    messaging::TrellSnapshot snapshot;
    SessionRecord a(dir, 1, "one");
    a.sessionId = "s1";
    SessionRecord b("/other/sessions", 2, "two");
    b.sessionId = "s1";
    SessionRecord c(dir, 3, "three");
    // The other account's session comes first and has the same id "s1", so a lookup that took the
    // first match would return the wrong one. The session named "three" has no id and can be found
    // through the list only.
    snapshot.sessions = {b, a, c};
    publish(snapshot);
    EXPECT_EQ(m->liveSessions(alpha), (std::vector<SessionRecord>{a, c}));
    EXPECT_EQ(m->liveSession("s1", alpha), std::optional<SessionRecord>(a));
    EXPECT_FALSE(m->liveSession("s3", alpha));
    EXPECT_TRUE(m->liveSessions(profiles::ClaudeProfile{.name = "x"}).empty());
    EXPECT_FALSE(m->desktopRunning(alpha));
    EXPECT_TRUE(m->usageRecords("s1", alpha).empty());

    // The plan: running in the snapshot (any account), running in the registry now, allowed by
    // name: all left out; the rest is sorted.
    auto old = [](std::string id, std::string title) {
        AppSession s;
        s.path = "/records/local_" + id + ".json";
        s.cliSessionId = id;
        s.title = std::move(title);
        s.lastActivity = fromEpochSeconds(1'000'000.0);
        return s;
    };
    (*sidebar)["alpha"] = {old("s1", "a"), old("s7", "b"), old("s8", "helper"), old("s9", "c")};
    // This session is in the registry but not in the published snapshot, so the plan has to read
    // the registry itself to leave it out.
    entry(alpha, otherPID, "reg", "s7", "idle");
    // This is a copy, so the changed list takes effect only through setConfig(). The allowed name
    // is compared with the record's title, which is what spares "s8".
    auto config = m->config();
    for (auto& account : config.accounts) {
        if (account.sessionsDir == dir)
            account.allowedSessions = {"helper"};
    }
    m->setConfig(config);
    const auto plan = m->cleanupPlan(alpha, {});
    // Of the four records "s1" runs in the snapshot, "s7" runs in the registry and "s8" is allowed
    // by name, which leaves "s9".
    ASSERT_EQ(plan.byKind.size(), 1u);
    ASSERT_EQ(plan.byKind.at(sessions::SessionCleanup::Kind::broken).size(), 1u);
    EXPECT_EQ(plan.byKind.at(sessions::SessionCleanup::Kind::broken)[0].cliSessionId, "s9");

    std::optional<sessions::SessionCleanup::Plan> later;
    m->cleanupPlan(alpha, {}, [&](sessions::SessionCleanup::Plan p) { later = std::move(p); });
    // The second form works in the background and answers through its callback. It needs no timer,
    // so the clock isn't advanced, and its plan must equal the direct one.
    scheduler->runBackground();
    EXPECT_EQ(later, std::optional(plan));
}

} // namespace
