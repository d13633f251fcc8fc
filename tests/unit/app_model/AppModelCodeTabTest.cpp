// The model's session sidebar read from Claude desktop's real records, and the queue of pending
// archives carried out by the profile refresh.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"

#include "core/sessions/PendingArchives.h"
#include "platform/linux/FreedesktopTrash.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;

namespace {

class AppModelCodeTabTest : public fixtures::AppModelFixture {
protected:
    std::filesystem::path record(const std::string& name, const OrderedJson& contents) {
        // The default account's data folder in the temporary home, which is why the tests look
        // sessions up under "(default)".
        const auto path = home.paths().applicationSupport("Claude") / "claude-code-sessions" / "acct" / "org" / name;
        std::filesystem::create_directories(path.parent_path());
        ambervale::testing::spit(path, dumpCompact(contents));
        return path;
    }
    void history(const std::string& id) {
        const auto path = home.path() / ".claude" / "projects" / "-work" / (id + ".jsonl");
        std::filesystem::create_directories(path.parent_path());
        ambervale::testing::spit(path, "{\"cwd\":\"/work\"}\n");
    }
    // The id goes into cliSessionId as it is, and that is the name history() gives its file. The
    // time is in milliseconds, and only its order matters here.
    static OrderedJson codeTab(const std::string& id, std::int64_t lastActivityMs) {
        return {{"recordKind", "ccd"}, {"sessionId", "local_" + id},
                {"cliSessionId", id},  {"title", "Session " + id},
                {"cwd", "/work"},      {"lastActivityAt", lastActivityMs}};
    }
    // The model with the real record reader (the fixture's stand-in left out).
    std::unique_ptr<AppModel> realModel() {
        auto s = services();
        // Left empty for withSystemDefaults() to fill, so the records written by record() are
        // really read from disk.
        s.appSessions = nullptr;
        s.trash = std::make_shared<platform::FreedesktopTrash>();
        return std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }
};

TEST_F(AppModelCodeTabTest, TheSidebarListsTheRecordsWhoseHistoryIsThereNewestFirst) {
    history("s-old");
    history("s-new");
    record("local_old.json", codeTab("s-old", 1'000));
    record("local_new.json", codeTab("s-new", 2'000));
    // The two records that must be left out carry the latest times, 3000 and 4000. If either
    // slipped in, it would stand first and the count would be 3.
    record("local_nohistory.json", codeTab("s-gone", 3'000));
    OrderedJson archived = codeTab("s-archived", 4'000);
    archived["isArchived"] = true;
    // It has a history, so the archive mark is the only thing that keeps it out.
    history("s-archived");
    record("local_archived.json", archived);

    auto model = realModel();
    // Read straight after construction, with no refresh: the constructor has already filled the
    // list.
    const auto& listed = model->sidebarSessions().at("(default)");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].cliSessionId, "s-new");
    EXPECT_EQ(listed[0].title, "Session s-new");
    EXPECT_EQ(listed[1].cliSessionId, "s-old");
}

TEST_F(AppModelCodeTabTest, ARefreshCarriesOutTheQueueOfAClosedClaudeDesktop) {
    history("s-1");
    history("s-2");
    const auto archiveMe = record("local_1.json", codeTab("s-1", 1'000));
    const auto trashMe = record("local_2.json", codeTab("s-2", 2'000));
    auto model = realModel();
    ASSERT_EQ(model->sidebarSessions().at("(default)").size(), 2u);

    // The first entry asks for archiving and names no configuration folder. The second asks for
    // the Trash and names one, which is how the history file s-2.jsonl is found and moved along
    // with its record.
    ASSERT_TRUE(sessions::PendingArchives::add("(default)", archiveMe.string(), false, "s-1", std::nullopt).ok());
    ASSERT_TRUE(
        sessions::PendingArchives::add("(default)", trashMe.string(), true, "s-2", (home.path() / ".claude").string())
            .ok());
    // The listing is empty, so Claude counts as closed and one refresh is enough to run the queue.
    refresh(*model);
    EXPECT_TRUE(model->sidebarSessions().at("(default)").empty()) << "the sessions read after the queue ran";
    EXPECT_TRUE(sessions::SessionMover::isArchived(archiveMe.string()));
    EXPECT_FALSE(std::filesystem::exists(trashMe));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude" / "projects" / "-work" / "s-2.jsonl"));
    // Moved and not deleted: it can be put back from the Trash.
    EXPECT_TRUE(
        std::filesystem::exists(platform::FreedesktopTrash::homeTrashFolder(home.paths()) / "files" / "s-2.jsonl"));
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
}

} // namespace
