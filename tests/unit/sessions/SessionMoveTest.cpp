// Moving a session's history and record into another account.

#include "core/sessions/SessionMover.h"

#include "SessionWorld.h"
#include "core/usage/Pricing.h"

#include <gtest/gtest.h>

namespace ambervale::sessions {
namespace {

using namespace testing;
namespace SM = SessionMover;
using ambervale::testing::slurp;

// The fraction .1239 is 123.9 milliseconds. The expected nowMs ends in 123, so record times are
// cut to whole milliseconds, not rounded to 124.
const TimePoint now = fromEpochSeconds(1'766'000'000.1239);
constexpr std::int64_t nowMs = 1'766'000'000'123;

// Sessions move from work to home. Both accounts are made afresh for each test, so a test that
// makes several moves into home needs a different id for each.
class SessionMoveTest : public ::testing::Test {
protected:
    SessionWorld world;
    profiles::ClaudeProfile work = world.account("work");
    profiles::ClaudeProfile home = world.account("home");

    // The target has a Code tab already: one record in its folder.
    std::filesystem::path targetRecordFolder() {
        // A move adds a record only where the target already holds one, so tests that expect a new
        // record call this first.
        return SessionWorld::record(home, SessionWorld::codeTab("s-there"), "local_there.json").parent_path();
    }

    // Returns every entry but the one planted by targetRecordFolder, whatever its name, so a
    // temporary file left behind shows up as well.
    std::vector<std::filesystem::path> newRecords(const std::filesystem::path& folder) const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().filename() != "local_there.json")
                out.push_back(e.path());
        }
        return out;
    }
};

TEST_F(SessionMoveTest, ChecksRunInOrderBeforeAnythingIsWritten) {
    SessionWorld::history(work, "s-1");
    // This makes projects/-work-app/x.jsonl a real file. The id "-work-app/x" would reach it if
    // ids were joined to the path unchecked, yet it has to be refused.
    SessionWorld::history(work, "x", "-work-app");
    const auto goodRecord = SessionWorld::record(work, SessionWorld::codeTab("s-1"), "local_good.json");
    // The record is valid but belongs to s-2, so it must not be copied along with the history of
    // s-1.
    OrderedJson other = SessionWorld::codeTab("s-2");
    const auto otherRecord = SessionWorld::record(work, other, "local_other.json");
    OrderedJson noCwd = SessionWorld::codeTab("s-1");
    noCwd.erase("cwd");
    const auto noCwdRecord = SessionWorld::record(work, noCwd, "local_nocwd.json");
    OrderedJson chat = SessionWorld::codeTab("s-1");
    chat["recordKind"] = "chat";
    const auto chatRecord = SessionWorld::record(work, chat, "local_chat.json");
    const auto notJson = world.home.write("Claude-work/claude-code-sessions/acct/org/local_bad.json", "{\"a\":");
    const auto array = world.home.write("Claude-work/claude-code-sessions/acct/org/local_arr.json", "[]");
    // Holds s-1 under a different project folder than the source does, so the search for an
    // existing copy has to cover all project folders of the target.
    const auto there = world.account("there");
    SessionWorld::history(there, "s-1", "-somewhere-else");

    // The flags say whether the account has Claude desktop and Claude Code. These two accounts
    // have the desktop only.
    const auto noCode = world.account("nocode", true, false);
    const auto noCodeEither = world.account("blank", true, false);
    const std::string unknown = "Claude for Mac's session files look different from what Ambervale knows (";
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::filesystem::path> record;
        profiles::ClaudeProfile from, to;
        std::string error;
    };
    // Cases that break two rules at once fix the order of the checks. With the same account and an
    // unknown session, the account is reported; with no Claude Code on either side, the source is
    // named and not the target.
    const std::vector<Case> cases = {
        {"same account, even for a session that does not exist", "s-none", std::nullopt, work, world.account("work"),
         "Pick another account."},
        {"source without Claude Code, before the target", "s-1", std::nullopt, noCode, noCodeEither,
         "Nocode has no Claude Code folder."},
        {"target without Claude Code", "s-1", std::nullopt, work, noCodeEither, "Blank has no Claude Code folder."},
        {"no history", "s-none", std::nullopt, work, home, "This session's history wasn't found."},
        {"id stepping out", "../x", std::nullopt, work, home, "This session's history wasn't found."},
        {"id with a slash", "-work-app/x", std::nullopt, work, home, "This session's history wasn't found."},
        {"id with link syntax", "x&y=1", std::nullopt, work, home, "This session's history wasn't found."},
        {"empty id", "", std::nullopt, work, home, "This session's history wasn't found."},
        {"already in another project folder of the target", "s-1", goodRecord, work, there,
         "This session is already in that account."},
        {"record not JSON", "s-1", notJson, work, home, unknown + "the record can't be read). Nothing was moved."},
        {"record missing", "s-1", world.home.path() / "gone.json", work, home,
         unknown + "the record can't be read). Nothing was moved."},
        {"record of another session", "s-1", otherRecord, work, home, unknown + "missing fields). Nothing was moved."},
        {"record without cwd", "s-1", noCwdRecord, work, home, unknown + "missing fields). Nothing was moved."},
        {"record of another kind", "s-1", chatRecord, work, home, unknown + "missing fields). Nothing was moved."},
        {"record not an object", "s-1", array, work, home, unknown + "missing fields). Nothing was moved."},
    };
    // Gives the target a place for records, so a refused move that wrote one too early would be
    // noticed.
    targetRecordFolder();
    // Taken after all accounts and files of the cases exist. Anything that differs later was
    // written by a move.
    const auto before = tree(world.home.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bad record stops the move even when no record is wanted in the target, so the checks
        // do not depend on addApp.
        for (bool addApp : {false, true}) {
            auto result = SM::move(c.id, c.record ? std::optional(c.record->string()) : std::nullopt, c.from, c.to,
                                   std::nullopt, addApp, now);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, c.error);
            // The listing holds file contents as well as names, so a file changed in place would
            // be seen too.
            EXPECT_EQ(tree(world.home.path()), before);
        }
    }
}

TEST_F(SessionMoveTest, CopiesTheHistoryAndTheFolderBesideItWithLinksKept) {
    const auto history = SessionWorld::history(work, "s-1", "-work-app");
    // A mode set by hand, so that finding it on the copy shows it was carried over and not simply
    // given to new files.
    std::filesystem::permissions(history, std::filesystem::perms(0640));
    // The folder beside a history has the name of the history without its extension.
    const auto sibling = history.parent_path() / "s-1";
    put(sibling / "subagents" / "agent-1.jsonl", "{\"a\":1}\n");
    put(sibling / "tool-results" / "r.txt", "result");
    // One link is relative and resolves inside the folder, the other leads nowhere. Following them
    // while copying would turn the first into a plain file and fail on the second.
    std::filesystem::create_symlink("tool-results/r.txt", sibling / "latest");
    std::filesystem::create_symlink("/nonexistent/target", sibling / "dangling");

    auto result = SM::move("s-1", std::nullopt, work, home, std::nullopt, false, now);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const auto target = std::filesystem::path(home.code->configDir) / "projects" / "-work-app";
    EXPECT_EQ(result->cliSessionId, "s-1");
    EXPECT_EQ(result->historyPath, (target / "s-1.jsonl").string());
    // No record was asked for, so none is reported, although the move itself succeeded.
    EXPECT_EQ(result->appRecordPath, std::nullopt);
    EXPECT_EQ(slurp(target / "s-1.jsonl"), slurp(history));
    EXPECT_EQ(modeOf(target / "s-1.jsonl"), 0640u);
    EXPECT_EQ(tree(target / "s-1"), tree(sibling));
    EXPECT_TRUE(std::filesystem::is_symlink(target / "s-1" / "latest"));
    // The text of the link is compared, since its target does not exist and cannot be opened.
    EXPECT_EQ(std::filesystem::read_symlink(target / "s-1" / "dangling"), "/nonexistent/target");
    // The two entries beyond the contents of the folder are s-1.jsonl and the folder s-1 itself.
    EXPECT_EQ(tree(target).size(), tree(sibling).size() + 2) << "nothing but the history and its folder";
    EXPECT_TRUE(std::filesystem::exists(history)) << "the original stays";

    // A second move of the same session finds it there.
    auto again = SM::move("s-1", std::nullopt, work, home, std::nullopt, false, now);
    ASSERT_FALSE(again.ok());
    // Callers can tell this refusal from other errors by its code, without comparing the message.
    EXPECT_EQ(again.error().code, SM::MoveError::alreadyThereCode);
}

TEST_F(SessionMoveTest, ACopiedRecordLosesTheAccountBoundKeysAndKeepsEverythingElse) {
    SessionWorld::history(work, "s-1");
    OrderedJson source = SessionWorld::codeTab("s-1");
    // Plants a value under each account-bound key, so the later check that they are gone cannot
    // pass merely because they were never there.
    for (std::string_view key : SM::accountBoundKeys)
        source[std::string(key)] = OrderedJson{{"any", "value"}};
    // An archived source must still give a visible session: the new record is expected to say
    // false.
    source["isArchived"] = true;
    source["scheduledTaskId"] = "task-3";
    source["completedTurns"] = 7;
    source["isStarred"] = true;
    const auto sourcePath = SessionWorld::record(work, source, "local_src.json");
    std::filesystem::permissions(sourcePath, std::filesystem::perms(0640));
    const std::string sourceBytes = slurp(sourcePath);
    const auto folder = targetRecordFolder();

    auto result = SM::move("s-1", sourcePath.string(), work, home, std::nullopt, true, now);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->appRecordPath);
    const std::filesystem::path written(*result->appRecordPath);
    EXPECT_EQ(written.parent_path(), folder);
    const std::string name = written.stem().string();
    // The name is "local_" with 6 characters and then 36 more, the length of a UUID written with
    // its hyphens.
    ASSERT_EQ(name.size(), 6u + 36u);
    EXPECT_TRUE(name.starts_with("local_"));
    // Lower-casing the name must change nothing, so the generated part has no capitals.
    EXPECT_EQ(name, [&] {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        return lower;
    }());
    EXPECT_EQ(newRecords(folder), std::vector{written}) << "no temporary file left";
    EXPECT_EQ(modeOf(written), 0640u);
    EXPECT_EQ(slurp(sourcePath), sourceBytes) << "the source record is not touched";

    const std::string bytes = slurp(written);
    // The record is written compactly, on one line and without a space after the colons.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find(": "), std::string::npos);
    const OrderedJson record = OrderedJson::parse(bytes);
    for (std::string_view key : SM::accountBoundKeys)
        EXPECT_FALSE(record.contains(std::string(key))) << key;
    // The sessionId repeats the file name without its extension, prefix included. A copied record
    // that kept the old sessionId would no longer match its own file.
    EXPECT_EQ(record["sessionId"], name);
    EXPECT_EQ(record["title"], "Fix the build (from WORK)");
    EXPECT_EQ(record["titleSource"], "user");
    // All four times are the moment of the move, including lastActivityAt, which the source record
    // had already.
    for (const char* key : {"titleSetAtMs", "createdAt", "lastActivityAt", "lastFocusedAt"})
        EXPECT_EQ(record[key], nowMs) << key;
    EXPECT_EQ(record["isArchived"], false);
    EXPECT_EQ(record["cwd"], "/work/app");
    EXPECT_EQ(record["scheduledTaskId"], "task-3");
    EXPECT_EQ(record["completedTurns"], 7);
    EXPECT_EQ(record["isStarred"], true);
    // Keys the move knows nothing about have to survive unchanged.
    EXPECT_EQ(record["customKey"], OrderedJson({{"kept", true}}));
    // The source's keys keep their order; new ones follow.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    // Overwriting a value keeps the place of its key, so title and lastActivityAt stay where the
    // source had them. The account-bound keys drop out without disturbing the rest, and the four
    // keys the source lacked come at the end.
    const std::vector<std::string> expected = {"sessionId",    "cliSessionId",    "recordKind",     "cwd",
                                               "title",        "lastActivityAt",  "isStarred",      "customKey",
                                               "isArchived",   "scheduledTaskId", "completedTurns", "titleSource",
                                               "titleSetAtMs", "createdAt",       "lastFocusedAt"};
    EXPECT_EQ(keys, expected);
    // The record is also read back through the listing, which finds it next to the planted one and
    // puts it first.
    const auto listed = SM::appSessions(home);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, written.string());
}

// A title that was given is used as it is. Otherwise the text is the record's title, or "Session"
// if it has none, or the last part of the working folder if there is no record; the source
// account's name follows in brackets.
TEST_F(SessionMoveTest, TitlesOfTheNewRecord) {
    struct Case {
        const char* name;
        std::string fromName;
        bool withRecord;
        std::optional<std::string> recordTitle; // none: the record has no title
        std::optional<std::string> given;
        std::string cwd;
        std::string expected;
    };
    // Account names are shown in their display form: "ai" and "work" become AI and WORK, while
    // "my-work" becomes My Work. For "/srv/site/" the trailing slash must not leave an empty
    // folder name, so "site" is expected.
    const std::vector<Case> cases = {
        {"from the default account", "default", true, "Old title", std::nullopt, "/w", "Old title (from Default)"},
        {"a copied record without a title", "work", true, std::nullopt, std::nullopt, "/w", "Session (from WORK)"},
        {"a short name upper-cased", "ai", true, "T", std::nullopt, "/w", "T (from AI)"},
        {"a given title", "work", true, "Old", "Given", "/w", "Given"},
        {"built from the history", "work", false, std::nullopt, std::nullopt, "/Users/me/app", "app (from WORK)"},
        {"built, folder with a trailing slash", "my-work", false, std::nullopt, std::nullopt, "/srv/site/",
         "site (from My Work)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target account is the same for all cases and keeps what was moved, so a repeated id
        // would be refused as already there.
        const std::string id = "s-" + std::to_string(++n);
        const auto from = world.account(c.fromName);
        SessionWorld::history(from, id, "-p", c.cwd);
        std::optional<std::string> recordPath;
        if (c.withRecord) {
            OrderedJson r = SessionWorld::codeTab(id, c.cwd);
            if (c.recordTitle)
                r["title"] = *c.recordTitle;
            else
                r.erase("title");
            recordPath = SessionWorld::record(from, r, "local_" + id + ".json").string();
        }
        targetRecordFolder();
        // The last flag asks for a record and the time before it is not used for the title;
        // c.given, when set, takes precedence over the record.
        auto result = SM::move(id, recordPath, from, home, c.given, true, now);
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_TRUE(result->appRecordPath);
        EXPECT_EQ(OrderedJson::parse(slurp(*result->appRecordPath))["title"], c.expected);
    }
}

// Nine keys describe the session, from recordKind to isStarred. The other five, titleSource and
// the four times, are the ones a copied record gets as well.
TEST_F(SessionMoveTest, ARecordBuiltFromTheHistoryHasTheNineKeysAndTheMoveTimes) {
    SessionWorld::history(work, "s-1", "-p", "/home/me/app");
    const auto folder = targetRecordFolder();
    auto result = SM::move("s-1", std::nullopt, work, home, std::nullopt, true, now);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->appRecordPath);
    const OrderedJson record = OrderedJson::parse(slurp(*result->appRecordPath));
    const std::string name = std::filesystem::path(*result->appRecordPath).stem().string();
    // The working folder from the history fills cwd, originCwd and both parts of folderPlace. The
    // whole object is compared, so an extra key would fail the test.
    const OrderedJson expected = {
        {"recordKind", "ccd"},         {"sessionId", name},
        {"cliSessionId", "s-1"},       {"cwd", "/home/me/app"},
        {"originCwd", "/home/me/app"}, {"folderPlace", {{"cwd", "/home/me/app"}, {"realPath", "/home/me/app"}}},
        {"title", "app (from WORK)"},  {"isArchived", false},
        {"isStarred", false},          {"titleSource", "user"},
        {"titleSetAtMs", nowMs},       {"createdAt", nowMs},
        {"lastActivityAt", nowMs},     {"lastFocusedAt", nowMs}};
    EXPECT_EQ(record, expected);
    // There is no source record whose mode could be copied, so the new one is readable and
    // writable by its owner alone.
    EXPECT_EQ(modeOf(*result->appRecordPath), 0600u);
    (void)folder;
}

// A record that cannot be added does not fail the move: the history still arrives, and
// appRecordPath stays empty to tell the caller.
TEST_F(SessionMoveTest, NoRecordIsAddedWhereNoneCanBe) {
    struct Case {
        const char* name;
        profiles::ClaudeProfile to;
        bool targetHasRecords;
        std::string historyLines; // of the source history
    };
    const std::string withCwd = "{\"cwd\":\"/w\"}\n";
    // The last target does have a record, so there the history alone is the obstacle: its lines
    // hold no cwd, a cwd that is a number, and text that is not JSON.
    const std::vector<Case> cases = {
        {"the target's Claude desktop has no record yet", world.account("t1"), false, withCwd},
        {"the target has no Claude desktop", world.account("t2", false, true), false, withCwd},
        {"the history names no working folder", world.account("t3"), true,
         "{\"type\":\"summary\"}\n{\"cwd\":5}\nnot json\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "s-" + std::to_string(++n);
        // Written by hand, because the content of the history is what differs between the cases.
        const auto history = std::filesystem::path(work.code->configDir) / "projects" / "-p" / (id + ".jsonl");
        put(history, c.historyLines);
        if (c.targetHasRecords)
            SessionWorld::record(c.to, SessionWorld::codeTab("s-there"));
        auto result = SM::move(id, std::nullopt, work, c.to, std::nullopt, true, now);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->appRecordPath, std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(result->historyPath));
        // Without a desktop there is no listing to check. Otherwise it must hold just what was
        // planted: one record for t3 and none for t1.
        if (c.to.desktop) {
            EXPECT_EQ(SM::appSessions(c.to).size(), c.targetHasRecords ? 1u : 0u);
        }
    }
}

// The limit counts bytes, not lines. A line that begins inside the limit but ends beyond it is
// cut, no longer parses and counts as having no cwd.
TEST_F(SessionMoveTest, FirstCwdReadsOnlyThe262144FirstBytes) {
    const auto path = world.home.path() / "h.jsonl";
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> cwd;
    };
    const std::string cwdLine = "{\"cwd\":\"/found\"}\n";
    // Makes one line of exactly the given size: the text around the filler takes 11 bytes, 8
    // before it and 3 after, newline included. It must be called with at least 11, or the
    // subtraction wraps round.
    auto padded = [](std::size_t bytes) { return "{\"pad\":\"" + std::string(bytes - 11, 'x') + "\"}\n"; };
    // cwdLine has 17 bytes. Padding of 262'127 makes it end at byte 262'144. One byte more still
    // fits the line without its newline. With two more, the closing brace is byte 262'145 and is
    // lost, so nothing is found.
    const std::vector<Case> cases = {
        {"first line", cwdLine + "{\"cwd\":\"/second\"}\n", "/found"},
        {"after lines without one", "\n\nnot json\n[1]\n{\"cwd\":1}\n" + cwdLine, "/found"},
        {"ending exactly at the limit", padded(262'144 - cwdLine.size()) + cwdLine, "/found"},
        {"without its newline at the limit",
         padded(262'144 - cwdLine.size() + 1) + cwdLine.substr(0, cwdLine.size() - 1), "/found"},
        {"cut by the limit", padded(262'144 - cwdLine.size() + 2) + cwdLine, std::nullopt},
        {"past the limit", padded(300'000) + cwdLine, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(path, c.content);
        EXPECT_EQ(SM::firstCwd(path.string()), c.cwd);
    }
    // A history that cannot be read gives no value, the same as one that names no folder, and
    // nothing is thrown.
    EXPECT_EQ(SM::firstCwd((world.home.path() / "missing.jsonl").string()), std::nullopt);
    EXPECT_EQ(SM::firstCwd(world.home.path().string()), std::nullopt) << "a folder";
}

// Makes each writing step fail in turn and expects the account tree to be as it was before, both
// when the move had to create the project folder and when it was there already.
TEST_F(SessionMoveTest, AFailedStepRemovesWhatTheMoveWroteAndARetryWorks) {
    const auto history = SessionWorld::history(work, "s-1", "-work-app");
    put(history.parent_path() / "s-1" / "notes.txt", "n");
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"), "local_src.json");
    targetRecordFolder();
    struct Case {
        const char* name;
        std::string operation;
        std::string onlyFor;
    };
    // Two steps use renameNoReplace, so onlyFor picks one by a part of the file name: s-1.jsonl
    // for the history, local_ for the record. In the latter case the history is already in place
    // and has to be taken back.
    const std::vector<Case> cases = {
        {"the project folder", "makeFolders", ""},
        {"the history copy", "copyFile", ""},
        {"putting the history in place", "renameNoReplace", "s-1.jsonl"},
        {"the temporary record", "writeFile", ".tmp"},
        {"putting the record in place", "renameNoReplace", "local_"},
    };
    // In the first round a project folder made by the move has to disappear again. In the second
    // it existed beforehand and must stay, even though it is empty.
    for (bool projectFolderThere : {false, true}) {
        if (projectFolderThere)
            std::filesystem::create_directories(std::filesystem::path(home.code->configDir) / "projects" / "-work-app");
        // Taken anew in each round, since the second one starts with the added folder.
        const auto before = tree(world.home.path());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (projectFolderThere ? ", project folder there" : ""));
            FailingFiles files;
            files.failing = {c.operation};
            files.onlyFor = c.onlyFor;
            auto result = SM::move("s-1", record.string(), work, home, std::nullopt, true, now, files);
            ASSERT_FALSE(result.ok());
            // The cause reported by the file system must reach the caller and not be hidden by the
            // clean-up.
            EXPECT_NE(result.error().message.find("No space left on device"), std::string::npos);
            EXPECT_EQ(tree(world.home.path()), before);
        }
    }
    // A history left over from a failed attempt would make this move stop as already there.
    auto retry = SM::move("s-1", record.string(), work, home, std::nullopt, true, now);
    ASSERT_TRUE(retry.ok()) << retry.error().message;
    EXPECT_TRUE(retry->appRecordPath);
}

// The folder beside the history is treated as an extra: when its copy fails, the move still
// succeeds with the history alone.
TEST_F(SessionMoveTest, AFailedCopyOfTheFolderBesideTheHistoryLeavesTheMoveDone) {
    const auto history = SessionWorld::history(work, "s-1", "-work-app");
    put(history.parent_path() / "s-1" / "notes.txt", "n");
    FailingFiles files;
    files.failing = {"copyFolder"};
    auto result = SM::move("s-1", std::nullopt, work, home, std::nullopt, false, now, files);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const auto target = std::filesystem::path(result->historyPath).parent_path();
    // The full listing of the project folder must be this one file, so no half-copied s-1 folder
    // remains.
    EXPECT_EQ(tree(target), std::vector<std::string>{"s-1.jsonl = " + slurp(history)});
}

TEST_F(SessionMoveTest, AFolderAlreadyBesideTheTargetHistoryIsNotMergedInto) {
    const auto history = SessionWorld::history(work, "s-1", "-work-app");
    put(history.parent_path() / "s-1" / "notes.txt", "source");
    const auto existing = std::filesystem::path(home.code->configDir) / "projects" / "-work-app" / "s-1";
    put(existing / "mine.txt", "theirs");
    auto result = SM::move("s-1", std::nullopt, work, home, std::nullopt, false, now);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(tree(existing), std::vector<std::string>{"mine.txt = theirs"});
}

// Here the history is already in the account and only a record is added. Whatever prevents that
// gives an empty result instead of an error.
TEST_F(SessionMoveTest, AddRecordWritesInPlaceWithoutATitleTime) {
    const auto history = SessionWorld::history(home, "s-9", "-p", "/srv/repo");
    // Has to run before targetRecordFolder, which creates the folder whose absence is tested here.
    EXPECT_EQ(SM::addRecord("s-9", history.string(), "From the laptop", home, now), std::nullopt)
        << "no record folder yet";
    const auto folder = targetRecordFolder();
    // The history path is valid in this call, so it is the id alone that is refused.
    EXPECT_EQ(SM::addRecord("../s-9", history.string(), "T", home, now), std::nullopt);
    put(world.home.path() / "nocwd.jsonl", "{}\n");
    EXPECT_EQ(SM::addRecord("s-9", (world.home.path() / "nocwd.jsonl").string(), "T", home, now), std::nullopt);

    const auto path = SM::addRecord("s-9", history.string(), "From the laptop", home, now);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder);
    const OrderedJson record = OrderedJson::parse(slurp(*path));
    EXPECT_EQ(record["title"], "From the laptop");
    EXPECT_EQ(record["titleSource"], "user");
    EXPECT_EQ(record["sessionId"], std::filesystem::path(*path).stem().string());
    EXPECT_EQ(record["createdAt"], nowMs);
    EXPECT_EQ(record["lastFocusedAt"], nowMs);
    // Unlike a record made by a move, this one has no time for its title, although titleSource is
    // set to user.
    EXPECT_FALSE(record.contains("titleSetAtMs"));
    EXPECT_EQ(record["cwd"], "/srv/repo");
    // The three refused calls before must not have left a record, so the count is one.
    EXPECT_EQ(newRecords(folder).size(), 1u);

    FailingFiles files;
    files.failing = {"writeFile"};
    // The write fails part way. The count below stays at one only if the unfinished file is
    // removed again.
    EXPECT_EQ(SM::addRecord("s-9", history.string(), "T", home, now, files), std::nullopt);
    EXPECT_EQ(newRecords(folder).size(), 1u) << "a torn record is removed";
}

// The estimate takes all tokens of the latest reply, its output included, and prices them at twice
// the model's input rate.
TEST(FirstReplyCost, TheLatestReplyReadAgainAtTwiceTheInputPrice) {
    const std::string priced = "claude-sonnet-4";
    ASSERT_TRUE(usage::Pricing::rate(priced));
    // The rate is in dollars per million tokens.
    const double input = usage::Pricing::rate(priced)->input;
    auto rec = [](double t, std::string model, std::int64_t in, std::int64_t out, std::int64_t w5, std::int64_t w1h,
                  std::int64_t read) {
        usage::UsageRecord r;
        r.time = fromEpochSeconds(t);
        r.model = std::move(model);
        r.input = in;
        r.output = out;
        r.cacheWrite5m = w5;
        r.cacheWrite1h = w1h;
        r.cacheRead = read;
        return r;
    };
    EXPECT_EQ(SM::firstReplyCost({}), std::nullopt);
    // The reply at time 2 is the latest and has no price. The priced reply at time 1 must not step
    // in for it, as it would give a figure for the wrong model.
    EXPECT_EQ(SM::firstReplyCost(std::vector{rec(1, priced, 1, 1, 1, 1, 1), rec(2, "unknown-model", 5, 5, 5, 5, 5)}),
              std::nullopt)
        << "the latest reply's model has no price";

    // The sum is 1'000 + 200 + 300 + 0 + 8'500 = 10'000 tokens. At 3 dollars per million, doubled,
    // that makes 0.06 dollars.
    const std::vector one = {rec(1, priced, 1'000, 200, 300, 0, 8'500)};
    const auto cost = SM::firstReplyCost(one);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->tokens, 10'000);
    EXPECT_EQ(input, 3.0);
    EXPECT_DOUBLE_EQ(cost->dollars, 0.06);

    // Of two replies at the same latest time, the first listed counts.
    const std::vector tie = {rec(1, priced, 9, 9, 9, 9, 9), rec(5, priced, 100, 0, 0, 0, 0),
                             rec(5, priced, 7, 0, 0, 0, 0), rec(3, priced, 1, 0, 0, 0, 0)};
    // Times 1 and 3 are earlier than 5, and of the two replies at 5 the one with 100 tokens is
    // listed before the one with 7.
    EXPECT_EQ(SM::firstReplyCost(tie)->tokens, 100);
}

// Stands in for the platform's opener: it starts nothing, keeps each request for inspection and
// can be told to fail.
class RecordingOpener final : public platform::Opener {
public:
    Result<void> open(const platform::OpenRequest& request) override {
        // Stored before the failure is returned, so failed attempts count in requests too.
        requests.push_back(request);
        if (failure)
            return *failure;
        return success();
    }
    std::vector<platform::OpenRequest> requests;
    std::optional<Error> failure;
};

TEST(AddToRunningApp, StartsTheBundleAgainOnTheInstancesDataFolderWithTheLink) {
    RecordingOpener opener;
    profiles::DesktopInstance instance{.pid = 10, .appPath = "/Applications/Claude.app", .dataDir = "/d/Claude-work"};
    ASSERT_TRUE(SM::addToRunningApp(instance, "s-1", opener).ok());
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].application, "/Applications/Claude.app");
    EXPECT_TRUE(opener.requests[0].newInstance);
    // The link travels among the arguments and not as the target, so it goes to the instance
    // started on this data folder.
    EXPECT_EQ(opener.requests[0].target, std::nullopt);
    EXPECT_EQ(opener.requests[0].arguments,
              (std::vector<std::string>{"--user-data-dir=/d/Claude-work", "claude://resume?session=s-1"}));

    // With no known data folder the option is left out altogether, not passed with an empty value.
    instance.dataDir.reset();
    ASSERT_TRUE(SM::addToRunningApp(instance, "s-1", opener).ok());
    EXPECT_EQ(opener.requests[1].arguments, std::vector<std::string>{"claude://resume?session=s-1"});

    opener.failure = Error("Unable to find application named /Applications/Claude.app.");
    EXPECT_FALSE(SM::addToRunningApp(instance, "s-1", opener).ok());
    // In a link, "&y=1" would read as a second parameter. The opener is still set to fail here, so
    // a false result alone proves little; the count of three requests shows that this id never
    // reached it.
    EXPECT_FALSE(SM::addToRunningApp(instance, "x&y=1", opener).ok());
    EXPECT_EQ(opener.requests.size(), 3u) << "an id that is no plain name is never handed on";
}

} // namespace
} // namespace ambervale::sessions
