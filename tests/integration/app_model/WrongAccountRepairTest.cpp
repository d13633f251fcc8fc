// A private copy of the Claude desktop bundle fixture, started without its data folder (so on the
// default account's data), is found by the profile refresh, quit with an identity-checked SIGTERM,
// and reopened through its launcher on its own account, once.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/LifecycleWorld.h"
#include "support/ManualScheduler.h"
#include "support/Wait.h"

#include "core/common/Text.h"
#include "core/profiles/ProfileCopies.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/LinuxProcesses.h"

#include <QTest>

#include <spawn.h>
#include <sys/wait.h>

// The test plays the user who starts the copy by hand, then lets a model built on real process
// services find and correct it. Two clocks are at work: the spawned programs run in real time,
// while the model's waits and background jobs move only when the manual scheduler is driven. The
// copy's launches.jsonl ties them together, with one line for the start by hand and one for the
// reopening, and no more after later refreshes.
extern char** environ;

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
using ambervale::profiles::NewProfileRequest;
namespace fs = std::filesystem;

namespace {

TEST(WrongAccountRepair, ACopyOnTheWrongAccountIsQuitAndReopenedOnItsOwn) {
    ambervale::testing::LifecycleWorld world;
    profiles::ClaudeProfile work = world.made(NewProfileRequest("studio", true, true, false, false, true, true));
    const fs::path copy = profiles::ProfileManager::clonePath("studio");
    const fs::path log = copy / "Contents" / "launches.jsonl";
    ASSERT_TRUE(fs::exists(copy / "Contents" / "MacOS" / "Claude"));

    // Started by hand, without "--user-data-dir": the copy runs on the default account's data.
    const std::string exe = (copy / "Contents" / "MacOS" / "Claude").string();
    ::setenv("AMBERVALE_STUB_LIFETIME", "30", 1);
    // Only the program's name is passed, so there is no data folder argument. The list has to end
    // with a null pointer, and the cast is there because posix_spawn takes non-const strings.
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t wrong = -1;
    ASSERT_EQ(::posix_spawn(&wrong, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // The closing newline shows that the stub is up and its log line complete, so the model built
    // below finds it running.
    ASSERT_TRUE(ambervale::testing::waitUntil(
        [&] { return fs::exists(log) && ambervale::testing::slurp(log).ends_with("\n"); }, 15s));

    Environment env = world.home.environment();
    // The opener gets its environment as a map, so the stub's lifetime is set here for the
    // reopened copy too.
    env["AMBERVALE_STUB_LIFETIME"] = "30";
    platform::LinuxOpener opener(env);
    auto opening =
        std::make_shared<platform::DesktopPlatform>(platform::DesktopPlatform{world.applets, world.entries, opener});
    // Starts at the real time, then moves only when the test advances it.
    auto scheduler = std::make_shared<ManualScheduler>(Clock::system().now());
    auto state = std::make_shared<fixtures::RecordingService::State>();
    AppModel::Services s;
    s.messaging = [state](const messaging::TrellConfig&, MessagingService::SnapshotHandler) {
        return std::make_unique<fixtures::RecordingService>(state);
    };
    s.scheduler = scheduler;
    s.notifier = std::make_shared<platform::FakeNotifier>();
    s.loginItem = std::make_shared<platform::FakeLoginItem>();
    s.defaults = std::make_shared<Defaults>(world.home.paths().defaultsFile());
    s.desktop = opening;
    s.processes = std::make_shared<platform::LinuxProcessTable>();
    s.applications = std::make_shared<platform::LinuxRunningApplications>(nullptr);
    s.processTree = std::make_shared<platform::ProcProcessTree>();
    s.pellmoorCLI = [] { return std::optional<std::string>(); };
    s.claudeCLI = [] { return std::optional<std::string>(); };
    s.usageCache = world.home.path() / "usage.json";
    // Building the model already runs the refresh that finds the copy: the note is checked right
    // after, with no call in between.
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));

    EXPECT_EQ(model.lastNotes(), std::vector<std::string>{
                                     "Claude Studio was opened on the wrong account. Reopening it on the right one…"});
    int status = 0;
    // The copy is this test's child and would stay in the process table as a zombie until reaped,
    // so this comes before the wait for the reopening.
    ASSERT_EQ(::waitpid(wrong, &status, 0), wrong);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "a normal quit request";

    // The wait looks every 0.25 s; the reopening runs off the GUI thread.
    ASSERT_TRUE(ambervale::testing::waitUntil(
        [&] {
            scheduler->advance(Seconds(0.25));
            scheduler->runBackground();
            return model.lastNotes() == std::vector<std::string>{"Reopened Claude Studio on its own account."};
        },
        15s));
    EXPECT_FALSE(model.lastError());
    // The second line is written by the reopened program itself and can come later than the
    // model's note.
    ASSERT_TRUE(
        ambervale::testing::waitUntil([&] { return splitLines(ambervale::testing::slurp(log)).size() == 2; }, 15s));
    const Json reopened = Json::parse(splitLines(ambervale::testing::slurp(log)).back());
    EXPECT_EQ(reopened["args"], Json::array({"--user-data-dir=" + work.desktop->dataDir}));

    // The reopened copy is on its own account: later refreshes leave it alone.
    scheduler->runBackground();
    model.refreshProfiles(true);
    scheduler->runBackground();
    EXPECT_EQ(splitLines(ambervale::testing::slurp(log)).size(), 2u);
    // The model's opener started this copy, so its pid is known only from the line it logged.
    ambervale::testing::killAndReap(reopened["pid"].get<pid_t>());
}

} // namespace
