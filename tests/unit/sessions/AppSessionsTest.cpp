// Listing Code-tab records, the folder for new ones and finding histories.

#include "core/sessions/SessionMover.h"

#include "SessionWorld.h"

#include <gtest/gtest.h>
#include <thread>

namespace ambervale::sessions {
namespace {

using namespace testing;
namespace SM = SessionMover;
using ambervale::testing::spit;

// Keeps the list's order, so that a test can compare the sorting as well as the content.
std::vector<std::string> ids(const std::vector<AppSession>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.cliSessionId);
    return out;
}

// Each test gets its own world. The account is made from it, so world has to stay declared before
// work.
class AppSessionsTest : public ::testing::Test {
protected:
    SessionWorld world;
    profiles::ClaudeProfile work = world.account("work");
};

TEST_F(AppSessionsTest, ReadsEveryFieldAndTheDefaultsOfMissingKeys) {
    // The values checked below that are not set here, such as the title, the folder and the last
    // activity, come from codeTab().
    OrderedJson full = SessionWorld::codeTab("s-full");
    full["scheduledTaskId"] = "task-7";
    full["isStarred"] = true;
    full["completedTurns"] = 4;
    // Times in a record are milliseconds: 1,699,999,000,500 is read as 1,699,999,000.5 seconds.
    full["createdAt"] = 1'699'999'000'500;
    const auto fullPath = SessionWorld::record(work, full, "local_full.json");
    // Just the kind and the two ids. The next test shows that a record without its kind or its
    // cliSessionId is not listed, so this is close to the smallest record that counts.
    SessionWorld::record(work, {{"recordKind", "ccd"}, {"sessionId", "local_bare"}, {"cliSessionId", "s-bare"}},
                         "local_bare.json");

    const auto list = SM::appSessions(work);
    // An assertion that stops the test, because the lines below index both entries.
    ASSERT_EQ(list.size(), 2u);
    const AppSession& a = list[0];
    EXPECT_EQ(a.path, fullPath.string());
    EXPECT_EQ(a.sessionId, "local_s-full");
    EXPECT_EQ(a.id(), "local_s-full");
    EXPECT_EQ(a.cliSessionId, "s-full");
    EXPECT_EQ(a.title, "Fix the build");
    EXPECT_EQ(a.cwd, "/work/app");
    EXPECT_EQ(a.lastActivity, fromEpochSeconds(1'700'000'000.0));
    EXPECT_EQ(a.scheduledTaskId, "task-7");
    EXPECT_TRUE(a.isScheduledRun());
    EXPECT_TRUE(a.isStarred);
    EXPECT_EQ(a.completedTurns, 4);
    EXPECT_EQ(a.created, fromEpochSeconds(1'699'999'000.5));

    // Without "lastActivityAt" a session is as old as 1970 and sorts last.
    const AppSession& b = list[1];
    EXPECT_EQ(b.title, "Untitled");
    EXPECT_EQ(b.cwd, "");
    EXPECT_EQ(b.lastActivity, TimePoint{});
    EXPECT_FALSE(b.isScheduledRun());
    EXPECT_FALSE(b.isStarred);
    EXPECT_EQ(b.completedTurns, std::nullopt);
    EXPECT_EQ(b.created, std::nullopt);
    EXPECT_NE(std::hash<AppSession>{}(a), std::hash<AppSession>{}(b));
}

TEST_F(AppSessionsTest, ListsOnlyCodeTabRecordsThatAreNotArchived) {
    struct Case {
        const char* name;
        OrderedJson change; // merged into a good record; null values remove the key
        bool listed;
    };
    // Only the JSON value true archives a record; the string and the number 1 do not. A wrong type
    // in an optional field falls back to that field's default, while a wrong kind or a bad id
    // drops the whole record.
    const std::vector<Case> cases = {
        {"archived as the string \"true\"", {{"isArchived", "true"}}, true},
        {"archived as 1", {{"isArchived", 1}}, true},
        {"archived", {{"isArchived", true}}, false},
        {"another kind", {{"recordKind", "chat"}}, false},
        {"no kind", {{"recordKind", nullptr}}, false},
        {"no cliSessionId", {{"cliSessionId", nullptr}}, false},
        {"numeric sessionId", {{"sessionId", 12}}, false},
        {"title not a string", {{"title", 3}}, true},
        {"fractional turns", {{"completedTurns", 2.5}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no records, so that one left by an earlier case cannot be counted.
        std::filesystem::remove_all(SessionWorld::sessionsRoot(work));
        OrderedJson r = SessionWorld::codeTab("s-1");
        for (const auto& [key, value] : c.change.items()) {
            if (value.is_null())
                r.erase(key);
            else
                r[key] = value;
        }
        SessionWorld::record(work, r);
        const auto list = SM::appSessions(work);
        EXPECT_EQ(list.size(), c.listed ? 1u : 0u);
        // The count above does not stop the test when it fails, so the list is checked again
        // before its first entry is used. The remaining cases then still run.
        if (c.listed && !list.empty()) {
            // For the title 3 this expects "Untitled"; the other listed cases keep the title from
            // codeTab().
            EXPECT_EQ(list[0].title, r["title"].is_string() ? r["title"].get<std::string>() : "Untitled");
            // Holds for 2.5 turns too: a fraction is neither rounded nor cut to 2, the field just
            // stays empty.
            EXPECT_EQ(list[0].completedTurns, std::nullopt);
        }
    }
}

TEST_F(AppSessionsTest, OnlyLocalJsonFilesTwoLevelsDownCount) {
    const auto root = SessionWorld::sessionsRoot(work);
    // Every misplaced or misnamed file gets this same good content, so only its place or name can
    // keep it out.
    const std::string good = dumpCompact(SessionWorld::codeTab("s-deep"));
    std::filesystem::create_directories(root / "a" / "b" / "c");
    spit(root / "local_top.json", good);
    spit(root / "a" / "local_one-level.json", good);
    spit(root / "a" / "b" / "c" / "local_three-levels.json", good);
    spit(root / "a" / "b" / "session.json", good);
    spit(root / "a" / "b" / "local_x.json.tmp", good);
    spit(root / "a" / "b" / "local_broken.json", "{\"recordKind\":");
    spit(root / "a" / "b" / "local_array.json", "[1,2]");
    const auto two = SessionWorld::record(work, SessionWorld::codeTab("s-two"), "local_two.json", "a", "b");

    // The three are local_broken.json, local_array.json and local_two.json, all in a/b.
    // recordFiles() goes by depth and name alone; appSessions() then reads the content and drops
    // the first two.
    EXPECT_EQ(SM::recordFiles(root.string()).size(), 3u) << "the broken and array files still count as records";
    const auto list = SM::appSessions(work);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, two.string());
}

TEST_F(AppSessionsTest, NewestFirstAndEqualTimesKeepTheOrderFound) {
    // The three equal times are mixed in among an older and a newer one, so the list has to be
    // sorted and yet leave the ties as they were.
    for (const auto& [id, ms] : std::vector<std::pair<std::string, std::int64_t>>{
             {"s-old", 1'000}, {"s-tie1", 5'000}, {"s-new", 9'000}, {"s-tie2", 5'000}, {"s-tie3", 5'000}}) {
        OrderedJson r = SessionWorld::codeTab(id);
        r["lastActivityAt"] = ms;
        SessionWorld::record(work, r, "local_" + id + ".json");
    }
    std::vector<std::string> found;
    // The order in which a folder lists its files is not specified, so the expected order of the
    // ties is taken from recordFiles() instead of being written down.
    for (const auto& path : SM::recordFiles(SessionWorld::sessionsRoot(work).string())) {
        // Cuts the six characters of "local_": "local_s-tie1" becomes "s-tie1".
        std::string name = std::filesystem::path(path).stem().string().substr(6);
        if (name.starts_with("s-tie"))
            found.push_back(name);
    }
    std::vector<std::string> expected = {"s-new"};
    expected.insert(expected.end(), found.begin(), found.end());
    expected.push_back("s-old");
    EXPECT_EQ(ids(SM::appSessions(work)), expected);
}

TEST_F(AppSessionsTest, RecordFolderIsTheLastModifiedFolderHoldingAnyRecord) {
    EXPECT_EQ(SM::recordFolder(work), std::nullopt) << "no folder at all";
    std::filesystem::create_directories(SessionWorld::sessionsRoot(work) / "acct" / "empty");
    EXPECT_EQ(SM::recordFolder(work), std::nullopt) << "folders without a record file are never chosen";

    OrderedJson other = SessionWorld::codeTab("s-x");
    other["recordKind"] = "chat";
    // appSessions() would list neither this record nor the archived one below, yet both make their
    // folder a candidate.
    other.erase("cliSessionId");
    const auto a = SessionWorld::record(work, other, "local_a.json", "acct", "old");
    OrderedJson archived = SessionWorld::codeTab("s-y");
    archived["isArchived"] = true;
    const auto b = SessionWorld::record(work, archived, "local_b.json", "acct", "new");
    const auto setTime = [](const std::filesystem::path& folder, int seconds) {
        // Adding a file also changes its folder's time, and the two records are written moments
        // apart, so the times are set by hand. The folder "empty" keeps a time near now, newer
        // than both, and is still passed over.
        std::filesystem::last_write_time(folder,
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };
    setTime(a.parent_path(), -100);
    setTime(b.parent_path(), -50);
    EXPECT_EQ(SM::recordFolder(work), b.parent_path().string()) << "archived and foreign records count too";
    // Swaps the two ages, which shows that the choice follows the time and not the folder's name.
    setTime(a.parent_path(), 0);
    EXPECT_EQ(SM::recordFolder(work), a.parent_path().string());
}

TEST_F(AppSessionsTest, AccountsWithoutAPartHaveNothingOfIt) {
    // The two flags give an account its desktop part and its code part, in that order.
    const auto codeOnly = world.account("cli", false, true);
    const auto desktopOnly = world.account("app", true, false);
    EXPECT_TRUE(SM::appSessions(codeOnly).empty());
    EXPECT_EQ(SM::recordFolder(codeOnly), std::nullopt);
    EXPECT_EQ(SM::codeFolder(desktopOnly), std::nullopt);
    EXPECT_EQ(SM::codeFolder(work), work.code->configDir);
}

TEST_F(AppSessionsTest, HistoryFileTakesTheFirstProjectListedAndRefusesIdsThatAreNoPlainName) {
    const auto one = SessionWorld::history(work, "s-1", "-alpha");
    const auto two = SessionWorld::history(work, "s-1", "-beta");
    std::string first;
    // Two projects hold the same id. The expected path comes from the first entry of the folder's
    // own listing, since that order may differ between file systems.
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(work.code->configDir) / "projects")) {
        first = (e.path() / "s-1.jsonl").string();
        break;
    }
    EXPECT_EQ(SM::historyFile("s-1", work.code->configDir), first);
    // Makes sure the entry picked above was one of the two histories and not something else in the
    // folder.
    EXPECT_TRUE(first == one.string() || first == two.string());
    EXPECT_EQ(SM::historyFile("s-2", work.code->configDir), std::nullopt);
    EXPECT_EQ(SM::historyFile("s-1", "/nonexistent"), std::nullopt);

    // A history reachable through a hostile id is never found.
    SessionWorld::history(work, "x", "-alpha");
    // The file that "../x" would reach from inside a project folder. Without the check of the id
    // it would be found.
    spit(std::filesystem::path(work.code->configDir) / "projects" / "x.jsonl", "{}\n");
    // One rule guards both uses of an id: as part of a path, where "/" and ".." would lead
    // elsewhere, and in a link, where "x&y=1" would add a second parameter.
    for (const char* id : {"../x", "a/b", "x&y=1", "", ".", "..", "-alpha/../-alpha/x", "x\n", "s 1", "é"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(SM::isValidSessionId(id));
        EXPECT_EQ(SM::historyFile(id, work.code->configDir), std::nullopt);
        EXPECT_EQ(SM::resumeLink(id), std::nullopt);
    }
    for (const char* id : {"x", "0f8b-AA_z", "6c6f1c2e-29f1-4b4a-9a0e-1d2c3b4a5f60"})
        EXPECT_TRUE(SM::isValidSessionId(id)) << id;
    EXPECT_EQ(SM::resumeLink("abc-1"), "claude://resume?session=abc-1");
}

TEST_F(AppSessionsTest, ModifiedAndIsArchived) {
    // A missing file gets the earliest possible time, so it compares as older than any file that
    // exists.
    EXPECT_EQ(SM::modified("/nonexistent/path"), TimePoint::min());
    const auto path = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    EXPECT_GT(SM::modified(path.string()), std::chrono::system_clock::now() - std::chrono::minutes(5));
    EXPECT_FALSE(SM::isArchived(path.string()));
    OrderedJson r = SessionWorld::codeTab("s-1");
    r["isArchived"] = true;
    spit(path, dumpCompact(r));
    EXPECT_TRUE(SM::isArchived(path.string()));
    // The same strict reading as in the list: only the JSON value true counts. Content that cannot
    // be read and a missing file count as not archived.
    r["isArchived"] = "true";
    spit(path, dumpCompact(r));
    EXPECT_FALSE(SM::isArchived(path.string()));
    spit(path, "not json");
    EXPECT_FALSE(SM::isArchived(path.string()));
    EXPECT_FALSE(SM::isArchived("/nonexistent"));
}

} // namespace
} // namespace ambervale::sessions
