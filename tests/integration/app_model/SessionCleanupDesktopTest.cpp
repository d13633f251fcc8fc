// Cleaning up an account's Code-tab sessions against real processes: the bundle fixture runs on
// account Alpha's data folder. "Now" quits it with an identity-checked SIGTERM, moves the sessions
// to the freedesktop Trash (restorable) and opens Alpha again; a stub that ignores SIGTERM gets them
// queued and nothing reopened, and the refresh after it is gone clears them. A stand-in Claude Code
// session working in Alpha, which takes no part in messaging, refuses "now"; once idle, its own
// record is left alone. With Alpha in messaging, the real trell's snapshot of a working stand-in
// session refuses "now" as well, and once it is idle Claude is restarted without the sessions.

#include "../../../tools/fake-claude-peer/FakeClaudePeerProcess.h"
#include "DesktopModelFixture.h"
#include "support/CodeTabRecords.h"

#include "core/messaging/ConfigStore.h"
#include "core/sessions/PendingArchives.h"

#include <QCoreApplication>

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ambervale::testing::ClaudeAppBundle;
using AppSession = sessions::AppSession;

namespace {

class SessionCleanupDesktopTest : public fixtures::DesktopModelFixture {
protected:
    // A Code-tab record of Alpha in its Claude desktop data folder, with its history in Alpha's
    // projects unless it is to be broken.
    AppSession record(const std::string& id, bool withHistory = true) const {
        return ambervale::testing::codeTabRecord(alpha, id, withHistory, 1'000'000'000'000LL);
    }
    std::string history(const std::string& id) const {
        return (fs::path(alpha.code->configDir) / "projects" / "-work-app" / (id + ".jsonl")).string();
    }

    // Runs the cleanup to its end.
    CleanupOutcome clean(AppModel& model, const std::vector<AppSession>& chosen, CleanupWhen when, bool toTrash) {
        std::optional<CleanupOutcome> out;
        model.runCleanup(chosen, alpha, toTrash, when, [&](CleanupOutcome o) { out = std::move(o); });
        driveUntil([&] { return out.has_value(); });
        return out.value_or(CleanupOutcome{false, "the cleanup did not finish"});
    }

    void refresh(AppModel& model) {
        model.refreshProfiles(true);
        scheduler->runBackground();
    }
};

TEST_F(SessionCleanupDesktopTest, NowQuitsClaudeMovesTheSessionsToTheTrashAndOpensItAgain) {
    const auto one = record("c1");
    const auto broken = record("c2", false);
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    const auto out = clean(model, {one, broken}, CleanupWhen::now, true);
    EXPECT_EQ(out, (CleanupOutcome{true, "2 sessions moved to the Trash. Claude Alpha restarted without them."}));
    ASSERT_TRUE(stubStatus.has_value());
    EXPECT_TRUE(WIFSIGNALED(*stubStatus) && WTERMSIG(*stubStatus) == SIGTERM);
    const auto seen = world.sharedApp.terminations();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["signal"], "SIGTERM");

    // In the Trash, each where it can be put back from.
    EXPECT_FALSE(fs::exists(one.path));
    EXPECT_FALSE(fs::exists(broken.path));
    const auto trashed = world.trashed();
    for (const std::string& original : {one.path, broken.path, history("c1")}) {
        SCOPED_TRACE(original);
        ASSERT_TRUE(trashed.contains(original));
        EXPECT_TRUE(fs::exists(trashed.at(original)));
    }

    // Opened again through Alpha's launcher, on Alpha's data folder.
    ASSERT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 2; }, 15s));
    EXPECT_EQ(world.sharedApp.launches().back()["args"], Json::array({"--user-data-dir=" + alpha.desktop->dataDir}));
}

TEST_F(SessionCleanupDesktopTest, AStubThatIgnoresTheQuitGetsTheSessionsQueuedAndNothingReopened) {
    const auto one = record("q1");
    startOnAlpha(ClaudeAppBundle::OnTerm::ignore);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    const auto out = clean(model, {one}, CleanupWhen::now, false);
    EXPECT_EQ(out, (CleanupOutcome{true, "1 session will be archived the next time Claude Alpha closes."}));
    EXPECT_EQ(world.sharedApp.terminations().size(), 1u) << "asked once";
    EXPECT_FALSE(stubStatus) << "still running";
    EXPECT_FALSE(sessions::SessionMover::isArchived(one.path)) << "nothing cleared while it runs";
    EXPECT_EQ(world.sharedApp.launches().size(), 1u) << "nothing reopened";
    ASSERT_EQ(sessions::PendingArchives::load().size(), 1u);

    refresh(model);
    EXPECT_FALSE(sessions::SessionMover::isArchived(one.path));
    ambervale::testing::killAndReap(stub);
    stub = -1;
    refresh(model);
    EXPECT_FALSE(model.desktopRunning(alpha));
    EXPECT_TRUE(sessions::SessionMover::isArchived(one.path)) << "done by the refresh after it ended";
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
}

TEST_F(SessionCleanupDesktopTest, AWorkingSessionOutsideMessagingRefusesNowAndItsOwnRecordIsLeftAlone) {
    const auto other = record("o1", false);
    fs::create_directories(*alpha.sessionsDir());
    auto peer = ambervale::testing::FakeClaudePeer::start({.sessionsDir = fs::path(*alpha.sessionsDir()),
                                                           .socketPath = (world.home.path() / "w.sock").string(),
                                                           .name = "builder",
                                                           .status = "busy"});
    ASSERT_TRUE(peer);
    // The peer's own Code-tab record, broken as well: the plan leaves it out since it runs.
    const std::string peerSession = "00000000-0000-4000-8000-" + std::to_string(100000000000LL + peer->pid());
    const auto own = record(peerSession, false);
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));
    ASSERT_TRUE(model.snapshot().sessions.empty()) << "nothing of it reaches the messaging snapshot";

    const auto plan = model.cleanupPlan(alpha, {});
    ASSERT_EQ(plan.byKind.count(sessions::SessionCleanup::Kind::broken), 1u);
    const auto& listed = plan.byKind.at(sessions::SessionCleanup::Kind::broken);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].cliSessionId, "o1");

    // Chosen from an older plan, with the peer's record among them.
    auto out = clean(model, {other, own}, CleanupWhen::now, false);
    EXPECT_EQ(out, (CleanupOutcome{false, "Claude Alpha is working in \"builder\". Try again when it's idle, or "
                                          "choose \"when it next closes\"."}));
    EXPECT_TRUE(world.sharedApp.terminations().empty()) << "its Claude was not quit";
    EXPECT_FALSE(sessions::SessionMover::isArchived(other.path));

    peer->setStatus("idle");
    out = clean(model, {other, own}, CleanupWhen::now, false);
    EXPECT_EQ(out, (CleanupOutcome{false, "1 session archived. Claude Alpha restarted without them. 1 could not be "
                                          "archived."}));
    EXPECT_TRUE(sessions::SessionMover::isArchived(other.path));
    EXPECT_FALSE(sessions::SessionMover::isArchived(own.path)) << "a running session's record stays";
    EXPECT_EQ(world.sharedApp.terminations().size(), 1u);
}

TEST_F(SessionCleanupDesktopTest, ASessionTheTrellSeesWorkingRefusesNowAndOnceIdleClaudeRestartsWithoutThem) {
    // Alpha takes part in messaging, through the real service.
    const fs::path sockets = world.home.path() / "socks";
    fs::create_directories(sockets);
    fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(*alpha.sessionsDir());
    auto config = messaging::ConfigStore::load();
    config.socketDir = sockets.string();
    config.accounts = {{*alpha.sessionsDir(), "alpha", {}, true}};
    ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    auto peer = ambervale::testing::FakeClaudePeer::start({.sessionsDir = fs::path(*alpha.sessionsDir()),
                                                           .socketPath = (sockets / "builder.sock").string(),
                                                           .name = "builder",
                                                           .status = "busy"});
    ASSERT_TRUE(peer);
    const auto one = record("t1", false);
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    services.messaging = [trell = Composition::trellService(std::make_shared<platform::LinuxProcessTable>())](
                             const messaging::TrellConfig& c, MessagingService::SnapshotHandler changed) {
        auto running = trell(c, std::move(changed));
        running->start();
        return running;
    };
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    auto trellSees = [&](const char* status) {
        QCoreApplication::processEvents();
        const auto& live = model.snapshot().sessions;
        return std::any_of(live.begin(), live.end(), [&](const messaging::SessionRecord& r) {
            return r.name == "builder" && r.status == status;
        });
    };
    driveUntil([&] { return trellSees("busy"); });
    ASSERT_TRUE(model.desktopRunning(alpha));

    auto out = clean(model, {one}, CleanupWhen::now, true);
    EXPECT_EQ(out, (CleanupOutcome{false, "Claude Alpha is working in \"builder\". Try again when it's idle, or "
                                          "choose \"when it next closes\"."}));
    EXPECT_TRUE(world.sharedApp.terminations().empty()) << "its Claude was not quit";
    EXPECT_TRUE(fs::exists(one.path));

    // Idle in its registry: the cleanup reads it as it is now, whatever the trell saw last.
    peer->setStatus("idle");
    out = clean(model, {one}, CleanupWhen::now, true);
    EXPECT_EQ(out, (CleanupOutcome{true, "1 session moved to the Trash. Claude Alpha restarted without them."}));
    EXPECT_EQ(world.sharedApp.terminations().size(), 1u);
    ASSERT_TRUE(world.trashed().contains(one.path));
    EXPECT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 2; }, 15s))
        << "opened again";
}

} // namespace
