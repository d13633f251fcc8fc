// Archiving a record, and moving a session to the freedesktop Trash.

#include "core/sessions/SessionMover.h"

#include "SessionWorld.h"
#include "platform/linux/FreedesktopTrash.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ambervale::sessions {
namespace {

using namespace testing;
namespace SM = SessionMover;
using ambervale::testing::slurp;

// The real Trash, failing for items named `failFor`.
class PickyTrash final : public platform::Trash {
public:
    PickyTrash()
        : real_(platform::FreedesktopTrash::Options{.homeTrash = platform::FreedesktopTrash::homeTrashFolder(paths()),
                                                    .uid = ::getuid()}) {}
    // Refuses before the real Trash is asked, so a refused item stays untouched on disk. Only
    // moves that succeeded are noted, in the order they were made.
    Result<platform::TrashedItem> moveToTrash(const std::filesystem::path& item) override {
        if (item.filename() == failFor)
            return Error("Couldn't move " + item.string() + " to the Trash.");
        auto moved = real_.moveToTrash(item);
        if (moved)
            trashed.push_back(*moved);
        return moved;
    }
    // Putting an item back leaves it in trashed, so a test can loop over that list while
    // restoring.
    Result<void> putBack(const platform::TrashedItem& item) override { return real_.putBack(item); }

    // Compared with the last part of the path alone: "s-2" stops the folder s-2 but not s-2.jsonl
    // beside it.
    std::string failFor;
    std::vector<platform::TrashedItem> trashed;

private:
    platform::FreedesktopTrash real_;
};

// Members are built in the order they are declared. PickyTrash asks paths() for the Trash's folder
// in its constructor, so world comes before it.
class ArchiveTrashTest : public ::testing::Test {
protected:
    SessionWorld world;
    profiles::ClaudeProfile work = world.account("work");
    PickyTrash trash;

    std::filesystem::path trashFolder() const { return platform::FreedesktopTrash::homeTrashFolder(paths()); }
};

TEST_F(ArchiveTrashTest, ArchivingSetsTheFlagAndKeepsEveryOtherKeyAndTheMode) {
    OrderedJson source = SessionWorld::codeTab("s-1");
    // The key is there already, so archiving has to change it where it stands. Assigning to it in
    // expected below keeps its place too, which is what lets the two texts be compared byte for
    // byte.
    source["isArchived"] = false;
    source["remoteMcpServersConfig"] = {{"x", 1}};
    const auto path = SessionWorld::record(work, source);
    // A mode set by hand shows that archiving carries the record's own permissions over to what it
    // writes.
    std::filesystem::permissions(path, std::filesystem::perms(0640));

    ASSERT_TRUE(SM::archive(path.string()).ok());
    OrderedJson expected = source;
    expected["isArchived"] = true;
    EXPECT_EQ(slurp(path), dumpCompact(expected)) << "same keys, same order, compact";
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_TRUE(SM::appSessions(work).empty());
    // Archived again: written again, unchanged.
    ASSERT_TRUE(SM::archive(path.string()).ok());
    EXPECT_EQ(slurp(path), dumpCompact(expected));
}

TEST_F(ArchiveTrashTest, ArchivingRefusesWhatIsNoCodeTabRecordAndAFailedWriteChangesNothing) {
    const std::string refusal =
        "Claude for Mac's session files look different from what Ambervale knows (the original's record can't be "
        "read). Nothing was moved.";
    OrderedJson noKind = SessionWorld::codeTab("s-1");
    noKind.erase("recordKind");
    // Valid JSON without a kind, JSON that is cut off, and JSON that is no object get the same
    // message and code, and the file stays as it was.
    for (const std::string& content : {dumpCompact(noKind), std::string("{\"recordKind\":"), std::string("[]")}) {
        SCOPED_TRACE(content);
        const auto path = world.home.write("r/local_x.json", content);
        auto archived = SM::archive(path.string());
        ASSERT_FALSE(archived.ok());
        EXPECT_EQ(archived.error().message, refusal);
        EXPECT_EQ(archived.error().code, SM::MoveError::unknownFormatCode);
        EXPECT_EQ(slurp(path), content);
    }
    // A missing record is a failure here, while trash() takes one as nothing to do.
    EXPECT_FALSE(SM::archive((world.home.path() / "none.json").string()).ok());

    const auto path = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    const std::string before = slurp(path);
    // Each step of the write fails in turn. Either way the record must keep its old bytes and no
    // temporary file may stay beside it.
    for (const char* operation : {"writeFile", "replace"}) {
        SCOPED_TRACE(operation);
        FailingFiles files;
        files.failing = {operation};
        EXPECT_FALSE(SM::archive(path.string(), files).ok());
        EXPECT_EQ(slurp(path), before);
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    }
    ASSERT_TRUE(SM::archive(path.string()).ok()) << "a retry works";
}

TEST_F(ArchiveTrashTest, TrashingMovesTheHistoryItsFolderAndTheRecordRestorably) {
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    const auto history = SessionWorld::history(work, "s-1");
    // A session may have a folder named after its id next to its history; it moves along with it.
    const auto sibling = history.parent_path() / "s-1";
    put(sibling / "a.txt", "a");
    const std::string bytes = slurp(history);

    ASSERT_TRUE(SM::trash(record.string(), "s-1", work.code->configDir, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(history));
    EXPECT_FALSE(std::filesystem::exists(sibling));
    ASSERT_EQ(trash.trashed.size(), 3u);
    // The order matters when a later step fails: as long as the record is there, the session is
    // still listed and the call can be repeated.
    EXPECT_EQ(trash.trashed[0].originalPath, history) << "the history goes first, the record last";
    EXPECT_EQ(trash.trashed[1].originalPath, sibling);
    EXPECT_EQ(trash.trashed[2].originalPath, record);
    for (const auto& item : trash.trashed) {
        EXPECT_TRUE(item.trashedPath.string().starts_with(trashFolder().string()));
        // The Trash keeps an info file for each item, in which the freedesktop format stores the
        // original path.
        EXPECT_TRUE(std::filesystem::exists(platform::FreedesktopTrash::infoFileFor(item.trashedPath)));
    }
    // Restores from the noted items alone, so they must hold all that is needed to find both ends
    // of a move.
    for (const auto& item : trash.trashed)
        ASSERT_TRUE(trash.putBack(item).ok());
    EXPECT_EQ(slurp(history), bytes);
    EXPECT_EQ(slurp(sibling / "a.txt"), "a");
}

TEST_F(ArchiveTrashTest, WhatTrashingLeavesWhenSomethingFails) {
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    const auto history = SessionWorld::history(work, "s-1");
    put(history.parent_path() / "s-1" / "a.txt", "a");

    // The history cannot go: the record stays, so whoever retries finds the session.
    trash.failFor = "s-1.jsonl";
    // Taken over the whole home, so it would also show a change in the Trash or in the folder
    // beside the history.
    const auto before = tree(world.home.path());
    EXPECT_FALSE(SM::trash(record.string(), "s-1", work.code->configDir, trash).ok());
    // The history is the first to go, so its failure ends the call before the folder or the record
    // is touched.
    EXPECT_EQ(tree(world.home.path()), before);

    // The record cannot go after the history did: failure; the retry finds no history and finishes.
    trash.failFor = "local_one.json";
    EXPECT_FALSE(SM::trash(record.string(), "s-1", work.code->configDir, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(history));
    EXPECT_TRUE(std::filesystem::exists(record));
    trash.failFor.clear();
    // A missing history is no failure. If it were, a call that had stopped halfway could never be
    // finished.
    EXPECT_TRUE(SM::trash(record.string(), "s-1", work.code->configDir, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(record));

    // The folder beside a history cannot go: that is no failure, and it stays.
    const auto second = SessionWorld::record(work, SessionWorld::codeTab("s-2"), "local_two.json");
    const auto secondHistory = SessionWorld::history(work, "s-2");
    put(secondHistory.parent_path() / "s-2" / "b.txt", "b");
    // Matches only the folder, so the history before it and the record after it still move.
    trash.failFor = "s-2";
    EXPECT_TRUE(SM::trash(second.string(), "s-2", work.code->configDir, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_FALSE(std::filesystem::exists(secondHistory));
    EXPECT_TRUE(std::filesystem::exists(secondHistory.parent_path() / "s-2" / "b.txt"));
}

TEST_F(ArchiveTrashTest, ABrokenTrashFolderMovesNothing) {
    // A file where the Trash's folder should be.
    std::filesystem::create_directories(trashFolder().parent_path());
    put(trashFolder(), "not a folder");
    // Built without options, it uses the same folder as trashFolder(): the file put there blocks
    // it, and removing that file lets it work.
    platform::FreedesktopTrash real;
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"));
    SessionWorld::history(work, "s-1");
    const auto before = tree(world.home.path() / ".claude-work");
    const std::string recordBytes = slurp(record);
    auto result = SM::trash(record.string(), "s-1", work.code->configDir, real);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
    // The code folder is compared as a tree and the record by its bytes, so neither half of the
    // session may have moved.
    EXPECT_EQ(tree(world.home.path() / ".claude-work"), before);
    EXPECT_EQ(slurp(record), recordBytes);
    // Once the Trash is mended, the same call finishes.
    std::filesystem::remove(trashFolder());
    EXPECT_TRUE(SM::trash(record.string(), "s-1", work.code->configDir, real).ok());
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(ArchiveTrashTest, TrashingChecksTheRecordAndSkipsWhatIsNotThere) {
    const auto history = SessionWorld::history(work, "s-1");
    OrderedJson chat = SessionWorld::codeTab("s-1");
    chat["recordKind"] = "chat";
    const auto foreign = SessionWorld::record(work, chat);
    // The history exists and could be moved, but the record's kind is wrong. Checking the record
    // first keeps a refused call from moving half a session.
    auto refused = SM::trash(foreign.string(), "s-1", work.code->configDir, trash);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, SM::MoveError::unknownFormatCode);
    EXPECT_TRUE(std::filesystem::exists(history)) << "nothing moves before the record is checked";
    EXPECT_TRUE(trash.trashed.empty());

    // No file at the record path and no history in the code folder: nothing to do, no failure.
    EXPECT_TRUE(SM::trash((world.home.path() / "gone.json").string(), "s-none", work.code->configDir, trash).ok());
    // No code folder: the record alone.
    const auto record = SessionWorld::record(work, SessionWorld::codeTab("s-1"), "local_2.json");
    // Without a code folder there is nowhere to look for the history, so it stays although its id
    // matches. The last call below gives the folder and no record, and takes it.
    EXPECT_TRUE(SM::trash(record.string(), "s-1", std::nullopt, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::exists(history));
    // No record: the history alone.
    EXPECT_TRUE(SM::trash(std::nullopt, "s-1", work.code->configDir, trash).ok());
    EXPECT_FALSE(std::filesystem::exists(history));
}

TEST_F(ArchiveTrashTest, HostileIdsNeverReachAHistory) {
    const auto projects = std::filesystem::path(work.code->configDir) / "projects";
    // Files lie where a hostile id would lead: "../x" reaches this one from a project folder and
    // the next one from projects itself. The last one is a proper history, reached by
    // "-work-app/x".
    put(projects / "x.jsonl", "{}\n");
    put(world.home.path() / ".claude-work" / "x.jsonl", "{}\n");
    SessionWorld::history(work, "x");
    const auto before = tree(world.home.path());
    for (const char* id : {"../x", "a/b", "x&y=1", "", "..", "-work-app/x"}) {
        SCOPED_TRACE(id);
        // A refused id is treated like a history that isn't found: the call succeeds and moves
        // nothing.
        EXPECT_TRUE(SM::trash(std::nullopt, id, work.code->configDir, trash).ok());
        EXPECT_EQ(tree(world.home.path()), before);
    }
    EXPECT_TRUE(trash.trashed.empty());
}

} // namespace
} // namespace ambervale::sessions
