// Moving a Code-tab session while the source account's Claude desktop runs: the bundle fixture runs
// on account Alpha's data folder, the move quits it with an identity-checked SIGTERM, archives the
// original and opens Alpha again through its launcher. A stub that ignores SIGTERM gets the removal
// queued instead, and the profile refresh carries it out once the stub is gone.

#include "DesktopModelFixture.h"

#include "core/common/Text.h"
#include "core/sessions/PendingArchives.h"

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ambervale::testing::ClaudeAppBundle;
using Steps = std::vector<std::string>;

namespace {

// SetUp plants a conversation history and a desktop session record tied together by one
// conversation id. Each test then starts the stub with startOnAlpha, builds an AppModel over the
// fixture's services and drives one action to its end. What happened is read back from the step
// texts, the record's archived state, the queue of pending archives and the stub's own log of
// launches and terminations. Changes to the services have to come before the model is built,
// because building it moves them away.
const std::string noTabsInBravo =
    "Claude Bravo has no Code tab sessions yet: open it in Terminal, or run claude --resume there";

class SessionMoveDesktopTest : public fixtures::DesktopModelFixture {
protected:
    void SetUp() override {
        // The base set-up goes first, since everything below builds on its world and its Alpha
        // profile.
        DesktopModelFixture::SetUp();
        bravo = world.made(ambervale::testing::request("bravo", true, true));
        // The folder is the session's cwd with its slashes turned into dashes, "/work/app" to
        // "-work-app", and the file is named after the conversation id.
        const fs::path history = fs::path(alpha.code->configDir) / "projects" / "-work-app" / "s1.jsonl";
        fs::create_directories(history.parent_path());
        ambervale::testing::spit(history, R"({"type":"user","cwd":"/work/app"})"
                                          "\n");
        // The record has an id of its own, "local_s1"; its cliSessionId "s1" is what leads to the
        // history file above.
        record = fs::path(alpha.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / "local_s1.json";
        fs::create_directories(record.parent_path());
        ambervale::testing::spit(record, Json{{"sessionId", "local_s1"},
                                              {"cliSessionId", "s1"},
                                              {"recordKind", "ccd"},
                                              {"cwd", "/work/app"},
                                              {"title", "Fix the build"},
                                              {"lastActivityAt", 1'700'000'000'000LL}}
                                             .dump());
    }

    // Runs the move to its end; the stub is reaped once it has ended.
    std::optional<std::string> move(AppModel& model, Steps& steps) {
        // The outer optional tells whether the move has ended, the inner one holds its error. On
        // success the callback's conditional yields an empty optional<string>, which still fills
        // the outer one; assigning a bare nullopt would clear it and the wait below would not see
        // the end.
        std::optional<std::optional<std::string>> result;
        model.performMove(
            {.cliSessionId = "s1",
             .title = "Fix the build",
             .cwd = "/work/app",
             .appRecord = record.string(),
             .lastActivity = {}},
            alpha, bravo, OriginalMode::removeNow, false, AfterMove::addToApp,
            [&](const std::string& step) { steps.push_back(step); },
            [&](Result<void> r) { result = r ? std::nullopt : std::optional<std::string>(r.error().message); });
        driveUntil([&] { return result.has_value(); });
        // A move that never ended comes back as a text, so a caller that expects nullopt fails and
        // prints it.
        return result.value_or("the move did not finish");
    }

    profiles::ClaudeProfile bravo;
    fs::path record;
};

TEST_F(SessionMoveDesktopTest, RemoveNowQuitsClaudeArchivesTheOriginalAndOpensItAgain) {
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    // The closing and reopening steps depend on Alpha being seen as running, so this is settled
    // before the move starts.
    ASSERT_TRUE(model.desktopRunning(alpha));

    Steps steps;
    EXPECT_EQ(move(model, steps), std::nullopt);
    // The order is part of the check: the record is archived only after the close, and the app
    // opens only after that. The move asks to add the session to Bravo's app, which has no Code
    // tab sessions yet, so the last step is the hint.
    EXPECT_EQ(steps, (Steps{"Checked that no session it affects is working", "Copied the conversation to Bravo",
                            "Closed Claude Alpha", "Removed it from Claude Alpha (it's in the app's archive)",
                            "Opened Claude Alpha again", noTabsInBravo}));

    ASSERT_TRUE(stubStatus.has_value());
    // The wait status has to show death by SIGTERM; a plain exit or a SIGKILL fails here.
    EXPECT_TRUE(WIFSIGNALED(*stubStatus) && WTERMSIG(*stubStatus) == SIGTERM) << "a normal quit request";
    const auto seen = world.sharedApp.terminations();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["signal"], "SIGTERM");
    // Both halves of the move are checked on disk: the original is archived on Alpha's side, and
    // the conversation is found by its id under Bravo's config folder.
    EXPECT_TRUE(sessions::SessionMover::isArchived(record.string()));
    EXPECT_TRUE(sessions::SessionMover::historyFile("s1", bravo.code->configDir));

    // Opened again through Alpha's launcher, on Alpha's data folder.
    ASSERT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 2; }, 15s));
    // The first launch is startOnAlpha's, the last one the reopening. The whole argument list is
    // compared, so an additional argument fails too.
    EXPECT_EQ(world.sharedApp.launches().back()["args"], Json::array({"--user-data-dir=" + alpha.desktop->dataDir}));
}

TEST_F(SessionMoveDesktopTest, AStubThatIgnoresTheQuitGetsTheRemovalQueuedUntilItIsGone) {
    startOnAlpha(ClaudeAppBundle::OnTerm::ignore);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    Steps steps;
    // A queued removal counts as success: the move reports no error although the original is still
    // in place.
    EXPECT_EQ(move(model, steps), std::nullopt);
    EXPECT_EQ(steps, (Steps{"Checked that no session it affects is working", "Copied the conversation to Bravo",
                            "It leaves Claude Alpha the next time that app closes", noTabsInBravo}));
    ASSERT_EQ(world.sharedApp.terminations().size(), 1u) << "asked once";
    EXPECT_FALSE(stubStatus) << "still running";
    EXPECT_FALSE(sessions::SessionMover::isArchived(record.string()));
    EXPECT_EQ(world.sharedApp.launches().size(), 1u) << "nothing reopened";
    ASSERT_EQ(sessions::PendingArchives::load().size(), 1u);

    // While it runs, refreshes leave the item queued; the first refresh after it is gone archives.
    model.refreshProfiles(true);
    // Runs what the refresh queued, so the check below covers its background work as well.
    scheduler->runBackground();
    EXPECT_FALSE(sessions::SessionMover::isArchived(record.string()));
    // Reaping matters as much as killing: an unreaped child stays in the process table as a
    // zombie.
    ambervale::testing::killAndReap(stub);
    // Forgets the pid, which the system may now give to another process.
    stub = -1;
    model.refreshProfiles(true);
    scheduler->runBackground();
    EXPECT_FALSE(model.desktopRunning(alpha));
    EXPECT_TRUE(sessions::SessionMover::isArchived(record.string()));
    EXPECT_TRUE(sessions::PendingArchives::load().empty());
}

TEST_F(SessionMoveDesktopTest, AResumeLinkReachesTheRunningClaudeDesktop) {
    // The stub as the real program is with a link: a second start on Alpha's data folder hands its
    // arguments to the running one and ends.
    ::setenv("AMBERVALE_STUB_SINGLE_INSTANCE", "1", 1);
    // The opener works from its own environment map, so the single-instance setting is made here
    // as well as with setenv.
    Environment env = world.home.environment();
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    env["AMBERVALE_STUB_SINGLE_INSTANCE"] = "1";
    opener = std::make_unique<platform::LinuxOpener>(env);
    // The platform is built from the new opener and put into the services before the model takes
    // them; a later change would not reach the model.
    desktop =
        std::make_shared<platform::DesktopPlatform>(platform::DesktopPlatform{world.applets, world.entries, *opener});
    services.desktop = desktop;
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    ::unsetenv("AMBERVALE_STUB_SINGLE_INSTANCE");
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    // Two ways into the same link. Each case has its own session id, so the second cannot pass on
    // the link of the first.
    struct Case {
        const char* name;
        std::string session;
        std::function<void()> open;
    } cases[] = {
        {"the sessions page's Open in Claude", "s1",
         [&] {
             sessions::AppSession session;
             session.cliSessionId = "s1";
             model.openInClaude(session, messaging::AccountConfig{.sessionsDir = *alpha.sessionsDir()});
         }},
        {"a click on a Claude desktop session's notification", "s2",
         [&] {
             model.openFromNotification(
                 Json{{"profile", alpha.id()}, {"entrypoint", "claude-desktop"}, {"session", "s2"}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the opening, so the last launch read below belongs to this case.
        const std::size_t before = world.sharedApp.launches().size();
        c.open();
        const std::string link = "claude://resume?session=" + c.session;
        ASSERT_TRUE(ambervale::testing::waitUntil(
            [&] {
                // The opening waits in the manual scheduler until it is run here; the started
                // process then needs real time to write its log line.
                scheduler->runBackground();
                return world.sharedApp.launches().size() > before;
            },
            15s));
        const Json handed = world.sharedApp.launches().back();
        // A launch that became a program of its own has no such field; the default false makes
        // that a failed check instead of an exception.
        EXPECT_EQ(handed.value("handedOver", false), true) << handed.dump();
        EXPECT_EQ(handed["args"], Json::array({"--user-data-dir=" + alpha.desktop->dataDir, link})) << handed.dump();
    }
}

} // namespace
