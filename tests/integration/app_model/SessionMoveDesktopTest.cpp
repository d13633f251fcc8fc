// Moving a Code-tab session while the source account's Claude desktop runs: the bundle fixture runs
// on account Alpha's data folder, the move quits it with an identity-checked SIGTERM, archives the
// original and opens Alpha again through its launcher. A stub that ignores SIGTERM gets the removal
// queued instead, and the profile refresh carries it out once the stub is gone.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/LifecycleWorld.h"
#include "support/ManualScheduler.h"
#include "support/Wait.h"

#include "core/common/Text.h"
#include "core/sessions/PendingArchives.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/LinuxProcesses.h"

#include <sys/wait.h>

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ambervale::testing::ClaudeAppBundle;
using Steps = std::vector<std::string>;

namespace {

const std::string noTabsInBravo =
    "Claude Bravo has no Code tab sessions yet: open it in Terminal, or run claude --resume there";

class SessionMoveDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("AMBERVALE_STUB_LIFETIME", "30", 1);
        alpha = world.made(ambervale::testing::request("alpha", true, true));
        bravo = world.made(ambervale::testing::request("bravo", true, true));
        const fs::path history = fs::path(alpha.code->configDir) / "projects" / "-work-app" / "s1.jsonl";
        fs::create_directories(history.parent_path());
        ambervale::testing::spit(history, R"({"type":"user","cwd":"/work/app"})"
                                          "\n");
        record = fs::path(alpha.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / "local_s1.json";
        fs::create_directories(record.parent_path());
        ambervale::testing::spit(record, Json{{"sessionId", "local_s1"},
                                              {"cliSessionId", "s1"},
                                              {"recordKind", "ccd"},
                                              {"cwd", "/work/app"},
                                              {"title", "Fix the build"},
                                              {"lastActivityAt", 1'700'000'000'000LL}}
                                             .dump());

        Environment env = world.home.environment();
        env["AMBERVALE_STUB_LIFETIME"] = "30";
        opener = std::make_unique<platform::LinuxOpener>(env);
        desktop = std::make_shared<platform::DesktopPlatform>(
            platform::DesktopPlatform{world.applets, world.entries, *opener});
        AppModel::Services s;
        s.messaging = [state = service](const messaging::TrellConfig&, MessagingService::SnapshotHandler) {
            return std::make_unique<fixtures::RecordingService>(state);
        };
        s.scheduler = scheduler;
        s.notifier = std::make_shared<platform::FakeNotifier>();
        s.loginItem = std::make_shared<platform::FakeLoginItem>();
        s.defaults = std::make_shared<Defaults>(world.home.paths().defaultsFile());
        s.desktop = desktop;
        s.processes = std::make_shared<platform::LinuxProcessTable>();
        s.applications = std::make_shared<platform::LinuxRunningApplications>(nullptr);
        s.processTree = std::make_shared<platform::ProcProcessTree>();
        s.trash = std::shared_ptr<platform::Trash>(std::shared_ptr<void>(), &world.trash);
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        s.usageCache = world.home.path() / "usage.json";
        services = std::move(s);
    }

    void TearDown() override {
        // Every stub this test started, directly or through a launcher.
        for (const auto& launch : world.sharedApp.launches())
            ambervale::testing::killAndReap(launch["pid"].get<pid_t>());
        if (stub > 0)
            ambervale::testing::killAndReap(stub);
    }

    // Starts the stub on Alpha's data folder and waits until it has recorded its launch.
    void startOnAlpha(ClaudeAppBundle::OnTerm onTerm) {
        stub = world.sharedApp.start({"--user-data-dir=" + alpha.desktop->dataDir}, onTerm);
        ASSERT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 1; }, 15s));
    }

    // Runs the move to its end: the manual clock moves a quarter second at a time while the real
    // processes do their part; the stub is reaped once it has ended.
    std::optional<std::string> move(AppModel& model, Steps& steps) {
        std::optional<std::optional<std::string>> result;
        model.performMove(
            {.cliSessionId = "s1",
             .title = "Fix the build",
             .cwd = "/work/app",
             .appRecord = record.string(),
             .lastActivity = {}},
            alpha, bravo, OriginalMode::removeNow, false, AfterMove::addToApp,
            [&](const std::string& step) { steps.push_back(step); },
            [&](std::optional<std::string> r) { result = std::move(r); });
        EXPECT_TRUE(ambervale::testing::waitUntil(
            [&] {
                reap();
                scheduler->runBackground();
                if (!result)
                    scheduler->advance(Seconds(0.25));
                return result.has_value();
            },
            60s));
        return result.value_or("the move did not finish");
    }

    void reap() {
        int status = 0;
        if (stub > 0 && ::waitpid(stub, &status, WNOHANG) == stub) {
            stubStatus = status;
            stub = -1;
        }
    }

    ambervale::testing::LifecycleWorld world;
    profiles::ClaudeProfile alpha;
    profiles::ClaudeProfile bravo;
    fs::path record;
    std::unique_ptr<platform::LinuxOpener> opener;
    std::shared_ptr<platform::DesktopPlatform> desktop;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(Clock::system().now());
    std::shared_ptr<fixtures::RecordingService::State> service = std::make_shared<fixtures::RecordingService::State>();
    AppModel::Services services;
    pid_t stub = -1;
    std::optional<int> stubStatus;
};

TEST_F(SessionMoveDesktopTest, RemoveNowQuitsClaudeArchivesTheOriginalAndOpensItAgain) {
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    Steps steps;
    EXPECT_EQ(move(model, steps), std::nullopt);
    EXPECT_EQ(steps, (Steps{"Checked that no session it affects is working", "Copied the conversation to Bravo",
                            "Closed Claude Alpha", "Removed it from Claude Alpha (it's in the app's archive)",
                            "Opened Claude Alpha again", noTabsInBravo}));

    ASSERT_TRUE(stubStatus.has_value());
    EXPECT_TRUE(WIFSIGNALED(*stubStatus) && WTERMSIG(*stubStatus) == SIGTERM) << "a normal quit request";
    const auto seen = world.sharedApp.terminations();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["signal"], "SIGTERM");
    EXPECT_TRUE(sessions::SessionMover::isArchived(record.string()));
    EXPECT_TRUE(sessions::SessionMover::historyFile("s1", bravo.code->configDir));

    // Opened again through Alpha's launcher, on Alpha's data folder.
    ASSERT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 2; }, 15s));
    EXPECT_EQ(world.sharedApp.launches().back()["args"], Json::array({"--user-data-dir=" + alpha.desktop->dataDir}));
}

TEST_F(SessionMoveDesktopTest, AStubThatIgnoresTheQuitGetsTheRemovalQueuedUntilItIsGone) {
    startOnAlpha(ClaudeAppBundle::OnTerm::ignore);
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    Steps steps;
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
    scheduler->runBackground();
    EXPECT_FALSE(sessions::SessionMover::isArchived(record.string()));
    ambervale::testing::killAndReap(stub);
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
    Environment env = world.home.environment();
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    env["AMBERVALE_STUB_SINGLE_INSTANCE"] = "1";
    opener = std::make_unique<platform::LinuxOpener>(env);
    desktop =
        std::make_shared<platform::DesktopPlatform>(platform::DesktopPlatform{world.applets, world.entries, *opener});
    services.desktop = desktop;
    startOnAlpha(ClaudeAppBundle::OnTerm::quit);
    ::unsetenv("AMBERVALE_STUB_SINGLE_INSTANCE");
    AppModel model(false, Composition::withSystemDefaults(std::move(services)));
    ASSERT_TRUE(model.desktopRunning(alpha));

    struct Case {
        const char* name;
        std::string session;
        std::function<void()> open;
    } cases[] = {
        {"the sessions page's Open in Claude", "s1",
         [&] {
             sessions::SessionMover::AppSession session;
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
        const std::size_t before = world.sharedApp.launches().size();
        c.open();
        const std::string link = "claude://resume?session=" + c.session;
        ASSERT_TRUE(ambervale::testing::waitUntil(
            [&] {
                scheduler->runBackground();
                return world.sharedApp.launches().size() > before;
            },
            15s));
        const Json handed = world.sharedApp.launches().back();
        EXPECT_EQ(handed.value("handedOver", false), true) << handed.dump();
        EXPECT_EQ(handed["args"], Json::array({"--user-data-dir=" + alpha.desktop->dataDir, link})) << handed.dump();
    }
}

} // namespace
