// The cleanup plan's rules and bounds, and clearing sessions at once or through the queue.

#include "SessionWorld.h"

#include "core/sessions/PendingArchives.h"
#include "core/sessions/SessionCleanup.h"
#include "platform/linux/FreedesktopTrash.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ambervale;
using namespace ambervale::sessions;
using SessionCleanup::Kind;
namespace fs = std::filesystem;
using World = ambervale::sessions::testing::SessionWorld;

namespace {

// A fixed instant passed to the plan and the clock as the present, so a bound can be hit to the
// second whatever the real time is.
const TimePoint now = fromEpochSeconds(1'800'000'000.0);

// Seconds counts in floating point, so getting to the duration of TimePoint takes an explicit
// cast.
TimePoint ago(double seconds) {
    return now - std::chrono::duration_cast<TimePoint::duration>(Seconds(seconds));
}

// A session last active an hour ago, with one completed turn: listed under no kind.
AppSession session(const std::string& id) {
    // One completed turn keeps the session out of empty, and an hour is far inside the 30 days of
    // unused. The field created stays unset. The plan still calls the session broken unless a
    // history is written under its cliSessionId.
    AppSession s;
    s.path = "/records/local_" + id + ".json";
    s.sessionId = "local_" + id;
    s.cliSessionId = id;
    s.title = "Title of " + id;
    s.lastActivity = ago(3600);
    s.completedTurns = 1;
    return s;
}

class SessionCleanupTest : public ::testing::Test {
protected:
    // The order of these members matters: the account is made in the world, and the code folder is
    // read from the account.
    World world;
    profiles::ClaudeProfile account = world.account("work");
    std::string codeFolder = account.code->configDir;

    // Histories for every session but those named broken.
    void histories(const std::vector<AppSession>& sessions, const std::set<std::string>& broken = {}) {
        for (const auto& s : sessions) {
            if (!broken.contains(s.cliSessionId))
                World::history(account, s.cliSessionId);
        }
    }

    // Kind → the ids listed under it, in plan order.
    static std::map<Kind, std::vector<std::string>> ids(const SessionCleanup::Plan& plan) {
        // A kind with an empty list would get no entry here, since out[kind] is reached once per
        // session. Where byKind itself must be empty, a test has to look at it directly.
        std::map<Kind, std::vector<std::string>> out;
        for (const auto& [kind, list] : plan.byKind) {
            for (const auto& s : list)
                out[kind].push_back(s.cliSessionId);
        }
        return out;
    }
};

TEST(SessionCleanupKinds, RawValuesTitlesAndOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {{"broken", "Broken entries"},
                                                                       {"empty", "Empty sessions"},
                                                                       {"oldScheduledRuns", "Old scheduled-task runs"},
                                                                       {"unused", "Sessions not used lately"}};
    // Stops the test on a size mismatch, because the loop indexes allKinds by the positions of
    // expected.
    ASSERT_EQ(SessionCleanup::allKinds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Kind kind = SessionCleanup::allKinds[i];
        EXPECT_EQ(SessionCleanup::id(kind), expected[i].first);
        EXPECT_EQ(SessionCleanup::title(kind), expected[i].second);
        EXPECT_EQ(SessionCleanup::kind(expected[i].first), kind);
    }
    // The lookup is case-sensitive and gives nothing for an unknown id instead of falling back to
    // some kind.
    EXPECT_FALSE(SessionCleanup::kind("Broken"));
    // A plan called with {} for its options gets these values, so the bounds tested below rest on
    // them: 30 days is 2'592'000 seconds.
    EXPECT_EQ(SessionCleanup::Options().unusedDays, 30);
    EXPECT_EQ(SessionCleanup::Options().emptyGrace, Seconds(3600.0));
}

// Each case starts from the harmless session s1 and changes just what its rule looks at. The pairs
// one second apart show that both limits are strict: an age equal to the limit is still within it.
TEST_F(SessionCleanupTest, EachRuleAtItsBounds) {
    struct Case {
        const char* name;
        std::function<void(AppSession&)> shape;
        std::optional<Kind> expected;
    };
    const std::vector<Case> cases = {
        {"no completed turns, created exactly the grace ago",
         [](AppSession& s) {
             s.completedTurns = 0;
             s.created = ago(3600);
         },
         std::nullopt},
        {"no completed turns, created a second before that",
         [](AppSession& s) {
             s.completedTurns = 0;
             s.created = ago(3601);
         },
         Kind::empty},
        {"no completed turns and no creation time: its last activity counts",
         [](AppSession& s) {
             // With created unset, the age is taken from lastActivity: 3601 seconds is past the
             // grace of 3600.
             s.completedTurns = 0;
             s.lastActivity = ago(3601);
         },
         Kind::empty},
        {"turns unknown is never empty, but can be unused",
         [](AppSession& s) {
             // Were unknown turns read as zero, a creation 90 days ago would make this empty. It
             // falls through to unused instead, as 31 days is more than 30.
             s.completedTurns.reset();
             s.created = ago(90 * 86'400.0);
             s.lastActivity = ago(31 * 86'400.0);
         },
         Kind::unused},
        {"last active exactly 30 days ago", [](AppSession& s) { s.lastActivity = ago(2'592'000); }, std::nullopt},
        {"last active a second earlier", [](AppSession& s) { s.lastActivity = ago(2'592'001); }, Kind::unused},
        {"empty comes before unused",
         [](AppSession& s) {
             // Forty days is past both the grace and the 30 days, so both rules fit. The session
             // must be listed once, under empty.
             s.completedTurns = 0;
             s.lastActivity = ago(40 * 86'400.0);
         },
         Kind::empty},
        {"a history gone is broken", [](AppSession& s) { s.cliSessionId = "gone"; }, Kind::broken},
        {"an id that is no plain name finds no history", [](AppSession& s) { s.cliSessionId = "../x"; }, Kind::broken},
        {"starred, even when broken",
         [](AppSession& s) {
             // No history exists for this id, so without the star it would be broken like the case
             // above.
             s.cliSessionId = "gone";
             s.isStarred = true;
         },
         std::nullopt},
        {"running, even when broken", [](AppSession& s) { s.cliSessionId = "live"; }, std::nullopt},
        {"an allowed name, even when broken",
         [](AppSession& s) {
             // The allowed names are compared with the title, not with an id.
             s.cliSessionId = "gone";
             s.title = "helper";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSession s = session("s1");
        // Written before shape runs and always for s1, so a case that changes cliSessionId is left
        // without a history.
        World::history(account, "s1");
        c.shape(s);
        // The two sets are the running ids and the allowed names. Both take a session out before
        // any kind is considered.
        const auto plan = SessionCleanup::plan({s}, codeFolder, {"live"}, {"helper"}, {}, now);
        if (!c.expected) {
            EXPECT_TRUE(plan.byKind.empty());
            EXPECT_EQ(plan.total(), 0u);
        } else {
            // Compares the whole map, so a session listed under a second kind would fail here too.
            // The id is read after shape, for example "gone".
            EXPECT_EQ(ids(plan), (std::map<Kind, std::vector<std::string>>{{*c.expected, {s.cliSessionId}}}));
            EXPECT_EQ(plan.total(), 1u);
        }
    }
}

// Runs are grouped by scheduledTaskId. In daily, run-new at 400 days stays and run-old at 500 days
// is listed; in hourly, the two times are equal and the run that comes first in the input stays.
TEST_F(SessionCleanupTest, TheNewestRunOfEachTaskStays) {
    AppSession newest = session("run-new");
    newest.scheduledTaskId = "daily";
    newest.lastActivity = ago(400 * 86'400.0); // however old
    AppSession older = session("run-old");
    older.scheduledTaskId = "daily";
    older.lastActivity = ago(500 * 86'400.0);
    older.completedTurns = 0; // a run is never empty or unused, only an old run
    AppSession tieFirst = session("tie-a");
    tieFirst.scheduledTaskId = "hourly";
    tieFirst.lastActivity = ago(7200);
    AppSession tieSecond = session("tie-b");
    tieSecond.scheduledTaskId = "hourly";
    tieSecond.lastActivity = ago(7200);
    AppSession brokenRun = session("run-broken");
    brokenRun.scheduledTaskId = "daily";
    brokenRun.lastActivity = ago(600 * 86'400.0);
    // The older run stands before the newest one, so the choice has to come from the times and not
    // from the position.
    const std::vector<AppSession> all = {older, newest, tieFirst, tieSecond, brokenRun};
    histories(all, {"run-broken"});

    auto plan = SessionCleanup::plan(all, codeFolder, {}, {}, {}, now);
    // A run without a history goes under broken, not under old runs. Within old runs, tie-b from
    // two hours ago precedes run-old.
    EXPECT_EQ(ids(plan), (std::map<Kind, std::vector<std::string>>{{Kind::broken, {"run-broken"}},
                                                                   {Kind::oldScheduledRuns, {"tie-b", "run-old"}}}));

    // The newest run running (so no candidate) still marks the others as old runs.
    plan = SessionCleanup::plan(all, codeFolder, {"run-new"}, {}, {}, now);
    // If running sessions were dropped before the newest run is chosen, run-old would become the
    // newest of daily and vanish from this list.
    EXPECT_EQ(ids(plan).at(Kind::oldScheduledRuns), (std::vector<std::string>{"tie-b", "run-old"}));
}

TEST_F(SessionCleanupTest, KindsAreSortedNewestFirstKeepingTiesAndWithoutACodeFolderNothingIsBroken) {
    std::vector<AppSession> all;
    // The ages give the order c (35), a (40), then b and d (both 90), which keep their input
    // order.
    for (auto [id, days] : std::vector<std::pair<std::string, double>>{{"a", 40}, {"b", 90}, {"c", 35}, {"d", 90}}) {
        AppSession s = session(id);
        s.lastActivity = ago(days * 86'400.0);
        all.push_back(s);
    }
    histories(all, {"a", "b", "c", "d"}); // no history at all
    EXPECT_EQ(ids(SessionCleanup::plan(all, codeFolder, {}, {}, {}, now)),
              (std::map<Kind, std::vector<std::string>>{{Kind::broken, {"c", "a", "b", "d"}}}));
    // Without a folder to search, a lacking history proves nothing, so the other rules apply. With
    // 60 days as the limit, only the two sessions at 90 days are left.
    const auto plan = SessionCleanup::plan(all, std::nullopt, {}, {}, {.unusedDays = 60}, now);
    EXPECT_EQ(ids(plan), (std::map<Kind, std::vector<std::string>>{{Kind::unused, {"b", "d"}}}));
    EXPECT_EQ(plan.total(), 2u);

    EXPECT_EQ(SessionCleanup::plan({}, codeFolder, {}, {}, {}, now).total(), 0u);
}

class SessionCleanupFilesTest : public SessionCleanupTest {
protected:
    // The trash folder comes from the paths of the world's own home, so trashed files stay among
    // the test's files. The base class is built first, so world is ready here.
    platform::FreedesktopTrash trash{
        {platform::FreedesktopTrash::homeTrashFolder(world.home.paths()), ::getuid(), nullptr, {}}};

    AppSession recorded(const std::string& id, OrderedJson record = {}) {
        // A null record stands for the ordinary one of this id; a caller passes its own to get a
        // record that differs.
        if (record.is_null())
            record = World::codeTab(id);
        AppSession s = session(id);
        // Replaces the invented path of session() with that of a record really written, since
        // apply and the queue work on files.
        s.path = World::record(account, record, "local_" + id + ".json").string();
        World::history(account, id);
        return s;
    }
};

TEST_F(SessionCleanupFilesTest, ApplySkipsWhatFailsAndCountsTheRest) {
    OrderedJson foreign = World::codeTab("s2");
    foreign.erase("recordKind");
    // The record that fails stands in the middle, so s3 shows that the work goes on after a
    // failure.
    const std::vector<AppSession> list = {recorded("s1"), recorded("s2", foreign), recorded("s3")};
    const std::string before = ambervale::testing::slurp(list[1].path);

    // With false the records are archived in place. The result counts the sessions done, here s1
    // and s3.
    EXPECT_EQ(SessionCleanup::apply(list, false, codeFolder, trash), 2);
    EXPECT_TRUE(SessionMover::isArchived(list[0].path));
    EXPECT_TRUE(SessionMover::isArchived(list[2].path));
    EXPECT_EQ(ambervale::testing::slurp(list[1].path), before) << "a record of another kind is left as it was";

    // To the Trash: record and history; the one that cannot be read stays.
    EXPECT_EQ(SessionCleanup::apply(list, true, codeFolder, trash), 2);
    EXPECT_FALSE(fs::exists(list[0].path));
    EXPECT_FALSE(SessionMover::historyFile("s1", codeFolder));
    EXPECT_TRUE(fs::exists(list[1].path));
    // The history of s2 has to stay along with its record: trashing it alone would leave a broken
    // entry behind.
    EXPECT_TRUE(SessionMover::historyFile("s2", codeFolder));
    EXPECT_FALSE(SessionMover::historyFile("s3", codeFolder));
}

TEST_F(SessionCleanupFilesTest, QueueingPutsTheLastSessionFirst) {
    const std::vector<AppSession> list = {recorded("s1"), recorded("s2"), recorded("s3")};
    ManualClock clock(now);
    // Queueing writes the list to storage and moves nothing. Each item carries its record path, id
    // and code folder, so the later run needs no session list.
    ASSERT_TRUE(SessionCleanup::queue(list, "work", true, codeFolder, clock).ok());
    const auto items = PendingArchives::load();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].recordPath, list[2].path);
    EXPECT_EQ(items[2].recordPath, list[0].path);
    EXPECT_EQ(items[0].profileID, "work");
    EXPECT_EQ(items[0].toTrash, std::optional<bool>(true));
    EXPECT_EQ(items[0].cliSessionId, std::optional<std::string>("s3"));
    EXPECT_EQ(items[0].codeFolder, std::optional<std::string>(codeFolder));

    // Nothing runs, so the next run clears them all.
    EXPECT_EQ(PendingArchives::apply({}, trash, clock), 3);
    for (const auto& s : list)
        EXPECT_FALSE(fs::exists(s.path));
}

TEST_F(SessionCleanupFilesTest, AQueueThatCannotBeWrittenIsReported) {
    // A file where the support folder should be.
    const fs::path support = PendingArchives::filePath().parent_path();
    // The folder may exist already, and a plain file can take its name only once it is gone.
    fs::remove_all(support);
    fs::create_directories(support.parent_path());
    ambervale::testing::spit(support, "not a folder");
    const auto queued = SessionCleanup::queue({recorded("s1")}, "work", false, codeFolder);
    ASSERT_FALSE(queued.ok());
    EXPECT_FALSE(queued.error().message.empty());
    // Takes the blocking file away again, so the support folder can be created later.
    fs::remove(support);
}

} // namespace
