// The queue of archive and Trash changes that wait until Claude desktop has closed.

#include "core/sessions/PendingArchives.h"

#include "SessionWorld.h"
#include "core/common/Log.h"
#include "core/sessions/SessionMover.h"
#include "platform/linux/FreedesktopTrash.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace ambervale::sessions {
namespace {

using namespace testing;
namespace PA = PendingArchives;
using ambervale::testing::slurp;

// 1 January 2001 00:00:00 UTC.
const TimePoint referenceDate = fromEpochSeconds(978'307'200.0);

// Each test starts with a world of its own, so no queue is left over from another. The Trash here
// is the real one, and tests make it fail by blocking its folder.
class PendingArchivesTest : public ::testing::Test {
protected:
    SessionWorld world;
    profiles::ClaudeProfile work = world.account("work");
    // Stands still until a test advances it, so the time stored with an item can be compared
    // exactly.
    ManualClock clock{fromEpochSeconds(1'766'000'000.0)};
    platform::FreedesktopTrash trash;

    // Reads the queue through load() on each call and keeps its order, so it shows what the last
    // write left.
    std::vector<std::string> queuedPaths() const {
        std::vector<std::string> out;
        for (const auto& item : PA::load())
            out.push_back(item.recordPath);
        return out;
    }
    // Without toTrash the field is left empty instead of being set to false. An empty field is
    // what load() gives for an item that is only archived, so the comparisons depend on it.
    PA::Item item(const std::string& recordPath, TimePoint added, bool toTrash = false,
                  std::optional<std::string> id = std::nullopt, std::optional<std::string> codeFolder = std::nullopt,
                  std::string profile = "work") const {
        return PA::Item{.profileID = std::move(profile),
                        .recordPath = recordPath,
                        .added = added,
                        .toTrash = toTrash ? std::optional(true) : std::nullopt,
                        .cliSessionId = std::move(id),
                        .codeFolder = std::move(codeFolder)};
    }
};

TEST_F(PendingArchivesTest, NewItemsGoFirstAndReplaceAnItemOfTheSameRecord) {
    EXPECT_TRUE(PA::load().empty());
    ASSERT_TRUE(PA::add("work", "/r/A", false, std::nullopt, std::nullopt, clock).ok());
    ASSERT_TRUE(PA::add("work", "/r/B", true, "s-b", "/c", clock).ok());
    ASSERT_TRUE(PA::add("home", "/r/C", false, std::nullopt, std::nullopt, clock).ok());
    EXPECT_EQ(queuedPaths(), (std::vector<std::string>{"/r/C", "/r/B", "/r/A"}));

    // Time moves on so that the new item for /r/A can be told from its old one by when it was
    // added.
    clock.advance(Seconds(5));
    ASSERT_TRUE(PA::add("work", "/r/A", true, "s-a", std::nullopt, clock).ok());
    const auto items = PA::load();
    // Still three: the second /r/A took the place of the first and moved to the front, with its
    // new time, Trash flag and session id. /r/B keeps the time it was added, five seconds before
    // now.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], item("/r/A", clock.now(), true, "s-a"));
    EXPECT_EQ(items[1].recordPath, "/r/C");
    EXPECT_EQ(items[2], item("/r/B", clock.now() - std::chrono::seconds(5), true, "s-b", "/c"));
    EXPECT_EQ(modeOf(PA::filePath()), 0600u);
    EXPECT_EQ(PA::filePath(), world.home.paths().supportDir() / "pending-archives.json");
}

TEST_F(PendingArchivesTest, TheFileFormat) {
    ASSERT_TRUE(PA::save({item("/r/A", referenceDate), item("/r/B", referenceDate + std::chrono::milliseconds(1500),
                                                            true, "s-b", "/code", "(default)")})
                    .ok());
    // Times are seconds since 2001, not 1970: the reference date itself is 0, and 1,500 ms later
    // is 1.5. Empty fields are left out instead of being written as null.
    EXPECT_EQ(slurp(PA::filePath()),
              "[{\"profileID\":\"work\",\"recordPath\":\"/r/A\",\"added\":0},"
              "{\"profileID\":\"(default)\",\"recordPath\":\"/r/B\",\"added\":1.5,\"delete\":true,"
              "\"cliSessionId\":\"s-b\",\"codeFolder\":\"/code\"}]");

    // What the other fields may hold when read.
    put(PA::filePath(), R"([{"profileID":"p","recordPath":"/x","added":-86400,"delete":null,"cliSessionId":null},
                            {"profileID":"p","recordPath":"/y","added":10,"extra":[1]}])");
    const auto items = PA::load();
    ASSERT_EQ(items.size(), 2u);
    // A time before the reference date is negative: -86,400 seconds is 24 hours earlier. A null
    // counts as a missing key, and the unknown key in the second element does not stop it from
    // being read.
    EXPECT_EQ(items[0], item("/x", referenceDate - std::chrono::hours(24), false, std::nullopt, std::nullopt, "p"));
    EXPECT_EQ(items[1].added, referenceDate + std::chrono::seconds(10));
}

TEST_F(PendingArchivesTest, ElementsThatDoNotDecodeAreCarriedThroughEveryRewrite) {
    // Four elements that cannot become items: a number as the profile, a bare string, no profile
    // at all, and a string where "delete" needs true or false.
    const std::string strangers = R"({"profileID":1,"recordPath":"/p","added":0},"text",{"recordPath":"/q","added":0},)"
                                  R"({"profileID":"p","recordPath":"/z","added":0,"delete":"yes"})";
    std::filesystem::create_directories(PA::filePath().parent_path());
    put(PA::filePath(), "[" + strangers + R"(,{"profileID":"p","recordPath":"/good","added":0}])");
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/good"});
    ASSERT_TRUE(PA::add("work", "/new", false, std::nullopt, std::nullopt, clock).ok());
    EXPECT_EQ(queuedPaths(), (std::vector<std::string>{"/new", "/good"}));
    const auto text = slurp(PA::filePath());
    // The items that were read come first, and the strangers follow in their old order with their
    // text unchanged.
    EXPECT_TRUE(text.ends_with("," + strangers + "]")) << text;
    // Saving an empty queue removes the good items only, so save() has to take the strangers from
    // the file that is already there.
    ASSERT_TRUE(PA::save({}).ok());
    EXPECT_EQ(slurp(PA::filePath()), "[" + strangers + "]");
}

TEST_F(PendingArchivesTest, AnUnreadableQueueIsSetAsideOnceBeforeTheNextWrite) {
    std::vector<std::string> logged;
    // The sink writes into a local variable, so it has to be taken out again before the test
    // returns.
    log::setSink([&](log::Level, std::string_view text) { logged.emplace_back(text); });
    const auto file = PA::filePath();
    std::filesystem::create_directories(file.parent_path());
    // Valid JSON, but an object where the queue has to be an array, so it counts as unreadable.
    put(file, "{}");
    EXPECT_TRUE(PA::load().empty());
    // Neither reading nor applying touches the broken file or logs anything. Only a write that
    // would replace it sets it aside.
    EXPECT_EQ(PA::apply({}, trash, clock), 0);
    EXPECT_EQ(slurp(file), "{}") << "a run leaves it alone";
    EXPECT_TRUE(logged.empty());

    ASSERT_TRUE(PA::add("work", "/r/A", false, std::nullopt, std::nullopt, clock).ok());
    EXPECT_EQ(slurp(file.string() + ".bad"), "{}");
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/r/A"});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("pending-archives.json.bad"), std::string::npos);

    // A second broken queue never goes over the first one set aside.
    put(file, "[1,");
    ASSERT_TRUE(PA::add("work", "/r/B", false, std::nullopt, std::nullopt, clock).ok());
    EXPECT_EQ(slurp(file.string() + ".bad"), "{}");
    // The name .bad is taken, so the next free one is used and both broken files survive.
    EXPECT_EQ(slurp(file.string() + ".bad.2"), "[1,");
    // /r/A is missing because the test wrote over the queue that held it, not because adding /r/B
    // dropped it.
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{"/r/B"});
    log::setSink(nullptr);
}

TEST_F(PendingArchivesTest, AQueueThatCannotBeWrittenSaysSo) {
    // A file where the support folder should be.
    std::filesystem::create_directories(PA::filePath().parent_path().parent_path());
    // With a file in that place neither the folder nor the queue inside it can be made, so both
    // add() and save() have to report a failure.
    put(PA::filePath().parent_path(), "in the way");
    auto added = PA::add("work", "/r/A", false, std::nullopt, std::nullopt, clock);
    ASSERT_FALSE(added.ok());
    EXPECT_FALSE(added.error().message.empty());
    EXPECT_FALSE(PA::save({item("/r/A", clock.now())}).ok());
    EXPECT_EQ(slurp(PA::filePath().parent_path()), "in the way");
}

TEST_F(PendingArchivesTest, ApplyPerformsWhatItCanAndKeepsTheRest) {
    const auto code = work.code->configDir;
    // Names each file after its id, so that the records don't overwrite one another.
    auto recordOf = [&](const std::string& id) {
        return SessionWorld::record(work, SessionWorld::codeTab(id), "local_" + id + ".json").string();
    };
    const auto archiveMe = recordOf("s-archive");
    const auto trashMe = recordOf("s-trash");
    const auto trashHistory = SessionWorld::history(work, "s-trash");
    const auto noId = recordOf("s-noid");
    const auto noIdHistory = SessionWorld::history(work, "s-noid");
    const auto noCode = recordOf("s-nocode");
    const auto noCodeHistory = SessionWorld::history(work, "s-nocode");
    const auto goneHistory = SessionWorld::history(work, "s-gone");
    const auto old = recordOf("s-old");
    const auto thirtyDays = recordOf("s-30d");
    const auto running = recordOf("s-running");
    OrderedJson chat = SessionWorld::codeTab("s-chat");
    // Neither archiving nor trashing accepts this kind, so its item fails on every run.
    chat["recordKind"] = "chat";
    const auto failing = SessionWorld::record(work, chat, "local_s-chat.json").string();
    const std::string oldBytes = slurp(old);

    const TimePoint now = clock.now();
    const auto second = std::chrono::seconds(1);
    // 30 days of 86,400 seconds. One item below is exactly this old and another is one second
    // older, which tests both sides of the limit.
    const auto month = std::chrono::seconds(2'592'000);
    ASSERT_TRUE(PA::save({
                             item(archiveMe, now),
                             item(trashMe, now, true, "s-trash", code),
                             item(noId, now, true, std::nullopt, code),
                             item(noCode, now, true, "s-nocode"),
                             item((world.home.path() / "gone.json").string(), now, true, "s-gone", code),
                             item(old, now - month - second),
                             item(thirtyDays, now - month),
                             item(running, now, false, std::nullopt, std::nullopt, "busy"),
                             item(failing, now),
                         })
                    .ok());

    // Nine items go in. Five are performed: archiveMe, trashMe, noId, noCode and thirtyDays. Two
    // are dropped without being counted, the one whose record is gone and the one that is too old.
    // Two stay: the busy account's item and the one that fails.
    EXPECT_EQ(PA::apply({"busy", "other"}, trash, clock), 5);
    EXPECT_TRUE(SessionMover::isArchived(archiveMe));
    EXPECT_FALSE(std::filesystem::exists(trashMe));
    EXPECT_FALSE(std::filesystem::exists(trashHistory));
    EXPECT_TRUE(SessionMover::isArchived(noId)) << "Trash asked without a session id: archived";
    // Without an id the history cannot be found, and trashing the record alone would leave it
    // behind with no entry in the list. Archiving keeps both.
    EXPECT_TRUE(std::filesystem::exists(noIdHistory));
    EXPECT_FALSE(std::filesystem::exists(noCode)) << "Trash without a code folder: the record alone";
    EXPECT_TRUE(std::filesystem::exists(noCodeHistory));
    EXPECT_TRUE(std::filesystem::exists(goneHistory)) << "a record someone removed leaves its history alone";
    EXPECT_EQ(slurp(old), oldBytes) << "older than 30 days: dropped unperformed";
    EXPECT_TRUE(SessionMover::isArchived(thirtyDays)) << "exactly 30 days: still performed";
    EXPECT_FALSE(SessionMover::isArchived(running));
    // What stays keeps its order from before the run.
    EXPECT_EQ(queuedPaths(), (std::vector<std::string>{running, failing}));

    // Once the account's Claude desktop has closed, its item goes; the failing one stays.
    EXPECT_EQ(PA::apply({}, trash, clock), 1);
    EXPECT_TRUE(SessionMover::isArchived(running));
    // A failed item is tried again on each run, until it succeeds or is older than 30 days.
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{failing});
}

TEST_F(PendingArchivesTest, ApplyWritesTheSameQueueBackWhenEverythingWaitsAndNoFileWhenThereIsNone) {
    EXPECT_EQ(PA::apply({}, trash, clock), 0);
    EXPECT_FALSE(std::filesystem::exists(PA::filePath()));
    // A run with no queue does not even create the support folder.
    EXPECT_FALSE(std::filesystem::exists(PA::filePath().parent_path()));

    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    ASSERT_TRUE(PA::add("work", record.string(), true, "s-1", work.code->configDir, clock).ok());
    const std::string before = slurp(PA::filePath());
    // Set back an hour so that a new write is sure to show as a different time, however coarsely
    // the file system stores it.
    std::filesystem::last_write_time(PA::filePath(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back from the file instead of computed, since the stored time may have been rounded.
    const auto stamp = std::filesystem::last_write_time(PA::filePath());
    EXPECT_EQ(PA::apply({"work"}, trash, clock), 0);
    EXPECT_EQ(slurp(PA::filePath()), before);
    EXPECT_NE(std::filesystem::last_write_time(PA::filePath()), stamp) << "written again";
}

TEST_F(PendingArchivesTest, AFailedTrashStaysQueuedAndFinishesOnceTheTrashWorks) {
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    const auto history = SessionWorld::history(work, "s-1");
    ASSERT_TRUE(PA::add("work", record.string(), true, "s-1", work.code->configDir, clock).ok());
    const auto trashFolder = platform::FreedesktopTrash::homeTrashFolder(paths());
    std::filesystem::create_directories(trashFolder.parent_path());
    put(trashFolder, "in the way");
    // A failed item is not counted, and the failure shows only in the number and in the queue. The
    // history goes first, so the record has not moved either.
    EXPECT_EQ(PA::apply({}, trash, clock), 0);
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::exists(history));
    EXPECT_EQ(queuedPaths(), std::vector<std::string>{record.string()});
    std::filesystem::remove(trashFolder);
    // The same item now succeeds without being added again, and leaves the queue.
    EXPECT_EQ(PA::apply({}, trash, clock), 1);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(history));
    EXPECT_TRUE(PA::load().empty());
}

TEST_F(PendingArchivesTest, AQueuedHostileIdTrashesTheRecordAndNoHistory) {
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    // The file that "../x" would name from inside projects. The tree taken below covers it and the
    // proper history of x.
    put(std::filesystem::path(work.code->configDir) / "x.jsonl", "{}\n");
    SessionWorld::history(work, "x");
    const auto code = std::filesystem::path(work.code->configDir);
    const auto before = tree(code);
    ASSERT_TRUE(PA::add("work", record.string(), true, "../x", code.string(), clock).ok());
    // The item counts as done. Unlike a missing id, which turns Trash into archiving, a hostile
    // one still trashes the record and only leaves out the history.
    EXPECT_EQ(PA::apply({}, trash, clock), 1);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(tree(code), before);
}

} // namespace
} // namespace ambervale::sessions
