#pragma once
// A model over real processes for the tests that quit and reopen an account's Claude desktop: a
// lifecycle world with account Alpha, the bundle fixture started on Alpha's data folder, the
// system's process table and running programs, the home's freedesktop Trash, and a manual
// scheduler on the system clock that the tests drive while the real processes do their part.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/LifecycleWorld.h"
#include "support/ManualScheduler.h"
#include "support/Wait.h"

#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/LinuxProcesses.h"

#include <sys/wait.h>

namespace ambervale::app::fixtures {

class DesktopModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("AMBERVALE_STUB_LIFETIME", "30", 1);
        alpha = world.made(ambervale::testing::request("alpha", true, true));
        Environment env = world.home.environment();
        env["AMBERVALE_STUB_LIFETIME"] = "30";
        opener = std::make_unique<platform::LinuxOpener>(env);
        desktop = std::make_shared<platform::DesktopPlatform>(
            platform::DesktopPlatform{world.applets, world.entries, *opener});
        AppModel::Services s;
        s.messaging = [state = service](const messaging::TrellConfig&, MessagingService::SnapshotHandler) {
            return std::make_unique<RecordingService>(state);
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
            ambervale::testing::killAndReap(launch["pid"].template get<pid_t>());
        if (stub > 0)
            ambervale::testing::killAndReap(stub);
    }

    // Starts the stub on Alpha's data folder and waits until it has recorded its launch.
    void startOnAlpha(ambervale::testing::ClaudeAppBundle::OnTerm onTerm) {
        stub = world.sharedApp.start({"--user-data-dir=" + alpha.desktop->dataDir}, onTerm);
        ASSERT_TRUE(ambervale::testing::waitUntil([&] { return world.sharedApp.launches().size() == 1; },
                                                  std::chrono::seconds(15)));
    }

    // Reaps the stub once it has ended, keeping its status.
    void reap() {
        int status = 0;
        if (stub > 0 && ::waitpid(stub, &status, WNOHANG) == stub) {
            stubStatus = status;
            stub = -1;
        }
    }

    // Drives the model until `done` holds: the manual clock moves a quarter second at a time while
    // the real processes do their part.
    void driveUntil(const std::function<bool()>& done) {
        EXPECT_TRUE(ambervale::testing::waitUntil(
            [&] {
                reap();
                scheduler->runBackground();
                if (!done())
                    scheduler->advance(Seconds(0.25));
                return done();
            },
            std::chrono::seconds(60)));
    }

    ambervale::testing::LifecycleWorld world;
    profiles::ClaudeProfile alpha;
    std::unique_ptr<platform::LinuxOpener> opener;
    std::shared_ptr<platform::DesktopPlatform> desktop;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(Clock::system().now());
    std::shared_ptr<RecordingService::State> service = std::make_shared<RecordingService::State>();
    AppModel::Services services;
    pid_t stub = -1;
    std::optional<int> stubStatus;
};

} // namespace ambervale::app::fixtures
